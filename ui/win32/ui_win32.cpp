/*
 * Carries the Win32 side of the windows: handles, text conversion, fonts, pictures, file choosers,
 * message loops and the top-level window itself. A message taken from the queue goes through
 * Dispatch, which offers it to the dialog keys first, and then reaches TTopWindow::WindowProc,
 * which finds its object in the window's user data. TTopWindow::Handle answers what concerns the
 * frame, DPI, cursor and default button, then asks its handler, and leaves the rest to
 * DefWindowProcW. Failed COM calls that matter are turned into exceptions by Check, while a
 * cancelled chooser is an empty optional. Pictures and choosers need COM to be initialised on the
 * calling thread.
 */
#include "ui/win32/ui_win32.h"

#include "platform/windows/plat_win.h"
#include "ui/ui_form_host.h"

#include <commctrl.h>
#include <shellapi.h>
#include <shobjidl.h>
#include <wincodec.h>

#include <algorithm>
#include <stdexcept>

namespace ui {

// DestroyWindow works only on the thread that made the window, so this has to run there.
void CloseWindowHandle(HWND Window) {
    DestroyWindow(Window);
}

void CloseFontHandle(HFONT Font) {
    DeleteObject(Font);
}

void CloseBitmapHandle(HBITMAP Bitmap) {
    DeleteObject(Bitmap);
}

// An icon needs DestroyIcon; DeleteObject, which serves fonts and bitmaps, does not take it.
void CloseIconHandle(HICON Icon) {
    DestroyIcon(Icon);
}

TComApartment::TComApartment() {
    const HRESULT Hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    // S_FALSE, for a thread that already has this apartment, counts as success and must be
    // balanced too. A failure, such as a thread already in the other threading model, leaves FDone
    // false, so the destructor does not undo somebody else's initialisation.
    FDone = SUCCEEDED(Hr);
}

TComApartment::~TComApartment() {
    if (FDone) {
        CoUninitialize();
    }
}

std::wstring Wide(std::string_view Utf8) {
    return plat::win::Wide(std::string(Utf8));
}

std::string Narrow(std::wstring_view Text) {
    return plat::win::Narrow(Text.data(), Text.size());
}

// Reads the text as UTF-16, converts it to UTF-8 and wipes both working buffers before returning.
// An empty window gives an empty holder.
TSecretText WindowText(HWND Window) {
    // The length may come out larger than the real text, so it only sizes the buffer, with one
    // more place for the terminator. For "abc" the buffer has at least 4 places and Got is 3.
    const int Length = GetWindowTextLengthW(Window);
    std::wstring Buffer(static_cast<size_t>(Length) + 1, L'\0');
    const int Got = GetWindowTextW(Window, Buffer.data(), Length + 1);
    TSecretText Text;
    if (Got > 0) {
        // Straight into the secret holder: no other UTF-8 copy is left behind.
        const int Bytes =
            WideCharToMultiByte(CP_UTF8, 0, Buffer.data(), Got, nullptr, 0, nullptr, nullptr);
        // The first conversion only counted the bytes. Got is passed as the length, so no
        // terminator is counted: a single "é" is one UTF-16 unit and gives 2 bytes.
        std::string Utf8(static_cast<size_t>(Bytes), '\0');
        WideCharToMultiByte(CP_UTF8, 0, Buffer.data(), Got, Utf8.data(), Bytes, nullptr, nullptr);
        Text.Assign(Utf8);
        SecureZeroMemory(Utf8.data(), Utf8.size());
    }
    // Freeing a string does not clear its memory, so the whole buffer is overwritten first, by a
    // call that the optimiser may not drop.
    SecureZeroMemory(Buffer.data(), Buffer.size() * sizeof(wchar_t));
    return Text;
}

// Has to run before the first window is made, because the process's DPI awareness cannot be
// changed this way later.
void BecomeDpiAware() {
    SetProcessDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2);
}

int WindowDpi(HWND Window) {
    const UINT Dpi = Window != nullptr ? GetDpiForWindow(Window) : GetDpiForSystem();
    // A DPI of 0 means the query failed, for example for a window that is gone; 96 then stands for
    // an unscaled display.
    return Dpi != 0 ? static_cast<int>(Dpi) : 96;
}

int FontPixels(int Dpi, int Height) {
    // A height of 0 asks for the default of 9 points, at 72 points to the inch: 9 * 96 / 72 = 12
    // pixels at 96 DPI and 18 at 144. Another height is a design length and is scaled like the
    // boxes.
    return Height != 0 ? Scale(Height, Dpi) : MulDiv(9, Dpi, 72);
}

