// The unlock window: finds the program's own payload, lays itself out for two
// passphrases, a key file or the empty stub, and runs the extraction. It keeps
// a model of every control and reaches the screen only through IStubScreen,
// so that its rules run without a display.
#pragma once

#include "core/vel_core.h"
#include "platform/plat_stream.h"
#include "ui/ui_controls.h"
#include "ui/ui_form.h"
#include "ui/ui_screen.h"

#include <array>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace stub {

// "1023 bytes", "1.5 KB", "5120.0 MB", with the locale's decimal separator.
std::string SizeText(int64_t Count);

using ui::TBounds;
using ui::TControl;
using ui::TControlKind;
using ui::TPictureRef;
using ui::TTextTone;

// Everything the window asks of the screen.
class IStubScreen : public ui::IScreen {
public:
    // The path of the program's own executable file, as it was at start: the
    // default destination.
    virtual std::string OwnPath() = 0;
    // The program's own file, opened once at start; raises the error of that
    // open when it failed.
    virtual plat::TStream& OwnFile() = 0;
    // A raw-data resource of the program's own file; none when it is missing.
    virtual std::optional<vel::TBytes> OwnRawResource(const std::string& Name) = 0;
    virtual int PixelsPerInch() = 0;
    // Decodes the PNG for the image control, scaled to Width x Height pixels;
    // nullptr when it cannot be shown.
    virtual TPictureRef LoadPicture(const vel::TBytes& Png, int Width, int Height) = 0;
    // Asks the desktop to show the folder; the outcome is not reported.
    virtual void OpenFolder(const std::string& Folder) = 0;
    // Shows the control's current model at once.
    virtual void RepaintNow(const TControl& Control) = 0;
};

class TStubForm final : public ui::TFormEvents<TStubForm> {
public:
    explicit TStubForm(IStubScreen& AScreen);
    ~TStubForm() override;

    // What a view builds: the window's settings and its controls in tab order.
    const std::string& Caption() const { return FCaption; }
    static constexpr std::string_view FontName = "Segoe UI";
    static constexpr int FontPoints = 9;
    int ClientWidth() const { return FClientWidth; }
    int ClientHeight() const { return FClientHeight; }
    const std::vector<TControl*>& Controls() const override { return FControls; }
    const TControl& DefaultButton() const { return *FBtnExtract; }
    // The control whose field has this name; raises std::out_of_range for
    // another name.
    const TControl& Find(std::string_view Name) const;

    // Value * PixelsPerInch / 96, rounded to the nearest whole number.
    int Scale(int Value) const;
    int PixelsPerInch() const { return FPixelsPerInch; }

    // Events from the view. Clicks on hidden or disabled controls are
    // ignored, as the toolkit would never deliver them.
    void Click(const TControl& Sender);
    void EditChanged(const TControl& Edit, std::string_view Text);
    // Enter in an edit: a passphrase box presses its own row's Unlock, any
    // other edit the default button.
    void EditActivated(const TControl& Edit);
    // The window is asked to close (its close button); true when it may.
    // During a run the user is asked whether to stop it: Yes stops it at its
    // next block, with the clean-up of a failure, and then the window closes
    // (TakeCloseRequest); No goes on.
    bool CloseQuery() override;
    // Escape: during a run the same question, but Yes only stops the run and
    // the window stays, saying "Stopped.".
    void EscapeQuery() override;
    // Whether the window is to close now that a run stopped by its close
    // button has cleaned up; true once.
    bool TakeCloseRequest() override;
    // The control that is to take the keyboard focus, once; nullptr when the
    // focus stays where it is.
    const TControl* TakeFocusRequest() override;

