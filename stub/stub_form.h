// The unlock window: finds the program's own payload, lays itself out for two
// passphrases, a key file or the empty stub, and runs the extraction. It keeps
// a model of every control and reaches the screen only through TStubScreen,
// so that its rules run without a display.
#pragma once

#include "core/vel_core.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vel {

// "1023 bytes", "1.5 KB", "5120.0 MB", with the locale's decimal separator.
std::string SizeText(int64_t Count);

struct TBounds {
    int Left = 0;
    int Top = 0;
    int Width = 0;
    int Height = 0;
    bool operator==(const TBounds&) const = default;
};

struct TRgb {
    uint8_t R = 0;
    uint8_t G = 0;
    uint8_t B = 0;
    bool operator==(const TRgb&) const = default;
};

inline constexpr TRgb ErrorColor{128, 0, 0};
inline constexpr TRgb AcceptedColor{0, 128, 0};

enum class TControlKind { ckLabel, ckEdit, ckButton, ckImage, ckProgress };

struct TControl;
class TStubForm;
using TClickHandler = void (TStubForm::*)(const TControl& Sender);

// What a view shows of one control. Positions and sizes are in 96-DPI units;
// the view passes them through TStubForm::Scale.
struct TControl {
    TControlKind Kind = TControlKind::ckLabel;
    std::string Name; // the field's name, "FEdP1"
    std::string Text; // caption of a label or button, text of an edit
    std::string Hint; // shown inside an empty edit
    TBounds Bounds;
    bool Visible = true;
    bool Enabled = true;
    bool Masked = false; // an edit that shows "*" for every character
    bool Bold = false;
    int FontPoints = 0;    // 0: the window's font size
    bool Centered = false; // text centred instead of left-aligned
    bool WordWrap = false;
    std::optional<TRgb> Color; // none: the system's window-text colour
    int Position = 0;          // progress bar: 0 to Max
    int Max = 100;
    bool Marquee = false; // progress bar that only shows activity
    TClickHandler OnClick = nullptr;
};

// Everything the window asks of the screen.
class TStubScreen {
public:
    TStubScreen() = default;
    TStubScreen(const TStubScreen&) = delete;
    TStubScreen& operator=(const TStubScreen&) = delete;
    virtual ~TStubScreen() = default;

    // The path of the program's own executable file, as it was at start: the
    // default destination.
    virtual std::string OwnPath() = 0;
    // The program's own file, opened once at start; raises the error of that
    // open when it failed.
    virtual plat::TStream& OwnFile() = 0;
    // A raw-data resource of the program's own file; none when it is missing.
    virtual std::optional<TBytes> OwnRawResource(const std::string& Name) = 0;
    virtual int PixelsPerInch() = 0;
    // Decodes the PNG for the image control, scaled to Width x Height pixels;
    // false when it cannot be shown.
    virtual bool LoadPicture(const TBytes& Png, int Width, int Height) = 0;
    // Filter in the form "Name|patterns|Name|patterns". The chosen path, or
    // nothing when the user cancels.
    virtual std::optional<std::string> ChooseFile(const std::string& Title,
                                                  const std::string& Filter) = 0;
    // Start is empty or an existing folder.
    virtual std::optional<std::string> ChooseFolder(const std::string& Title,
                                                    const std::string& Start) = 0;
    // Asks the desktop to show the folder; the outcome is not reported.
    virtual void OpenFolder(const std::string& Folder) = 0;
    // Shows the control's current model at once.
    virtual void RepaintNow(const TControl& Control) = 0;
    // Brings every control up to date and handles the pending events.
    virtual void ProcessMessages() = 0;
    virtual void SetBusyCursor(bool Busy) = 0;
};

class TStubForm {
public:
    explicit TStubForm(TStubScreen& AScreen);
    TStubForm(const TStubForm&) = delete;
    TStubForm& operator=(const TStubForm&) = delete;
    ~TStubForm();

    // What a view builds: the window's settings and its controls in tab order.
    const std::string& Caption() const { return FCaption; }
    static constexpr std::string_view FontName = "Segoe UI";
    static constexpr int FontPoints = 9;
    int ClientWidth() const { return FClientWidth; }
    int ClientHeight() const { return FClientHeight; }
    const std::vector<std::unique_ptr<TControl>>& Controls() const { return FControls; }
    const TControl& DefaultButton() const { return *FBtnExtract; }
    // The control whose field has this name; raises std::out_of_range for
    // another name.
    const TControl& Find(std::string_view Name) const;

    // Value * PixelsPerInch / 96, rounded to the nearest whole number.
    int Scale(int Value) const;

    // Events from the view. Clicks on hidden or disabled controls are
    // ignored, as the toolkit would never deliver them.
    void Click(const TControl& Sender);
    void EditChanged(const TControl& Edit, std::string_view Text);

    // The window's state, read by views and tests.
    TVelMode Mode() const { return FMode; }
    bool Found() const { return FFound; }
    bool Busy() const { return FBusy; }
    bool Entered(int Person) const { return FEntered.at(static_cast<size_t>(Person - 1)); }
    int64_t PayloadOffset() const { return FOffset; }
    int64_t PayloadLen() const { return FLen; }

private:
    TControl* Add(TControlKind Kind, std::string Name, const TBounds& Bounds);
    TControl* MakeLabel(std::string Name, const std::string& Caption, int Left, int Top, int Width);
    TControl* MakeEdit(std::string Name, int Left, int Top, int Width);
    TControl* MakeButton(std::string Name, const std::string& Caption, int Left, int Top, int Width,
                         TClickHandler Handler);
    static void StyleAcceptedLabel(TControl& Label);
    void CreatePicture();
    void LayoutForPassphrases();
    void LayoutForKeyFile();
    void SetStatus(const std::string& Text, bool IsError);
    void UpdateState();
    void SetEditText(TControl& Edit, std::string_view Text);

    void UnlockClick(const TControl& Sender);
    void BrowseKeyClick(const TControl& Sender);
    void BrowseDestClick(const TControl& Sender);
    void ExtractClick(const TControl& Sender);
    void StopProgress(int Position);
    void ForgetEntries();
    void SetBusy(bool Value);
    void ExtractProgress(int64_t Done);

    TStubScreen& FScreen;
    std::string FExePath;
    int FPixelsPerInch = 96;
    std::string FCaption;
    int FClientWidth = 0;
    int FClientHeight = 0;
    std::vector<std::unique_ptr<TControl>> FControls;

    int64_t FOffset = 0;
    int64_t FLen = 0;
    TVelMode FMode = lmPassphrases;
    TControl* FLblTitle = nullptr;
    TControl* FLblInfo = nullptr;
    TControl* FLblP1 = nullptr;
    TControl* FLblP2 = nullptr;
    TControl* FLblDest = nullptr;
    TControl* FStatus = nullptr;
    TControl* FOk1 = nullptr;
    TControl* FOk2 = nullptr;
    TControl* FEdP1 = nullptr;
    TControl* FEdP2 = nullptr;
    TControl* FEdDest = nullptr;
    TControl* FBtnBrowseKey = nullptr;
    TControl* FBtnBrowseDest = nullptr;
    TControl* FBtnExtract = nullptr;
    TControl* FBtnUnlock1 = nullptr;
    TControl* FBtnUnlock2 = nullptr;
    std::array<bool, 2> FEntered{false, false};
    bool FFound = false;
    bool FBusy = false;
    TControl* FProgress = nullptr;
    TControl* FPic = nullptr;
};

} // namespace vel
