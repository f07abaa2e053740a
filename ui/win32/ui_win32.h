// Win32 helpers both programs' windows share: owned handles, the window's
// font at its DPI, pictures decoded by WIC, the shell's choosers and message
// boxes, and the top-level window the one form mirror lives in.
#pragma once

#include "ui/ui_controls.h"
#include "ui/ui_screen.h"

#include <windows.h>

#include <objbase.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ui {

// Owns one handle; Close is the release call of its kind.
template <typename T, void (*Close)(T)>
class THandle {
public:
    THandle() = default;
    explicit THandle(T AValue) : FValue(AValue) {}
    THandle(const THandle&) = delete;
    THandle& operator=(const THandle&) = delete;
    THandle(THandle&& Other) noexcept : FValue(std::exchange(Other.FValue, T{})) {}
    THandle& operator=(THandle&& Other) noexcept {
        if (this != &Other) {
            Reset(std::exchange(Other.FValue, T{}));
        }
        return *this;
    }
    ~THandle() { Reset(); }

    void Reset(T AValue = T{}) {
        if (FValue != T{}) {
            Close(FValue);
        }
        FValue = AValue;
    }
    T Get() const { return FValue; }
    T Release() { return std::exchange(FValue, T{}); }
    explicit operator bool() const { return FValue != T{}; }

private:
    T FValue{};
};

void CloseWindowHandle(HWND Window);
void CloseFontHandle(HFONT Font);
void CloseBitmapHandle(HBITMAP Bitmap);
void CloseIconHandle(HICON Icon);

using TWindowHandle = THandle<HWND, &CloseWindowHandle>;
using TFontHandle = THandle<HFONT, &CloseFontHandle>;
using TBitmapHandle = THandle<HBITMAP, &CloseBitmapHandle>;
using TIconHandle = THandle<HICON, &CloseIconHandle>;

// A COM interface pointer, released when it goes.
template <typename T>
class TComPtr {
public:
    TComPtr() = default;
    TComPtr(const TComPtr&) = delete;
    TComPtr& operator=(const TComPtr&) = delete;
    ~TComPtr() { Reset(); }
    void Reset() {
        if (FPtr != nullptr) {
            FPtr->Release();
            FPtr = nullptr;
        }
    }
    T* Get() const { return FPtr; }
    T* operator->() const { return FPtr; }
    // For the calls that hand out a new reference.
    T** Put() {
        Reset();
        return &FPtr;
    }
    void** PutVoid() { return reinterpret_cast<void**>(Put()); }
    explicit operator bool() const { return FPtr != nullptr; }

private:
    T* FPtr = nullptr;
};

// COM for this thread, single-threaded apartment, as the shell's dialogs
// need; undone when it goes if this object did it.
class TComApartment {
public:
    TComApartment();
    TComApartment(const TComApartment&) = delete;
    TComApartment& operator=(const TComApartment&) = delete;
    ~TComApartment();

private:
    bool FDone = false;
};

// UTF-8 to UTF-16 and back, for each call of the system.
std::wstring Wide(std::string_view Utf8);
std::string Narrow(std::wstring_view Text);

// The text of a window, as UTF-8 held as a secret: the UTF-16 copy is wiped.
TSecretText WindowText(HWND Window);

// Asks for per-monitor DPI awareness where the manifest did not (tests).
void BecomeDpiAware();
// The DPI of the monitor the window is on (96 when the system tells none).
int WindowDpi(HWND Window);

// The character height in pixels of "Segoe UI" 9 pt at Dpi, or of a height
// of the 96-DPI design when Height is not 0.
int FontPixels(int Dpi, int Height);
// "Segoe UI" with that character height, bold if asked.
TFontHandle MakeFont(int Pixels, bool Bold);

// A picture for an image control: a 32-bit premultiplied bitmap, or an icon.
class TWinPicture : public TPicture {
public:
    TWinPicture(TBitmapHandle ABitmap, int AWidth, int AHeight);
    TWinPicture(TIconHandle AIcon, int AWidth, int AHeight);
    HBITMAP Bitmap() const { return FBitmap.Get(); }
    HICON Icon() const { return FIcon.Get(); }
    int Width() const { return FWidth; }
    int Height() const { return FHeight; }

private:
    TBitmapHandle FBitmap;
    TIconHandle FIcon;
    int FWidth;
    int FHeight;
};

