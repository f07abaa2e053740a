// The locker's main window: the passphrase rows (two, or a named one for each
// of up to nine people), the source and its file list, the key-file and icon
// options and the lock run. TfrmMain holds the
// state and the checks; it reaches the screen only through IMainScreen.
#pragma once

#include "core/vel_core.h"
#include "locker/confirm_form.h"
#include "locker/lock_run.h"
#include "platform/plat_stream.h"
#include "ui/ui_form.h"
#include "ui/ui_screen.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace locker {

using TMsgKind = ui::TMessageKind;

using ui::TFileDialogOptions;

// The side of the icon preview, in 96-DPI units.
inline constexpr int IconPreviewSize = 32;

// The image of a chosen icon file closest to the preview's size.
struct TIconImage {
    std::string FileName;
    std::vector<uint8_t> Bytes; // a DIB or a PNG
    int Pixels = 0;             // the preview's side, in the screen's pixels
};

// The image of the icon file FileName closest to Pixels square, the file read
// and sliced once; raises ELockCheck with the reason when it cannot go into a
// locked program.
TIconImage ReadIconImage(const std::string& FileName, int Pixels);

class IMainScreen : public ui::IScreen, public IConfirmOwner {
public:
    // A modal message with one "OK" button; returns when it is dismissed.
    virtual void ShowMessage(const std::string& Text, TMsgKind Kind) = 0;
    // The chosen path, or nothing when the user cancels.
    virtual std::optional<std::string> SaveFileDialog(const TFileDialogOptions& Options) = 0;
    virtual void FocusControl(TControl& Control) = 0;
    // Pixels for a length of the 96-DPI design.
    virtual int Scale(int Value) = 0;
    // The screen's own pixels for it, where a window pixel is more than one.
    virtual int DevicePixels(int Value) { return Scale(Value); }
    // A PNG resource of the program scaled to exactly Width x Height pixels;
    // nullptr when it cannot be read.
    virtual TPictureRef DecodeResPng(const std::string& Resource, int Width, int Height) = 0;
    // The program's own icon at Size x Size pixels; nullptr when unavailable.
    virtual TPictureRef LoadMainIcon(int Size) = 0;
    // The locked program File in the unlock window's own view and flows, read
    // and never run, with what the locker says of its program part before any
    // key; returns once that window is closed.
    virtual void OpenLockedProgram(const std::string& File) = 0;
    // An image of an icon file as its preview, shown Image.Pixels square;
    // raises std::exception with the reason.
    virtual TPictureRef LoadIconPicture(const TIconImage& Image) = 0;
};

// "%d bytes", "%.1f KB", "%.1f MB" or "%.2f GB", in the locale's notation.
std::string FormatSize(int64_t Bytes);

// The name proposed for the locked program when a source is loaded.
std::string ProposeExeName(const std::string& SourcePath);

// The chooser of a locked program to open without running it.
TFileDialogOptions LockedProgramChooser();

// What a run's speed is measured by: the steady clock in the programs, one
// that a test moves.
using TClock = std::function<std::chrono::steady_clock::time_point()>;

class TfrmMain final : public ui::TFormEvents<TfrmMain> {
public:
    // Iterations: the PBKDF2 count of the programs it locks (the programs
    // give LockIterations; tests a smaller count).
    TfrmMain(IMainScreen& AScreen, int32_t AIterations, TClock AClock);
    ~TfrmMain() override;

    // Every control in creation order (parents before their children).
    const std::vector<TControl*>& Controls() const override { return FControls; }
    bool Busy() const override { return !Enabled; }

    // The window.
    std::string Caption = "Quorvel 1.0 - two-person file lock";
    int ClientWidth = 560;
    int ClientHeight = 454;
    int MinClientWidth = 0;
    int MinClientHeight = 0;
    int FontHeight = 12;
    bool Enabled = true;
    bool AcceptFiles = false;

    // Window routines.
    void ShowMsg(const std::string& Text, TMsgKind Kind);
    void LoadResImage(TControl& Image, const std::string& ResName);
    void ShowDefaultIcon();
    void LoadSourceForShot(const std::string& Path);
    TControl& PassEdit(int Row);
    // The controls of passphrase row Row, 1 to 9.
    struct TPassRow {
        TControl& State;
        TControl& StateImg;
        TControl& Name; // shown for people rows only
        TControl& Pass;
        TControl& LockImg;
        TControl& Button;
    };
    TPassRow PassRow(size_t Row);
    void RefreshPassRows();
    void SetBusy(bool Busy);
    // The window is asked to close (its close button, or Escape during a
    // run); true when it may. During a run the user is asked whether to stop
    // it: Yes stops it at its next block, with the clean-up of a failure, and
    // the window stays open either way.
    bool CloseQuery() override;

    // Event handlers.
    void LockClick(const TControl& Sender);
    void SourceExit(const TControl& Sender);
    void FileClick(const TControl& Sender);
    void BrowseClick(const TControl& Sender);
    // Asks for a locked program and opens it as data: the source to lock
    // stays as it is.
    void OpenClick(const TControl& Sender);
    void FilesData(const TControl& Sender, TListItem& Item);
    // Files dropped from the shell, as local paths in drop order.
    void WMDropFiles(const std::vector<std::string>& Files);
    void KeyFileClick(const TControl& Sender);
    void KeyGenClick(const TControl& Sender);
    void IconClick(const TControl& Sender);
    void IconResetClick(const TControl& Sender);
    void EncryptClick(const TControl& Sender);
    // The system chosen in cbTarget.
    void TargetClick(const TControl& Sender);
    // A key file made before, as the terminal's --key-file names it; the
    // window itself only locks with the one it generates.
    void UseKeyFile(const std::string& Path);