TFontHandle MakeFont(int Pixels, bool Bold) {
    LOGFONTW Font{};
    // A negative height is the character height, without the leading.
    Font.lfHeight = -Pixels;
    Font.lfWeight = Bold ? FW_BOLD : FW_NORMAL;
    Font.lfCharSet = DEFAULT_CHARSET;
    Font.lfQuality = CLEARTYPE_QUALITY;
    wcscpy_s(Font.lfFaceName, L"Segoe UI");
    // A missing typeface does not make this fail, as GDI puts the nearest font in its place; the
    // exception below is for a font object that could not be made at all.
    TFontHandle Handle(CreateFontIndirectW(&Font));
    if (!Handle) {
        throw std::runtime_error("The window font cannot be made");
    }
    return Handle;
}

// A picture is made from either a bitmap or an icon, and DrawPicture tells the two apart by
// whether Icon() is null.
TWinPicture::TWinPicture(TBitmapHandle ABitmap, int AWidth, int AHeight)
    : FBitmap(std::move(ABitmap)), FWidth(AWidth), FHeight(AHeight) {}

TWinPicture::TWinPicture(TIconHandle AIcon, int AWidth, int AHeight)
    : FIcon(std::move(AIcon)), FWidth(AWidth), FHeight(AHeight) {}

namespace {

// WICBitmapInterpolationModeHighQualityCubic of Windows 10's SDK, which
// mingw-w64's header does not name yet.
constexpr auto HighQualityCubic = static_cast<WICBitmapInterpolationMode>(4);

// Turns a failed HRESULT into an exception that names the step; success codes other than S_OK
// pass. E_FAIL with "The file chooser" reads "The file chooser failed (0x80004005)".
void Check(HRESULT Hr, const char* What) {
    if (FAILED(Hr)) {
        throw std::runtime_error(std::string(What) + " failed (0x" + [Hr] {
            char Hex[16];
            wsprintfA(Hex, "%08lX", static_cast<unsigned long>(Hr));
            return std::string(Hex);
        }() + ")");
    }
}

} // namespace

// Builds a chain of stream, decoder, first frame, scaler and converter, each reading from the one
// before it. The scaled pixels are produced when CopyPixels pulls them through the chain into the
// bitmap's memory.
TPictureRef PictureFromPng(const std::vector<uint8_t>& Png, int Width, int Height) {
    if (Width <= 0 || Height <= 0 || Png.empty()) {
        throw std::runtime_error("Nothing to show");
    }
    TComPtr<IWICImagingFactory> Factory;
    Check(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                           IID_IWICImagingFactory, Factory.PutVoid()),
          "The imaging component");
    TComPtr<IWICStream> Stream;
    Check(Factory->CreateStream(Stream.Put()), "A picture stream");
    // The stream reads from Png's memory and makes no copy, so the vector must stay alive and
    // unchanged until CopyPixels is done.
    Check(
        Stream->InitializeFromMemory(const_cast<BYTE*>(Png.data()), static_cast<DWORD>(Png.size())),
        "A picture stream");
    TComPtr<IWICBitmapDecoder> Decoder;
    Check(Factory->CreateDecoderFromStream(Stream.Get(), nullptr, WICDecodeMetadataCacheOnDemand,
                                           Decoder.Put()),
          "Decoding the picture");
    TComPtr<IWICBitmapFrameDecode> Frame;
    Check(Decoder->GetFrame(0, Frame.Put()), "Decoding the picture");
    TComPtr<IWICBitmapScaler> Scaler;
    Check(Factory->CreateBitmapScaler(Scaler.Put()), "Scaling the picture");
    // High-quality cubic where the system has it (Windows 10); older systems
    // and Wine take the Fant filter, the best they offer.
    if (FAILED(Scaler->Initialize(Frame.Get(), static_cast<UINT>(Width), static_cast<UINT>(Height),
                                  HighQualityCubic))) {
        Check(Scaler->Initialize(Frame.Get(), static_cast<UINT>(Width), static_cast<UINT>(Height),
                                 WICBitmapInterpolationModeFant),
              "Scaling the picture");
    }
    TComPtr<IWICFormatConverter> Converter;
    Check(Factory->CreateFormatConverter(Converter.Put()), "Converting the picture");
    // 32-bit BGRA with the colours already multiplied by alpha is the form that AlphaBlend in
    // DrawPicture expects; plain alpha would give wrong colours at soft edges.
    Check(Converter->Initialize(Scaler.Get(), GUID_WICPixelFormat32bppPBGRA,
                                WICBitmapDitherTypeNone, nullptr, 0.0, WICBitmapPaletteTypeCustom),
          "Converting the picture");

    BITMAPINFO Info{};
    Info.bmiHeader.biSize = sizeof(Info.bmiHeader);
    Info.bmiHeader.biWidth = Width;
    Info.bmiHeader.biHeight = -Height; // top-down, as WIC gives the rows
    Info.bmiHeader.biPlanes = 1;
    Info.bmiHeader.biBitCount = 32;
    Info.bmiHeader.biCompression = BI_RGB;
    void* Bits = nullptr;
    // Bits points into memory that belongs to the bitmap: it is filled below and goes away with
    // the bitmap, so it is not freed on its own.
    TBitmapHandle Bitmap(CreateDIBSection(nullptr, &Info, DIB_RGB_COLORS, &Bits, nullptr, 0));
    if (!Bitmap || Bits == nullptr) {
        throw std::runtime_error("No memory for the picture");
    }
    // At 4 bytes a pixel each row is already a multiple of 4 bytes, as a DIB requires, so no
    // padding is added: 10 pixels make 40 bytes.
    const UINT Stride = static_cast<UINT>(Width) * 4;
    Check(Converter->CopyPixels(nullptr, Stride, Stride * static_cast<UINT>(Height),
                                static_cast<BYTE*>(Bits)),
          "Converting the picture");
    return std::make_shared<TWinPicture>(std::move(Bitmap), Width, Height);
}