// Decodes a PNG and scales it to exactly Width x Height pixels with cubic
// interpolation; raises std::runtime_error when it cannot.
TPictureRef PictureFromPng(const std::vector<uint8_t>& Png, int Width, int Height);
// A raw-data resource of the running program; none when it has none by that
// name.
std::optional<std::vector<uint8_t>> OwnRawResource(const std::string& Name);
// An icon of the module at Size x Size; nullptr when it has none by that name.
TPictureRef ModuleIcon(HINSTANCE Module, const wchar_t* Name, int Size);
// Paints Picture into Box as an image control's settings say.
void DrawPicture(HDC Dc, const RECT& Box, const TWinPicture& Picture, const TControl& Image);

// One filter entry of a file chooser: "Name", "*.a;*.b".
struct TFilterEntry {
    std::wstring Name;
    std::wstring Patterns;
};
// "Name|pattern|Name|pattern" as the choosers take it.
std::vector<TFilterEntry> ParseFileFilter(const std::string& Filter);

// The shell's choosers; nothing when the user cancels. A chooser the system
// cannot show raises std::runtime_error.
std::optional<std::string> ChooseOpenFile(HWND Owner, const TFileDialogOptions& Options);
std::optional<std::string> ChooseSaveFile(HWND Owner, const TFileDialogOptions& Options);
std::optional<std::string> ChooseFolder(HWND Owner, const std::string& Title,
                                        const std::string& DefaultFolder);

// Opens a folder in the shell; the outcome is not looked at.
void OpenInShell(const std::string& Folder);

class TFormHost;
// The messages of a form's top-level window that its host answers: the close
// button and Escape (during a run, whether to stop it), and the window's end,
// which ends the message loop; nothing for the others.
std::optional<LRESULT> HostMessage(TFormHost& Host, UINT Message, WPARAM W, LPARAM L);

// Handles the pending messages of the thread, the dialog keys of Dialog
// (Tab, Enter) included; true when the program was asked to quit.
bool PumpPendingMessages(HWND Dialog);
// Runs the thread's messages until the program is asked to quit.
int RunMessageLoop(HWND Dialog);

// A top-level window of its own class. Its client area is the designed size
// scaled to the window's DPI; it is centred on its monitor when shown.
class TTopWindow {
public:
    using THandler = std::function<std::optional<LRESULT>(UINT, WPARAM, LPARAM)>;

    struct TOptions {
        std::string Caption;
        int ClientWidth = 0; // 96-DPI design
        int ClientHeight = 0;
        bool Resizable = false;
        // The frame never shrinks below the designed client size.
        bool KeepMinimum = false;
        HWND Owner = nullptr;
        HICON BigIcon = nullptr;
        HICON SmallIcon = nullptr;
        int Dpi = 0; // 0: the DPI of the window's monitor
    };

    explicit TTopWindow(const TOptions& Options);
    TTopWindow(const TTopWindow&) = delete;
    TTopWindow& operator=(const TTopWindow&) = delete;
    ~TTopWindow();

    HWND Handle() const { return FHandle.Get(); }
    int Dpi() const { return FDpi; }
    // Gives every message to Handler first; a value it returns is the answer.
    void SetHandler(THandler AHandler) { FHandler = std::move(AHandler); }
    // The button Enter presses.
    void SetDefaultButton(HWND Button);
    void SetBusyCursor(bool Busy);
    // Client size for the 96-DPI design at the current DPI.
    void SetClientSize(int Width, int Height);
    // The design has another size: the frame grows or shrinks by as much,
    // keeping what the user stretched it by, and the new design is its
    // minimum.
    void ResizeDesign(int Width, int Height);
    void ShowCentred();
    // Called when the window's DPI has changed, before it takes its new size.
    std::function<void(int NewDpi)> OnDpiChanged;

private:
    static LRESULT CALLBACK WindowProc(HWND Window, UINT Message, WPARAM W, LPARAM L);
    LRESULT Handle(UINT Message, WPARAM W, LPARAM L);
    SIZE OuterSize(int ClientWidth, int ClientHeight) const;

    TWindowHandle FHandle;
    THandler FHandler;
    int FDpi = 96;
    int FClientWidth;
    int FClientHeight;
    bool FKeepMinimum;
    DWORD FStyle;
    DWORD FExStyle;
    HWND FDefault = nullptr;
    bool FBusy = false;
};

} // namespace ui