    // The choices of how many people (cbPeople) and how many of them are
    // needed (cbNeeded).
    void PeopleClick(const TControl& Sender);
    void NeededClick(const TControl& Sender);

    // Any k of n people. 2 and 2 at start: the two passphrase rows above.
    // Another shape shows a row with a name box for each person, the window
    // growing with the rows; rows that stay keep what they hold, a row that
    // goes has its passphrase wiped and its name back at "Person N".
    // SetPeople raises ELockCheck for a shape out of range.
    void SetPeople(size_t People, size_t Needed);
    size_t People() const { return FPeopleCount; }
    size_t Needed() const { return FNeeded; }
    // Rows count from 1; a name starts as "Person N".
    void SetPersonName(size_t Row, const std::string& Name);
    std::string PersonName(size_t Row) { return PassRow(Row).Name.Text.Str(); }
    // Typed into Row's passphrase box and its Lock button pressed: checked
    // and re-entered as every row is; true once it is validated.
    bool ValidatePerson(size_t Row, const ui::TSecretText& Typed);
    bool PersonValidated(size_t Row) const { return Locked(static_cast<int>(Row)); }

    // State, for the view and for tests.
    bool Locked(int Row) const { return FLocked.at(static_cast<size_t>(Row - 1)); }
    const std::vector<vel::TVelFileInfo>& Items() const { return FItems; }
    const std::string& SourcePath() const { return FSourcePath; }
    const std::string& IconFile() const { return FIconFile; }
    const std::string& KeyPath() const { return FKeyPath; }
    // The system the locked program is for: this one at start. The choice
    // (cbTarget), the name's extension (lblExt) and whether autorun.inf can be
    // asked for (chkIni, Windows programs only) follow it.
    TTarget Target() const { return FTarget; }
    void SetTarget(TTarget ATarget);
    size_t CachedImages() const { return FIcons.size(); }

    TControl imgHero;
    TControl lblTitle;
    TControl lblSubtitle;
    TControl gbPass;
    TControl lblState1;
    TControl imgState1;
    TControl edPass1;
    TControl imgLock1;
    TControl btnLock1;
    TControl lblState2;
    TControl imgState2;
    TControl edPass2;
    TControl imgLock2;
    TControl btnLock2;
    TControl chkIni;
    TControl lblFolder;
    TControl edSource;
    TControl btnFile;
    TControl btnBrowse;
    TControl lvFiles;
    TControl pbMain;
    TControl lblInfo;
    TControl gbEnc;
    TControl lblAlgorithm;
    TControl cbAlgorithm;
    TControl chkKeyFile;
    TControl btnGenerate;
    TControl edKeyName;
    TControl gbSfx;
    TControl lblName;
    TControl edExeName;
    TControl lblExt;
    TControl cbTarget;
    TControl imgIcon;
    TControl lblIconName;
    TControl btnIcon;
    TControl btnEncrypt;
    TControl btnOpen;
    TControl lblPeople;
    TControl cbPeople;
    TControl lblNeeded;
    TControl cbNeeded;
    TControl edName1;
    TControl edName2;
    // Rows 3 to 9, shown for as many people as are chosen.
    struct TMoreRow {
        TControl lblState;
        TControl imgState;
        TControl edName;
        TControl edPass;
        TControl imgLock;
        TControl btnLock;
    };
    std::array<TMoreRow, vel::MaxPeople - 2> MoreRows;

private:
    void CreateControls();
    void AddControl(TControl& C, const char* Name, TControlKind Kind, TControl* Parent,
                    TBounds Bounds, const char* Text, const char* Hint, TAnchors Anchors, int Tab,
                    const ui::TEvents<TfrmMain>& Events);
    void CreatePeopleControls();
    // The rows, the boxes below them and the window for the number of people.
    void PlacePassRows();
    // The row whose Lock button Sender is.
    size_t RowOf(const TControl& Sender);
    // Raises ELockCheck unless Row's name is a name no other row has.
    void CheckName(size_t Row);
    void FormCreate();
    void LoadSource(const std::string& Path);
    void RunLock(const std::string& Source, const std::string& OutputPath,
                 const std::string& ExeName);
    void Progress(int64_t Done, int64_t Total);
    // The status line's percentage, speed and time left, as the terminal shows them.
    void ShowSpeed(int64_t Done, int64_t Total);

    IMainScreen& FScreen;
    const int32_t FIterations;
    const TClock FClock;
    std::vector<TControl*> FControls;

    // Whether the rows are people rows rather than the two passphrase rows.
    bool PeopleMode() const { return !(FPeopleCount == 2 && FNeeded == 2); }
    void CheckPeopleReady();

    std::array<bool, vel::MaxPeople> FLocked{};
    size_t FPeopleCount = 2;
    size_t FNeeded = 2;
    // The designed height of the window, and the designed tops of the
    // window's controls below the rows, for two people.
    int FDesignHeight = 0;
    std::map<TControl*, int> FBelowRows;
    // Row 1's designed boxes: state, its picture, passphrase, padlock, button.
    std::array<TBounds, 5> FRowDesign{};
    int FPassBoxHeight = 0;
    int FIniTop = 0;
    std::vector<vel::TVelFileInfo> FItems;
    std::string FSourcePath;
    std::string FIconFile;
    std::string FKeyPath;
    TTarget FTarget = ThisSystem;
    std::map<std::string, TPictureRef> FIcons;
    bool FStopAsked = false;
    // When the lock's data began to flow, and how much was done then: the
    // status line's speed and time left are measured from there.
    std::optional<std::pair<std::chrono::steady_clock::time_point, int64_t>> FFlowStart;
    std::chrono::steady_clock::time_point FStatusShown;
};

} // namespace locker