// Copies an RCDATA resource out of the running program's own module, or gives nothing when there
// is none of that name. The locked memory belongs to the module and needs no release.
std::optional<std::vector<uint8_t>> OwnRawResource(const std::string& Name) {
    const HMODULE Module = GetModuleHandleW(nullptr);
    const HRSRC Found = FindResourceW(Module, Wide(Name).c_str(), RT_RCDATA);
    const HGLOBAL Loaded = Found != nullptr ? LoadResource(Module, Found) : nullptr;
    const auto* Data =
        static_cast<const uint8_t*>(Loaded != nullptr ? LockResource(Loaded) : nullptr);
    if (Data == nullptr) {
        return std::nullopt;
    }
    return std::vector<uint8_t>(Data, Data + SizeofResource(Module, Found));
}

TPictureRef ModuleIcon(HINSTANCE Module, const wchar_t* Name, int Size) {
    // Loaded without LR_SHARED, so the icon is this handle's own and is destroyed with it. The
    // system scales the icon to Size when it has no image of exactly that size.
    TIconHandle Icon(
        static_cast<HICON>(LoadImageW(Module, Name, IMAGE_ICON, Size, Size, LR_DEFAULTCOLOR)));
    if (!Icon) {
        return nullptr;
    }
    return std::make_shared<TWinPicture>(std::move(Icon), Size, Size);
}

// Without Stretch the picture keeps its own size at the box's top left corner. Stretch alone fills
// the box, and with Proportional the picture keeps its shape and is centred even if Center is not
// set.
void DrawPicture(HDC Dc, const RECT& Box, const TWinPicture& Picture, const TControl& Image) {
    const int BoxW = Box.right - Box.left;
    const int BoxH = Box.bottom - Box.top;
    int W = Picture.Width();
    int H = Picture.Height();
    if (Image.Stretch) {
        if (Image.Proportional && W > 0 && H > 0) {
            // The largest size of the picture's shape that fits the box.
            if (static_cast<int64_t>(BoxW) * H <= static_cast<int64_t>(BoxH) * W) {
                // The test above compares BoxW / W with BoxH / H by cross-multiplying in 64 bits,
                // which avoids both rounding and overflow. A 200 by 100 picture in a 100 by 100
                // box gives 10000 <= 20000, so the width decides: H becomes 50 and W 100. H has to
                // be worked out before W is overwritten.
                H = MulDiv(H, BoxW, W);
                W = BoxW;
            } else {
                W = MulDiv(W, BoxH, H);
                H = BoxH;
            }
        } else {
            W = BoxW;
            H = BoxH;
        }
    }
    int X = Box.left;
    int Y = Box.top;
    if (Image.Center || (Image.Stretch && Image.Proportional)) {
        // A centred picture larger than its box gets a negative offset and overhangs evenly: 80
        // pixels in a box of 50 start 15 to the left.
        X += (BoxW - W) / 2;
        Y += (BoxH - H) / 2;
    }
    if (Picture.Icon() != nullptr) {
        DrawIconEx(Dc, X, Y, Picture.Icon(), W, H, 0, nullptr, DI_NORMAL);
        return;
    }
    const HDC Memory = CreateCompatibleDC(Dc);
    if (Memory == nullptr) {
        return;
    }
    const HGDIOBJ Old = SelectObject(Memory, Picture.Bitmap());
    // The constant alpha of 255 adds no fading, so only the alpha of each pixel counts.
    const BLENDFUNCTION Blend{AC_SRC_OVER, 0, 255, AC_SRC_ALPHA};
    SetStretchBltMode(Dc, HALFTONE);
    AlphaBlend(Dc, X, Y, W, H, Memory, 0, 0, Picture.Width(), Picture.Height(), Blend);
    // A bitmap can be selected into only one DC at a time, so it is taken out again before the DC
    // goes, which leaves the picture ready for the next drawing.
    SelectObject(Memory, Old);
    DeleteDC(Memory);
}