    // The window's state, read by views and tests.
    vel::TVelMode Mode() const { return FMode; }
    bool Found() const { return FFound; }
    bool Busy() const override { return FBusy; }
    bool Entered(int Person) const { return FEntered.at(static_cast<size_t>(Person - 1)); }
    // Any k of n people: a row per person, from 1, named as the file says.
    size_t People() const { return FPeopleRows.size(); }
    size_t Needed() const { return FNeeded; }
    const std::string& PersonName(size_t Row) const { return FPeopleRows.at(Row - 1).Name; }
    bool PersonEntered(size_t Row) const { return FPeopleRows.at(Row - 1).Entered; }
    const TControl& PersonEdit(size_t Row) const { return *FPeopleRows.at(Row - 1).Edit; }
    const TControl& PersonUnlock(size_t Row) const { return *FPeopleRows.at(Row - 1).Unlock; }
    size_t EnteredPeople() const;
    int64_t PayloadOffset() const { return FOffset; }
    int64_t PayloadLen() const { return FLen; }
    // What ended the last Extract run that failed, kept for the terminal's
    // exit status; none after a run that did its work or a refused start.
    std::exception_ptr LastFailure() const { return FLastFailure; }
    // The terminal's --overwrite: files that exist are replaced. The window
    // never sets it.
    void SetOverwrite(bool Value) { FOverwrite = Value; }
    // The terminal's --list and --verify: Extract's run with the same keys,
    // checks and failures, walking the payload without writing anything;
    // Visit sees each entry. True when the walk got through, with the
    // entries forgotten as after an extraction.
    bool WalkPayload(const vel::TVelEntryVisit& Visit);

private:
    TControl* Add(TControlKind Kind, std::string Name, const TBounds& Bounds);
    TControl* MakeLabel(std::string Name, const std::string& Caption, int Left, int Top, int Width);
    TControl* MakeEdit(std::string Name, int Left, int Top, int Width);
    using TClickHandler = void (TStubForm::*)(const TControl& Sender);
    TControl* MakeButton(std::string Name, const std::string& Caption, int Left, int Top, int Width,
                         TClickHandler Handler);
    static void StyleAcceptedLabel(TControl& Label);
    void CreatePicture();
    void LayoutForPassphrases();
    void LayoutForKeyFile();
    void LayoutForPeople(const vel::THeader& Header);
    void PeopleStatus();
    void PersonUnlockClick(const TControl& Sender);
    void SetStatus(const std::string& Text, bool IsError);
    // The status line's model only: the screen shows it at its next pass.
    void PutStatus(const std::string& Text, bool IsError);
    void UpdateState();

    void UnlockClick(const TControl& Sender);
    void BrowseKeyClick(const TControl& Sender);
    void BrowseDestClick(const TControl& Sender);
    void ExtractClick(const TControl& Sender);
    // The key material of the edits, or none with the reason in the status.
    std::optional<vel::TVelKeys> BuildKeys();
    // Extract's run around Work: busy, stop on a signal, and each outcome
    // as the window shows it; Done runs after a run that got through.
    // Work reads the payload from the stream it is given, reporting through
    // the progress it is given.
    using TPayloadWork = std::function<void(plat::TStream& Own, const vel::TVelProgress& Progress)>;
    void RunPayload(const TPayloadWork& Work, const std::function<void()>& Done);
    void StopProgress(int Position);
    // Asks once per run whether to stop it; whether a stop is asked for.
    bool AskToStop();
    void ForgetEntries();
    void SetBusy(bool Value);
    void ExtractProgress(int64_t Done, int64_t PayloadRead);
    void RequestFocus(TControl* Control);

    IStubScreen& FScreen;
    std::string FExePath;
    int FPixelsPerInch = 96;
    std::string FCaption;
    int FClientWidth = 0;
    int FClientHeight = 0;
    std::vector<std::unique_ptr<TControl>> FOwned;
    std::vector<TControl*> FControls; // in tab order

    int64_t FOffset = 0;
    int64_t FLen = 0;
    vel::TVelMode FMode = vel::lmPassphrases;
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
    struct TPersonRow {
        std::string Name;
        TControl* Label = nullptr;
        TControl* Edit = nullptr;
        TControl* Unlock = nullptr;
        TControl* Ok = nullptr;
        bool Entered = false;
    };
    std::vector<TPersonRow> FPeopleRows;
    size_t FNeeded = 0;
    // Rows an extraction found not to match their share, to be cleared.
    std::vector<size_t> FWrongRows;
    bool FFound = false;
    bool FBusy = false;
    bool FOverwrite = false;
    bool FStopAsked = false;
    bool FCloseAfterStop = false;
    TControl* FFocusRequest = nullptr;
    std::exception_ptr FLastFailure;
    TControl* FProgress = nullptr;
    TControl* FPic = nullptr;
};

} // namespace stub