// Splits at the bars and pairs the parts as name and patterns: "Text|*.txt|All|*.*" gives two
// entries. A last part without a partner is dropped.
std::vector<TFilterEntry> ParseFileFilter(const std::string& Filter) {
    std::vector<std::wstring> Parts;
    size_t Start = 0;
    // The comparison includes the end, so that an empty part after a final bar is still counted. A
    // search that finds no bar is cut to the size, which puts Start one past the end and stops the
    // loop.
    while (Start <= Filter.size()) {
        const size_t Bar = std::min(Filter.find('|', Start), Filter.size());
        Parts.push_back(Wide(std::string_view(Filter).substr(Start, Bar - Start)));
        Start = Bar + 1;
    }
    std::vector<TFilterEntry> Entries;
    for (size_t I = 0; I + 1 < Parts.size(); I += 2) {
        Entries.push_back({Parts[I], Parts[I + 1]});
    }
    return Entries;
}

namespace {

// The folder of a path as a shell item, or nothing when it names none.
void SetFolderOf(IFileDialog& Dialog, const std::string& Folder) {
    if (Folder.empty()) {
        return;
    }
    TComPtr<IShellItem> Item;
    std::wstring Path = plat::win::WidePath(Folder);
    // A folder that cannot be resolved is no error: the dialog then opens where it would have
    // opened anyway.
    if (SUCCEEDED(
            SHCreateItemFromParsingName(Path.c_str(), nullptr, IID_IShellItem, Item.PutVoid()))) {
        Dialog.SetFolder(Item.Get());
    }
}

// The specs hold bare pointers into the strings of Entries, so Entries must live until
// SetFileTypes has returned. File types are counted from 1, so the first entry is selected.
void SetFilters(IFileDialog& Dialog, const TFileDialogOptions& Options) {
    const std::vector<TFilterEntry> Entries = ParseFileFilter(Options.Filter);
    if (!Entries.empty()) {
        std::vector<COMDLG_FILTERSPEC> Specs;
        for (const TFilterEntry& E : Entries) {
            Specs.push_back({E.Name.c_str(), E.Patterns.c_str()});
        }
        Dialog.SetFileTypes(static_cast<UINT>(Specs.size()), Specs.data());
        Dialog.SetFileTypeIndex(1);
    }
}

// Shows the dialog; the chosen item's file-system path, or nothing.
std::optional<std::string> RunDialog(IFileDialog& Dialog, HWND Owner) {
    const HRESULT Shown = Dialog.Show(Owner);
    // Cancelling arrives as a failed HRESULT and has to be sorted out before Check, which would
    // throw.
    if (Shown == HRESULT_FROM_WIN32(ERROR_CANCELLED)) {
        return std::nullopt;
    }
    Check(Shown, "The file chooser");
    TComPtr<IShellItem> Item;
    Check(Dialog.GetResult(Item.Put()), "The file chooser");
    PWSTR Path = nullptr;
    Check(Item->GetDisplayName(SIGDN_FILESYSPATH, &Path), "The file chooser");
    std::string Chosen = Narrow(Path);
    // The shell allocated the path and leaves it to the caller to free with the COM allocator.
    CoTaskMemFree(Path);
    // Chosen paths leave here with forward slashes: C:\Data\a.txt is returned as C:/Data/a.txt.
    std::replace(Chosen.begin(), Chosen.end(), '\\', '/');
    return Chosen;
}

template <typename T>
void Create(TComPtr<T>& Dialog, REFCLSID Class) {
    Check(CoCreateInstance(Class, nullptr, CLSCTX_INPROC_SERVER, __uuidof(T), Dialog.PutVoid()),
          "The file chooser");
}

} // namespace

std::optional<std::string> ChooseOpenFile(HWND Owner, const TFileDialogOptions& Options) {
    TComPtr<IFileOpenDialog> Dialog;
    Create(Dialog, CLSID_FileOpenDialog);
    FILEOPENDIALOGOPTIONS Flags = 0;
    Dialog->GetOptions(&Flags);
    // The flags are added to the dialog's defaults instead of replacing them. FOS_FORCEFILESYSTEM
    // matters to RunDialog, whose request for a file-system path fails for items that have none.
    Dialog->SetOptions(Flags | FOS_FORCEFILESYSTEM | FOS_FILEMUSTEXIST | FOS_PATHMUSTEXIST);
    Dialog->SetTitle(Wide(Options.Title).c_str());
    SetFilters(*Dialog.Get(), Options);
    SetFolderOf(*Dialog.Get(), Options.InitialDir);
    return RunDialog(*Dialog.Get(), Owner);
}

std::optional<std::string> ChooseSaveFile(HWND Owner, const TFileDialogOptions& Options) {
    TComPtr<IFileSaveDialog> Dialog;
    Create(Dialog, CLSID_FileSaveDialog);
    FILEOPENDIALOGOPTIONS Flags = 0;
    Dialog->GetOptions(&Flags);
    Flags |= FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST;
    // With a name of its own the window asks before overwriting, about the
    // name the file will really get.
    if (!Options.OverwritePrompt || Options.FinalName) {
        // A save dialog has this flag on by default, so it must be cleared explicitly, or the user
        // would be asked twice.
        Flags &= ~static_cast<FILEOPENDIALOGOPTIONS>(FOS_OVERWRITEPROMPT);
    } else {
        Flags |= FOS_OVERWRITEPROMPT;
    }
    Dialog->SetOptions(Flags);
    Dialog->SetTitle(Wide(Options.Title).c_str());
    SetFilters(*Dialog.Get(), Options);
    if (!Options.DefaultExt.empty()) {
        Dialog->SetDefaultExtension(Wide(Options.DefaultExt).c_str());
    }
    if (!Options.FileName.empty()) {
        Dialog->SetFileName(Wide(Options.FileName).c_str());
    }
    SetFolderOf(*Dialog.Get(), Options.InitialDir);
    // Shows the same dialog again after a No to the question, until the user cancels, picks a free
    // name or agrees to replace. Without OverwritePrompt or FinalName the first answer is final.
    for (;;) {
        std::optional<std::string> Chosen = RunDialog(*Dialog.Get(), Owner);
        if (!Chosen || !Options.OverwritePrompt || !Options.FinalName) {
            return Chosen;
        }
        // Only the check and the question use this name; the caller gets the path as it was
        // chosen.
        const std::string Final = Options.FinalName(*Chosen);
        const DWORD Attributes = GetFileAttributesW(plat::win::WidePath(Final).c_str());
        if (Attributes == INVALID_FILE_ATTRIBUTES) {
            return Chosen;
        }
        std::string Shown = Final;
        std::replace(Shown.begin(), Shown.end(), '/', '\\');
        const std::wstring Question =
            Wide(Shown + " already exists.\r\nDo you want to replace it?");
        // No is the default button, so a hasty Enter does not agree to replacing the file.
        if (MessageBoxW(Owner, Question.c_str(), Wide(Options.Title).c_str(),
                        MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2) == IDYES) {
            return Chosen;
        }
    }
}

std::optional<std::string> ChooseFolder(HWND Owner, const std::string& Title,
                                        const std::string& DefaultFolder) {
    TComPtr<IFileOpenDialog> Dialog;
    Create(Dialog, CLSID_FileOpenDialog);
    FILEOPENDIALOGOPTIONS Flags = 0;
    Dialog->GetOptions(&Flags);
    // FOS_PICKFOLDERS makes the open dialog choose folders, so RunDialog can return the result
    // just as it does for a file.
    Dialog->SetOptions(Flags | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
    Dialog->SetTitle(Wide(Title).c_str());
    SetFolderOf(*Dialog.Get(), DefaultFolder);
    return RunDialog(*Dialog.Get(), Owner);
}

void OpenInShell(const std::string& Folder) {
    ShellExecuteW(nullptr, L"open", plat::win::WidePath(Folder).c_str(), nullptr, nullptr,
                  SW_SHOWNORMAL);
}

namespace {

void Dispatch(HWND Dialog, MSG& Message) {
    // The dialog keys go to the window the message is for: the active one,
    // which is the re-enter dialog while it is shown.
    const HWND Active = GetActiveWindow();
    const HWND Target = Active != nullptr ? Active : Dialog;
    // IsDialogMessageW has already translated and dispatched a message it returns true for; going
    // on would deliver it twice.
    if (Target != nullptr && IsDialogMessageW(Target, &Message)) {
        return;
    }
    TranslateMessage(&Message);
    DispatchMessageW(&Message);
}

} // namespace

// Translates window messages into calls on the host. An empty result leaves the message to the
// caller, so a WM_CLOSE that the host agrees to can go on to the default handling, which destroys
// the window.
std::optional<LRESULT> HostMessage(TFormHost& Host, UINT Message, WPARAM W, LPARAM L) {
    switch (Message) {
    case WM_CLOSE:
        if (!Host.CloseRequest()) {
            return 0;
        }
        break;
    case WM_COMMAND:
        // The dialog keys turn Escape into an IDCANCEL command, and L is 0 when no control of that
        // id sent it.
        if (L == 0 && LOWORD(W) == IDCANCEL) {
            Host.EscapeKey();
            return 0;
        }
        break;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
        // While a run has every control disabled, no control has the focus
        // and no dialog keys are made: Escape reaches the window itself (as
        // a system key when nothing has the focus).
        if (W == VK_ESCAPE && Host.EscapeKey()) {
            return 0;
        }
        break;
    case WM_DESTROY:
        // Puts WM_QUIT in the queue, which ends RunMessageLoop and makes PumpPendingMessages
        // return true.
        PostQuitMessage(0);
        return 0;
    default:
        break;
    }
    return std::nullopt;
}

// Handles what is waiting, including messages that arrive meanwhile, and returns without blocking.
// True means that the program is ending.
bool PumpPendingMessages(HWND Dialog) {
    MSG Message;
    while (PeekMessageW(&Message, nullptr, 0, 0, PM_REMOVE)) {
        if (Message.message == WM_QUIT) {
            // The loop that runs the program ends on it too.
            PostQuitMessage(static_cast<int>(Message.wParam));
            return true;
        }
        Dispatch(Dialog, Message);
    }
    return false;
}

int RunMessageLoop(HWND Dialog) {
    MSG Message;
    // GetMessageW gives 0 for WM_QUIT and -1 for an error, and both end the loop.
    while (GetMessageW(&Message, nullptr, 0, 0) > 0) {
        Dispatch(Dialog, Message);
    }
    return static_cast<int>(Message.wParam);
}

namespace {

constexpr wchar_t WindowClass[] = L"QuorvelWindow";

void RegisterWindowClass() {
    // The static runs the registration once for all windows; if it throws, the static stays unset
    // and the next window tries again.
    static const bool Registered = [] {
        WNDCLASSEXW Class{};
        Class.cbSize = sizeof(Class);
        Class.style = CS_HREDRAW | CS_VREDRAW;
        Class.hInstance = GetModuleHandleW(nullptr);
        Class.hCursor = LoadCursorW(nullptr, IDC_ARROW);
        Class.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
        Class.lpszClassName = WindowClass;
        // Messages sent while CreateWindowExW is still running have no object to go to, so the
        // class starts with the default procedure and the constructor swaps in WindowProc.
        Class.lpfnWndProc = DefWindowProcW;
        if (RegisterClassExW(&Class) == 0) {
            throw std::runtime_error("The window class cannot be registered");
        }
        return true;
    }();
    (void)Registered;
}

} // namespace

// The window starts hidden at a provisional 100 by 100, since its DPI can be asked for only once
// it exists. SetClientSize gives it its real size at the end, and ShowCentred shows it.
TTopWindow::TTopWindow(const TOptions& Options)
    : FClientWidth(Options.ClientWidth), FClientHeight(Options.ClientHeight),
      FKeepMinimum(Options.KeepMinimum),
      FStyle(Options.Resizable
                 ? WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN
                 : WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN),
      FExStyle(WS_EX_CONTROLPARENT | (Options.Owner != nullptr ? WS_EX_DLGMODALFRAME : 0)) {
    RegisterWindowClass();
    const HWND Window = CreateWindowExW(FExStyle, WindowClass, Wide(Options.Caption).c_str(),
                                        FStyle, CW_USEDEFAULT, CW_USEDEFAULT, 100, 100,
                                        Options.Owner, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (Window == nullptr) {
        throw std::runtime_error("The window cannot be made");
    }
    FHandle.Reset(Window);
    // The object's address is stored before the procedure is changed, so WindowProc finds it from
    // its first message on. The object must therefore stay at this address while the window lives.
    SetWindowLongPtrW(Window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrW(Window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&WindowProc));
    FDpi = Options.Dpi != 0 ? Options.Dpi : WindowDpi(Window);
    if (Options.BigIcon != nullptr) {
        SendMessageW(Window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(Options.BigIcon));
    }
    if (Options.SmallIcon != nullptr) {
        SendMessageW(Window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(Options.SmallIcon));
    }
    SetClientSize(FClientWidth, FClientHeight);
}

TTopWindow::~TTopWindow() {
    if (FHandle) {
        // No message of the window's last moments reaches a half-gone object.
        SetWindowLongPtrW(FHandle.Get(), GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&DefWindowProcW));
        SetWindowLongPtrW(FHandle.Get(), GWLP_USERDATA, 0);
    }
}

SIZE TTopWindow::OuterSize(int ClientWidth, int ClientHeight) const {
    RECT Box{0, 0, Scale(ClientWidth, FDpi), Scale(ClientHeight, FDpi)};
    // The rectangle grows outwards from the client area, so its left and top turn negative and the
    // size is the difference of the edges. FALSE stands for no menu bar.
    AdjustWindowRectExForDpi(&Box, FStyle, FALSE, FExStyle, static_cast<UINT>(FDpi));
    return {Box.right - Box.left, Box.bottom - Box.top};
}

void TTopWindow::SetClientSize(int Width, int Height) {
    FClientWidth = Width;
    FClientHeight = Height;
    const SIZE Outer = OuterSize(Width, Height);
    const UINT Flags = SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE;
    SetWindowPos(FHandle.Get(), nullptr, 0, 0, Outer.cx, Outer.cy, Flags);
    // The frame the system really drew may differ from the one computed for
    // the DPI (a menu bar that wraps, a system with another DPI): the client
    // area is made right by what it really is.
    RECT Client{};
    RECT Frame{};
    GetClientRect(FHandle.Get(), &Client);
    GetWindowRect(FHandle.Get(), &Frame);
    // The client rectangle starts at 0, 0, so right and bottom are its size. If 400 pixels were
    // wanted and 390 came out, the outer width grows by 10.
    const int MissingW = Scale(Width, FDpi) - Client.right;
    const int MissingH = Scale(Height, FDpi) - Client.bottom;
    if (MissingW != 0 || MissingH != 0) {
        SetWindowPos(FHandle.Get(), nullptr, 0, 0, Frame.right - Frame.left + MissingW,
                     Frame.bottom - Frame.top + MissingH, Flags);
    }
}

// Changes the window by the difference between the two designs, so any extra size the user gave it
// is kept, unlike in SetClientSize. At 144 DPI, going from 400 to 500 adds 750 - 600 = 150 pixels.
void TTopWindow::ResizeDesign(int Width, int Height) {
    const int Dw = Scale(Width, FDpi) - Scale(FClientWidth, FDpi);
    const int Dh = Scale(Height, FDpi) - Scale(FClientHeight, FDpi);
    // Stored after the differences are taken but before the window is resized: the resize can send
    // WM_GETMINMAXINFO, which would otherwise still hold the window to the old minimum.
    FClientWidth = Width;
    FClientHeight = Height;
    RECT Frame{};
    GetWindowRect(FHandle.Get(), &Frame);
    SetWindowPos(FHandle.Get(), nullptr, 0, 0, Frame.right - Frame.left + Dw,
                 Frame.bottom - Frame.top + Dh, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void TTopWindow::ShowCentred() {
    RECT Frame{};
    GetWindowRect(FHandle.Get(), &Frame);
    MONITORINFO Monitor{};
    Monitor.cbSize = sizeof(Monitor);
    // An owned window is centred on its owner's monitor, another on its own.
    const HWND Owner = GetWindow(FHandle.Get(), GW_OWNER);
    GetMonitorInfoW(
        MonitorFromWindow(Owner != nullptr ? Owner : FHandle.Get(), MONITOR_DEFAULTTOPRIMARY),
        &Monitor);
    const RECT& Work = Monitor.rcWork;
    const int W = Frame.right - Frame.left;
    const int H = Frame.bottom - Frame.top;
    // A frame of 800 in a work area 1920 wide starts 560 from its left edge. The lower limit of 0
    // keeps the caption reachable when the window is larger than the work area.
    const int X = Work.left + std::max(0, static_cast<int>((Work.right - Work.left - W) / 2));
    const int Y = Work.top + std::max(0, static_cast<int>((Work.bottom - Work.top - H) / 2));
    SetWindowPos(FHandle.Get(), nullptr, X, Y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    ShowWindow(FHandle.Get(), SW_SHOW);
    UpdateWindow(FHandle.Get());
}

void TTopWindow::SetDefaultButton(HWND Button) {
    FDefault = Button;
}

void TTopWindow::SetBusyCursor(bool Busy) {
    // Handle reads this at each WM_SETCURSOR, which keeps the cursor busy as the mouse moves.
    FBusy = Busy;
    POINT Where{};
    GetCursorPos(&Where);
    // Shown at once, not only when the mouse next moves.
    if (WindowFromPoint(Where) != nullptr) {
        SetCursor(LoadCursorW(nullptr, Busy ? IDC_WAIT : IDC_ARROW));
    }
}

LRESULT CALLBACK TTopWindow::WindowProc(HWND Window, UINT Message, WPARAM W, LPARAM L) {
    auto* Self = reinterpret_cast<TTopWindow*>(GetWindowLongPtrW(Window, GWLP_USERDATA));
    // The destructor clears the pointer, so a message without an object goes to the default
    // handling.
    if (Self == nullptr) {
        return DefWindowProcW(Window, Message, W, L);
    }
    return Self->Handle(Message, W, L);
}

// The cases that return here do not reach FHandler; the others are offered to it first and fall
// back to DefWindowProcW when it gives no value. An answer of 0 still counts as an answer.
LRESULT TTopWindow::Handle(UINT Message, WPARAM W, LPARAM L) {
    const HWND Window = FHandle.Get();
    switch (Message) {
    case DM_GETDEFID:
        // The dialog keys ask this when Enter is pressed. A hidden or disabled button is not
        // offered, and the 0 below lacks DC_HASDEFID, which means there is no default button.
        if (FDefault != nullptr && IsWindowEnabled(FDefault) && IsWindowVisible(FDefault)) {
            return MAKELRESULT(GetDlgCtrlID(FDefault), DC_HASDEFID);
        }
        return 0;
    case WM_SETCURSOR:
        if (FBusy) {
            SetCursor(LoadCursorW(nullptr, IDC_WAIT));
            // Controls pass this message to their parent first, and TRUE stops them from setting a
            // cursor of their own.
            return TRUE;
        }
        break;
    case WM_GETMINMAXINFO:
        if (FKeepMinimum) {
            // The designed client area and the frame as it is drawn.
            RECT Client{};
            RECT Frame{};
            GetClientRect(Window, &Client);
            GetWindowRect(Window, &Frame);
            auto* Info = reinterpret_cast<MINMAXINFO*>(L);
            // Outer size less client size is the frame's thickness. For a design width of 400 at
            // 96 DPI, an outer width of 816 and a client width of 800 give a minimum of 416.
            Info->ptMinTrackSize = {
                Scale(FClientWidth, FDpi) + (Frame.right - Frame.left) - Client.right,
                Scale(FClientHeight, FDpi) + (Frame.bottom - Frame.top) - Client.bottom};
            return 0;
        }
        break;
    case WM_DPICHANGED: {
        // Set before the callback and the resize below, because the messages that the resize sends
        // are answered with the new DPI.
        FDpi = HIWORD(W);
        if (OnDpiChanged) {
            OnDpiChanged(FDpi);
        }
        const auto* Suggested = reinterpret_cast<const RECT*>(L);
        SetWindowPos(Window, nullptr, Suggested->left, Suggested->top,
                     Suggested->right - Suggested->left, Suggested->bottom - Suggested->top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    default:
        break;
    }
    if (FHandler) {
        if (const std::optional<LRESULT> Answer = FHandler(Message, W, L)) {
            return *Answer;
        }
    }
    return DefWindowProcW(Window, Message, W, L);
}

} // namespace ui
