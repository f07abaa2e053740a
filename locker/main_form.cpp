/*
 * Builds the locker's window and takes a source, its secrets and its options through to one lock
 * run. CreateControls and FormCreate set up the controls, whose design positions are kept so that
 * the passphrase rows can be laid out again for another number of people. Event handlers then fill
 * the shared state: FSourcePath and FItems for the source, FLocked for the validated rows,
 * FKeyPath, FIconFile and FTarget. EncryptClick checks that state and hands it to RunLock, which
 * builds the request and calls locker::RunLock. While that works, its progress callback keeps the
 * window answering, and CloseQuery can ask it to stop.
 */
#include "locker/main_form.h"

#include "platform/plat_dir.h"
#include "platform/plat_path.h"
#include "platform/plat_text.h"
#include "sfx/vel_icon.h"
#include "ui/ui_path.h"

#include <algorithm>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <stdexcept>
#include <system_error>

namespace locker {

namespace {

// The progress bar's range during a run, in thousandths of the work; RunLock sets it as the bar's
// Max and Progress scales to it, so both must use this constant.
constexpr int ProgressSteps = 1000;

// snprintf into a string; the format is checked at every call.
[[gnu::format(printf, 1, 2)]] std::string Format(const char* Fmt, ...) {
    // A longer result is cut to 255 characters and still ends in a null, so this suits short
    // status texts and messages, not paths.
    char Buf[256];
    va_list Args;
    va_start(Args, Fmt);
    std::vsnprintf(Buf, sizeof Buf, Fmt, Args);
    va_end(Args);
    return Buf;
}

// Leaves the busy state when the run ends, whatever happened in it.
class TRunEnd {
public:
    // Keeps a reference only: the form must outlive this object. With copying deleted, the busy
    // state is left once for each run.
    explicit TRunEnd(TfrmMain& AForm) : FForm(AForm) {}
    TRunEnd(const TRunEnd&) = delete;
    TRunEnd& operator=(const TRunEnd&) = delete;
    // RunLock declares its TRunEnd outside the try block, so this runs after the catch handlers
    // too: the closing message, good or bad, is shown while the window is still disabled.
    ~TRunEnd() { FForm.SetBusy(false); }

private:
    TfrmMain& FForm;
};

// For the plain two-passphrase form only: any row but 1 reads as "second". People rows are named
// by person instead.
const char* RowWord(int Row) {
    return Row == 1 ? "first" : "second";
}

// Rows are 30 units apart; rows past the second make the window taller.
constexpr int RowPitch = 30;
// In people rows the name box comes before the passphrase.
constexpr int NameWidth = 120;
// With a name box the passphrase box starts 120 + 6 = 126 units further right.
constexpr int NameGap = 6;

// The passphrase hints of the rows, by the row's word.
const char* const PassHints[vel::MaxPeople] = {
    "First passphrase",   "Second passphrase", "Third passphrase",
    "Fourth passphrase",  "Fifth passphrase",  "Sixth passphrase",
    "Seventh passphrase", "Eighth passphrase", "Ninth passphrase"};

} // namespace

// ---- Free routines of the unit -------------------------------------------------

std::string FormatSize(int64_t Bytes) {
    // The unit is chosen before rounding, so a value just under a bound can show as 1024: 1536
    // gives "1.5 KB", but 1048575 gives "1024.0 KB".
    if (Bytes < 1024) {
        return Format("%" PRId64 " bytes", Bytes);
    }
    if (Bytes < 1048576) {
        return Format("%.1f KB", static_cast<double>(Bytes) / 1024.0);
    }
    if (Bytes < 1073741824) {
        return Format("%.1f MB", static_cast<double>(Bytes) / 1048576.0);
    }
    // Two decimals here, because a tenth of a GB is already over 100 MB: 1610612736 gives "1.50
    // GB".
    return Format("%.2f GB", static_cast<double>(Bytes) / 1073741824.0);
}

// The trailing separator goes first, or a folder's path would end in an empty name. The text after
// the last dot is dropped for folders as well as files: "report.pdf" gives "report-locked" and a
// folder "photos.2020" gives "photos-locked". A path with no name part gives "locked".
std::string ProposeExeName(const std::string& SourcePath) {
    const std::string Base = RemoveFileExt(ExtractFileName(ExcludeTrailingSep(SourcePath)));
    return Base.empty() ? std::string("locked") : Base + "-locked";
}

// The filter is pairs of caption and pattern parted by "|", with ";" between the patterns of one
// pair.
TFileDialogOptions LockedProgramChooser() {
    TFileDialogOptions Options;
    Options.Title = "Open a locked program";
    Options.Filter = "Locked programs (*.run, *.exe)|*.run;*.exe|All files (*.*)|*.*";
    return Options;
}

// Turns the loader's result into an exception, so that callers can treat a bad icon like any other
// failed check. Pixels is in device pixels: the image closest to that size is taken, which need
// not match it exactly.
TIconImage ReadIconImage(const std::string& FileName, int Pixels) {
    const vel::TIconFile Icon = vel::LoadIconFile(FileName);
    if (!Icon.Ok) {
        throw ELockCheck(Icon.Message);
    }
    return {FileName, vel::ClosestImage(Icon, Pixels), Pixels};
}

// ---- The window --------------------------------------------------------------

TfrmMain::TfrmMain(IMainScreen& AScreen, int32_t AIterations, TClock AClock)
    : FScreen(AScreen), FIterations(AIterations), FClock(std::move(AClock)) {
    // The controls must exist before FormCreate, which walks FControls and reads their bounds.
    CreateControls();
    FormCreate();
}

TfrmMain::~TfrmMain() = default;

// Describes the fixed controls in one table and adds them in a loop; what the table has no column
// for, such as fonts, password characters and accessible names, is set afterwards.
void TfrmMain::CreateControls() {
    using enum TControlKind;
    using TEvents = ui::TEvents<TfrmMain>;
    using TSenderHandler = void (TfrmMain::*)(const TControl&);
    const TEvents None;
    // Combo boxes use OnClick too: their handlers read the new choice from ItemIndex.
    const auto Click = [](TSenderHandler H) { return TEvents{.OnClick = H}; };
    // Leaving an edit, and Enter in it, take what was typed.
    const auto Exit = [](TSenderHandler H) { return TEvents{.OnExit = H, .OnActivate = H}; };
    const auto DblClick = [](TSenderHandler H) { return TEvents{.OnDblClick = H}; };
    const auto Data = [](void (TfrmMain::*H)(const TControl&, TListItem&)) {
        return TEvents{.OnData = H};
    };
    // Controls and parents are given as pointers to members, so that an entry names a field of the
    // form and the loop below can apply it to this object.
    struct TDef {
        TControl TfrmMain::*Member;
        const char* Name;
        TControlKind Kind;
        TControl TfrmMain::*Parent; // nullptr: the window
        int Left, Top, Width, Height;
        const char* Text;
        const char* Hint;
        TAnchors Anchors;
        // Counted from 0 within each parent; -1 is for the labels and pictures.
        int Tab;
        TEvents Events; // the handler of each event the control raises
    };
    constexpr TAnchors LT = akLeft | akTop;
    constexpr TAnchors TR = akTop | akRight;
    constexpr TAnchors LTR = akLeft | akTop | akRight;
    constexpr TAnchors RB = akRight | akBottom;
    constexpr TAnchors LB = akLeft | akBottom;
    constexpr TAnchors LRB = akLeft | akRight | akBottom;
    // The file list alone uses this, so it takes up the height when the window grows; what stands
    // below it is anchored to the bottom edge.
    constexpr TAnchors All = akLeft | akTop | akRight | akBottom;
    // Positions are design units, relative to the parent box where there is one: edPass1 at 114,
    // 16 is inside gbPass. A width of 0 asks for automatic size. The places and tab orders given
    // here for the passphrase rows are starting values, which CreatePeopleControls and
    // PlacePassRows change.
    const TDef Layout[] = {
        {&TfrmMain::imgHero, "imgHero", ckImage, nullptr, 500, 2, 56, 56, "", "", TR, -1, None},
        {&TfrmMain::lblTitle, "lblTitle", ckLabel, nullptr, 14, 2, 0, 0, "Quorvel", "", LT, -1,
         None},
        {&TfrmMain::lblSubtitle, "lblSubtitle", ckLabel, nullptr, 16, 33, 440, 17,
         "Lock a file or folder so it takes two people - or one key file - to open it.", "", LT, -1,
         None},
        {&TfrmMain::gbPass, "gbPass", ckGroupBox, nullptr, 10, 58, 540, 100, "Passphrase", "", LTR,
         0, None},
        {&TfrmMain::lblState1, "lblState1", ckLabel, &TfrmMain::gbPass, 2, 21, 78, 15,
         "Not validated", "", LT, -1, None},
        {&TfrmMain::imgState1, "imgState1", ckImage, &TfrmMain::gbPass, 84, 15, 24, 24, "", "", LT,
         -1, None},
        {&TfrmMain::edPass1, "edPass1", ckEdit, &TfrmMain::gbPass, 114, 16, 322, 25, "",
         "First passphrase", LTR, 0, None},
        {&TfrmMain::imgLock1, "imgLock1", ckImage, &TfrmMain::gbPass, 444, 15, 24, 24, "", "", TR,
         -1, None},
        {&TfrmMain::btnLock1, "btnLock1", ckButton, &TfrmMain::gbPass, 474, 15, 58, 27, "Lock 1",
         "", TR, 1, Click(&TfrmMain::LockClick)},
        {&TfrmMain::lblState2, "lblState2", ckLabel, &TfrmMain::gbPass, 2, 51, 78, 15,
         "Not validated", "", LT, -1, None},
        {&TfrmMain::imgState2, "imgState2", ckImage, &TfrmMain::gbPass, 84, 45, 24, 24, "", "", LT,
         -1, None},
        {&TfrmMain::edPass2, "edPass2", ckEdit, &TfrmMain::gbPass, 114, 46, 322, 25, "",
         "Second passphrase", LTR, 2, None},
        {&TfrmMain::imgLock2, "imgLock2", ckImage, &TfrmMain::gbPass, 444, 45, 24, 24, "", "", TR,
         -1, None},
        {&TfrmMain::btnLock2, "btnLock2", ckButton, &TfrmMain::gbPass, 474, 45, 58, 27, "Lock 2",
         "", TR, 3, Click(&TfrmMain::LockClick)},
        {&TfrmMain::chkIni, "chkIni", ckCheckBox, &TfrmMain::gbPass, 114, 76, 300, 17,
         "Create ini file (autorun.inf for a USB drive)", "", LT, 4, None},
        {&TfrmMain::lblFolder, "lblFolder", ckLabel, nullptr, 10, 168, 0, 0, "Source", "", LT, -1,
         None},
        {&TfrmMain::edSource, "edSource", ckEdit, nullptr, 58, 164, 290, 25, "", "", LTR, 1,
         Exit(&TfrmMain::SourceExit)},
        {&TfrmMain::btnFile, "btnFile", ckButton, nullptr, 354, 163, 92, 27, "Select file...", "",
         TR, 2, Click(&TfrmMain::FileClick)},
        {&TfrmMain::btnBrowse, "btnBrowse", ckButton, nullptr, 450, 163, 100, 27,
         "Select folder...", "", TR, 3, Click(&TfrmMain::BrowseClick)},
        {&TfrmMain::lvFiles, "lvFiles", ckListView, nullptr, 10, 194, 540, 92, "", "", All, 4,
         Data(&TfrmMain::FilesData)},
        {&TfrmMain::pbMain, "pbMain", ckProgressBar, nullptr, 10, 290, 540, 12, "", "", LRB, 5,
         None},
        {&TfrmMain::lblInfo, "lblInfo", ckLabel, nullptr, 10, 305, 540, 15,
         "Choose a file or folder to lock.", "", LRB, -1, None},
        {&TfrmMain::gbEnc, "gbEnc", ckGroupBox, nullptr, 10, 324, 262, 88, "Encryption Type", "",
         LB, 6, None},
        {&TfrmMain::lblAlgorithm, "lblAlgorithm", ckLabel, &TfrmMain::gbEnc, 8, 20, 0, 0,
         "Algorithm", "", LT, -1, None},
        {&TfrmMain::cbAlgorithm, "cbAlgorithm", ckComboBox, &TfrmMain::gbEnc, 70, 16, 184, 23, "",
         "", LT, 0, None},
        // The key file's box takes the box's whole width, so that its hint and
        // as much of the path as can be are seen; Generate stands by its tick.
        {&TfrmMain::chkKeyFile, "chkKeyFile", ckCheckBox, &TfrmMain::gbEnc, 8, 42, 170, 17,
         "Generate Key file", "", LT, 1, Click(&TfrmMain::KeyFileClick)},
        {&TfrmMain::btnGenerate, "btnGenerate", ckButton, &TfrmMain::gbEnc, 186, 40, 68, 22,
         "Generate", "", LT, 2, Click(&TfrmMain::KeyGenClick)},
        {&TfrmMain::edKeyName, "edKeyName", ckEdit, &TfrmMain::gbEnc, 8, 63, 246, 21, "",
         "Press Generate to make the key file", LT, 3, None},
        {&TfrmMain::gbSfx, "gbSfx", ckGroupBox, nullptr, 278, 324, 272, 88, "Self Extracting File",
         "", RB, 7, None},
        {&TfrmMain::lblName, "lblName", ckLabel, &TfrmMain::gbSfx, 8, 21, 0, 0, "Name:", "", LT, -1,
         None},
        {&TfrmMain::edExeName, "edExeName", ckEdit, &TfrmMain::gbSfx, 52, 16, 100, 25, "", "", LT,
         0, None},
        {&TfrmMain::lblExt, "lblExt", ckLabel, &TfrmMain::gbSfx, 156, 21, 0, 0, "", "", LT, -1,
         None},
        {&TfrmMain::cbTarget, "cbTarget", ckComboBox, &TfrmMain::gbSfx, 186, 17, 80, 23, "", "", LT,
         1, Click(&TfrmMain::TargetClick)},
        {&TfrmMain::imgIcon, "imgIcon", ckImage, &TfrmMain::gbSfx, 52, 48, 32, 32, "",
         "Double-click to go back to the default icon", LT, -1,
         DblClick(&TfrmMain::IconResetClick)},
        {&TfrmMain::lblIconName, "lblIconName", ckLabel, &TfrmMain::gbSfx, 90, 56, 90, 15,
         "Default Icon", "", LT, -1, None},
        {&TfrmMain::btnIcon, "btnIcon", ckButton, &TfrmMain::gbSfx, 178, 51, 88, 27, "Choose Icon",
         "", LT, 2, Click(&TfrmMain::IconClick)},
        {&TfrmMain::btnEncrypt, "btnEncrypt", ckButton, nullptr, 10, 418, 376, 30,
         "Encrypt and create the locked program", "", LRB, 8, Click(&TfrmMain::EncryptClick)},
        // Beside the lock's own button: opening a program that was locked.
        {&TfrmMain::btnOpen, "btnOpen", ckButton, nullptr, 392, 418, 158, 30,
         "Open a locked program...", "", RB, 9, Click(&TfrmMain::OpenClick)},
    };
    // Group boxes stand before the controls inside them, so a parent is already set up when its
    // children are added.
    for (const TDef& D : Layout) {
        AddControl(this->*D.Member, D.Name, D.Kind, D.Parent ? &(this->*D.Parent) : nullptr,
                   {D.Left, D.Top, D.Width, D.Height}, D.Text, D.Hint, D.Anchors, D.Tab, D.Events);
    }
    // Has to follow the loop: it copies the bounds of row 1 for the further rows and records the
    // design height of gbPass.
    CreatePeopleControls();

    lblTitle.FontHeight = 22;
    for (TControl* C : {&lblTitle, &lblState1, &lblState2, &lblFolder, &lblAlgorithm, &lblName,
                        &lblExt, &lblIconName}) {
        C->FontBold = true;
    }
    // The words end at 2 + 78 = 80, just before the state picture at 84, whichever of the two
    // texts is shown.
    lblState1.Alignment = TAlignment::taRightJustify;
    lblState2.Alignment = TAlignment::taRightJustify;
    edPass1.PasswordChar = '*';
    edPass2.PasswordChar = '*';
    lvFiles.Columns = {{"File", 390, TAlignment::taLeftJustify},
                       {"Size", 110, TAlignment::taRightJustify}};
    // Holds only until the first run, when RunLock changes the range to ProgressSteps.
    pbMain.Max = 100;
    // The key file controls wait for the tick in chkKeyFile; KeyFileClick turns them on and off.
    btnGenerate.Enabled = false;
    edKeyName.Enabled = false;
    // The box only shows the path. The one that is used is FKeyPath, so typing here would have no
    // effect on the lock.
    edKeyName.ReadOnly = true;
    imgIcon.ShowHint = true;
    // Names for screen readers where no caption or hint tells what a control
    // is; the pictures' names follow what they show.
    imgHero.AccessibleName = "Quorvel";
    edSource.AccessibleName = "Source";
    lvFiles.AccessibleName = "Files";
    pbMain.AccessibleName = "Progress";
    cbAlgorithm.AccessibleName = "Algorithm";
    edKeyName.AccessibleName = "Key file";
    edExeName.AccessibleName = "Name of the locked program";
    cbTarget.AccessibleName = "System of the locked program";
    btnEncrypt.FontHeight = 14;
    btnEncrypt.FontBold = true;
}

// Fills in one control and registers it. FControls keeps the plain address, so a control passed
// here must stay where it is for as long as the form uses the list.
void TfrmMain::AddControl(TControl& C, const char* Name, TControlKind Kind, TControl* Parent,
                          TBounds Bounds, const char* Text, const char* Hint, TAnchors Anchors,
                          int Tab, const ui::TEvents<TfrmMain>& Events) {
    C.Name = Name;
    C.Kind = Kind;
    C.Parent = Parent;
    C.Bounds = Bounds;
    // A width of 0 in the bounds is the mark for a control that takes its size from its text.
    C.AutoSize = Bounds.Width == 0;
    C.Text = Text;
    C.Hint = Hint;
    C.Anchors = Anchors;
    C.TabOrder = Tab;
    SetEvents(C, Events);
    FControls.push_back(&C);
}

// How many people and how many needed, beside the title; a name box for each
// row, and rows 3 to 9 made as rows 1 and 2 are. PlacePassRows puts the rows
// where the number of people wants them.
void TfrmMain::CreatePeopleControls() {
    using enum TControlKind;
    using TEvents = ui::TEvents<TfrmMain>;
    constexpr TAnchors LT = akLeft | akTop;
    constexpr TAnchors TR = akTop | akRight;
    constexpr TAnchors LTR = akLeft | akTop | akRight;
    AddControl(lblPeople, "lblPeople", ckLabel, nullptr, {240, 9, 0, 0}, "People", "", TR, -1, {});
    AddControl(cbPeople, "cbPeople", ckComboBox, nullptr, {300, 5, 50, 23}, "", "", TR, 0,
               TEvents{.OnClick = &TfrmMain::PeopleClick});
    AddControl(lblNeeded, "lblNeeded", ckLabel, nullptr, {362, 9, 0, 0}, "Needed", "", TR, -1, {});
    AddControl(cbNeeded, "cbNeeded", ckComboBox, nullptr, {440, 5, 50, 23}, "", "", TR, 0,
               TEvents{.OnClick = &TfrmMain::NeededClick});
    const TEvents Lock{.OnClick = &TfrmMain::LockClick};
    // Rows count from 1. Every row gets a name box here; rows 3 and up also get the five controls
    // that the table already gave to rows 1 and 2.
    for (size_t Row = 1; Row <= vel::MaxPeople; ++Row) {
        const std::string N = std::to_string(Row);
        // Each row has three tab stops: name, passphrase, button. Row 1 has 0, 1, 2 and row 3 has
        // 6, 7, 8.
        const int Tab = 3 * static_cast<int>(Row - 1);
        // MoreRows starts at row 3, so row 3 is its element 0 and row 9 its element 6.
        TControl* Name = Row == 1 ? &edName1 : Row == 2 ? &edName2 : &MoreRows[Row - 3].edName;
        AddControl(*Name, ("edName" + N).c_str(), ckEdit, &gbPass, {114, 16, 120, 25}, "", "Name",
                   LT, Tab, {});
        // The default names differ from each other, so they pass the duplicate test in CheckName
        // until someone edits them.
        Name->Text = "Person " + N;
        Name->AccessibleName = "Name of person " + N;
        if (Row <= 2) {
            // Rows 1 and 2 are in the window's table; their tab order makes
            // room for the name boxes.
            PassEdit(static_cast<int>(Row)).TabOrder = Tab + 1;
            PassRow(Row).Button.TabOrder = Tab + 2;
            continue;
        }
        // The new controls start on top of row 1, with its bounds; PlacePassRows moves them down
        // to their own place.
        TMoreRow& R = MoreRows[Row - 3];
        AddControl(R.lblState, ("lblState" + N).c_str(), ckLabel, &gbPass, lblState1.Bounds,
                   "Not validated", "", LT, -1, {});
        AddControl(R.imgState, ("imgState" + N).c_str(), ckImage, &gbPass, imgState1.Bounds, "", "",
                   LT, -1, {});
        AddControl(R.edPass, ("edPass" + N).c_str(), ckEdit, &gbPass, edPass1.Bounds, "",
                   PassHints[Row - 1], LTR, Tab + 1, {});
        AddControl(R.imgLock, ("imgLock" + N).c_str(), ckImage, &gbPass, imgLock1.Bounds, "", "",
                   TR, -1, {});
        // All rows share LockClick, which finds its row by the button's address through RowOf.
        AddControl(R.btnLock, ("btnLock" + N).c_str(), ckButton, &gbPass, btnLock1.Bounds,
                   ("Lock " + N).c_str(), "", TR, Tab + 2, Lock);
        R.lblState.FontBold = true;
        R.lblState.Alignment = TAlignment::taRightJustify;
        R.edPass.PasswordChar = '*';
    }
    // Comes after the last row's button: nine rows use 0 to 26, so the tick gets 27.
    chkIni.TabOrder = 3 * static_cast<int>(vel::MaxPeople);
    // Item 0 stands for vel::MinPeople; PeopleClick and SetPeople convert between index and number
    // on that basis.
    for (size_t N = vel::MinPeople; N <= vel::MaxPeople; ++N) {
        cbPeople.Items.push_back(std::to_string(N));
    }
    lblPeople.FontBold = true;
    lblNeeded.FontBold = true;
    cbPeople.AccessibleName = "Number of people";
    cbNeeded.AccessibleName = "People needed to open it";
    // PlacePassRows reads these by position: state label, state picture, passphrase box, lock
    // picture, button. They must be recorded before it first runs, as it overwrites the controls'
    // own bounds.
    FRowDesign = {lblState1.Bounds, imgState1.Bounds, edPass1.Bounds, imgLock1.Bounds,
                  btnLock1.Bounds};
    FPassBoxHeight = gbPass.Bounds.Height;
    FIniTop = chkIni.Bounds.Top;
}

// Puts the window in its starting state. The design measures are taken first, because SetPeople
// lays the rows out from them.
void TfrmMain::FormCreate() {
    FDesignHeight = ClientHeight;
    // Remembers the design top of what has to move when rows are added: controls directly on the
    // window, at or below the bottom of gbPass. That edge is 58 + 100 = 158, so lblFolder at 168
    // is taken and imgHero at 2 is not; children of a box move with the box.
    for (TControl* C : FControls) {
        if (C->Parent == nullptr && C->Bounds.Top >= gbPass.Bounds.Top + gbPass.Bounds.Height) {
            FBelowRows[C] = C->Bounds.Top;
        }
    }
    // Sets the counts, fills cbNeeded and places the rows, so it needs FDesignHeight and
    // FBelowRows from above.
    SetPeople(2, 2);
    cbAlgorithm.Items = {"AES-256-GCM (recommended)", "ChaCha20-Poly1305"};
    cbAlgorithm.ItemIndex = 0;
    cbTarget.Items = {"Linux", "Windows"};
    SetTarget(ThisSystem);
    // The window can't be made smaller than it starts; PlacePassRows raises the least height as
    // rows are added.
    MinClientWidth = ClientWidth;
    MinClientHeight = ClientHeight;
    LoadResImage(imgHero, "LOCKPIC");
    ShowDefaultIcon();
    RefreshPassRows();
    AcceptFiles = true;
}

void TfrmMain::ShowMsg(const std::string& Text, TMsgKind Kind) {
    FScreen.ShowMessage(Text, Kind);
}

// Shows a named resource picture, decoded once for each name and pixel size and then shared
// through FIcons, so the rows don't decode the same mark again at every refresh.
void TfrmMain::LoadResImage(TControl& Image, const std::string& ResName) {
    // The picture is decoded at the control's scaled size, so it is centred and not stretched.
    Image.Stretch = false;
    Image.Proportional = false;
    Image.Center = true;
    const int W = FScreen.Scale(Image.Bounds.Width);
    const int H = FScreen.Scale(Image.Bounds.Height);
    // The size is part of the key, so a change of scale gets its own picture: a 24 by 24 box at
    // double scale looks for "CHECK@48x48".
    const std::string Key = ResName + "@" + std::to_string(W) + "x" + std::to_string(H);
    auto It = FIcons.find(Key);
    if (It == FIcons.end()) {
        TPictureRef Decoded = FScreen.DecodeResPng(ResName, W, H);
        if (!Decoded) {
            // The control keeps the picture it had, and nothing is stored, so the next call tries
            // to decode again.
            return;
        }
        It = FIcons.emplace(Key, std::move(Decoded)).first;
    }
    Image.Picture = It->second;
}

void TfrmMain::ShowDefaultIcon() {
    // Without an icon from the screen the preview stays as it was, but the texts below still say
    // that the default is in use.
    if (TPictureRef Icon = FScreen.LoadMainIcon(FScreen.Scale(IconPreviewSize))) {
        imgIcon.Picture = std::move(Icon);
    }
    lblIconName.Text = "Default Icon";
    imgIcon.AccessibleName = "Icon of the locked program: Default Icon";
}

void TfrmMain::LoadSourceForShot(const std::string& Path) {
    LoadSource(Path);
}

TControl& TfrmMain::PassEdit(int Row) {
    return PassRow(static_cast<size_t>(Row)).Pass;
}

// Gives rows 1 to 9 one shape, whether their controls are members of their own or in MoreRows. The
// result holds references, so writing through it changes the controls. Row 0 or a row past the
// last fails in at() with std::out_of_range: for 0 the unsigned subtraction wraps to a huge index.
TfrmMain::TPassRow TfrmMain::PassRow(size_t Row) {
    if (Row == 1) {
        return {lblState1, imgState1, edName1, edPass1, imgLock1, btnLock1};
    }
    if (Row == 2) {
        return {lblState2, imgState2, edName2, edPass2, imgLock2, btnLock2};
    }
    TMoreRow& R = MoreRows.at(Row - 3);
    return {R.lblState, R.imgState, R.edName, R.edPass, R.imgLock, R.btnLock};
}

// Compares addresses, not names. A sender that is no row's button is a mistake in the program,
// hence logic_error and not the ELockCheck that is shown to the user as a warning.
size_t TfrmMain::RowOf(const TControl& Sender) {
    for (size_t Row = 1; Row <= vel::MaxPeople; ++Row) {
        if (&PassRow(Row).Button == &Sender) {
            return Row;
        }
    }
    throw std::logic_error("Not a row's button: " + Sender.Name);
}

// Enabled doubles as the sign that no run is going on: CloseQuery reads it to decide whether the
// window may close.
void TfrmMain::SetBusy(bool Busy) {
    Enabled = !Busy;
    FScreen.SetBusyCursor(Busy);
}

// Lets the window close only when no run is going on. During a run the answer is false even if the
// user agrees to stop: that only sets FStopAsked, which the run polls, and the window has to be
// closed again afterwards.
bool TfrmMain::CloseQuery() {
    if (Enabled) {
        return true;
    }
    // Once the user has agreed, further attempts to close don't ask again; RunLock clears the flag
    // at its next start.
    if (!FStopAsked && FScreen.AskStop("Stop locking?")) {
        FStopAsked = true;
    }
    return false;
}

// ---- Passphrase rows -----------------------------------------------------------

void TfrmMain::RefreshPassRows() {
    // Brings the rows in line with FLocked and the key file tick. It has to be called after either
    // changes, since neither updates the controls by itself.
    const bool KeyFileMode = chkKeyFile.Checked;
    // Hidden rows are included, so they are already right when more people are chosen.
    for (size_t Row = 1; Row <= vel::MaxPeople; ++Row) {
        const TPassRow R = PassRow(Row);
        const std::string Number = std::to_string(Row);
        const bool Flag = Locked(static_cast<int>(Row));
        if (Flag) {
            R.State.Text = "Validated";
            LoadResImage(R.StateImg, "CHECK");
            LoadResImage(R.LockImg, "LOCKED");
            R.LockImg.AccessibleName = "Passphrase " + Number + " locked";
            R.Button.Text = "Unlock " + Number;
        } else {
            R.State.Text = "Not validated";
            LoadResImage(R.StateImg, "CROSS");
            LoadResImage(R.LockImg, "UNLOCKED");
            R.LockImg.AccessibleName = "Passphrase " + Number + " unlocked";
            R.Button.Text = "Lock " + Number;
        }
        // Reads the state text, so it must come after the branch that sets it.
        R.StateImg.AccessibleName = "Passphrase " + Number + ": " + R.State.Text.Str();
        // A validated passphrase can't be edited, so the text RunLock takes from the box is still
        // the one that was re-entered; changing it means unlocking the row first.
        R.Pass.Enabled = !Flag && !KeyFileMode;
        // Names stay open after validation, which is why CheckPeopleReady tests them once more
        // before a run.
        R.Name.Enabled = !KeyFileMode;
        R.Button.Enabled = !KeyFileMode;
    }
    // A key file opens the program alone, whoever the people are.
    cbPeople.Enabled = !KeyFileMode;
    cbNeeded.Enabled = !KeyFileMode;
}

// Works as a toggle. An unlocked row becomes validated only after the name (in people mode), the
// length, the difference from other rows and the re-entry have all passed; each refusal returns
// with the row still unlocked.
void TfrmMain::LockClick(const TControl& Sender) {
    const size_t Row = RowOf(Sender);
    const TPassRow R = PassRow(Row);
    // A reference into FLocked, so setting Flag below changes the state that RefreshPassRows
    // reads.
    bool& Flag = FLocked.at(Row - 1);
    if (Flag) {
        Flag = false;
        RefreshPassRows();
        // After the refresh, because until then the box is still disabled. The old passphrase is
        // left in it.
        FScreen.FocusControl(R.Pass);
        return;
    }
    // The two passphrase rows speak of the first and the second passphrase;
    // people rows of each person by name, which must be one.
    const bool Named = PeopleMode();
    std::string Subject;
    if (Named) {
        try {
            CheckName(Row);
        } catch (const ELockCheck& E) {
            ShowMsg(E.what(), TMsgKind::mkWarning);
            return;
        }
        Subject = "passphrase of " + R.Name.Text.Str();
    } else {
        Subject = RowWord(static_cast<int>(Row)) + std::string(" passphrase");
    }
    const std::string_view Text = R.Pass.Text;
    // Counts UTF-16 units rather than bytes, so an accented letter stored as two bytes of UTF-8
    // counts once, not twice.
    if (plat::Utf16Length(Text) < static_cast<size_t>(MinPassLength)) {
        ShowMsg(Format("The %s needs at least %d characters.", Subject.c_str(), MinPassLength),
                TMsgKind::mkWarning);
        return;
    }
    // Compares with the rows in use, validated or not, and passes over empty ones. Testing each
    // row as it is locked is enough: a validated box can't change, so the later one of an equal
    // pair is refused.
    for (size_t Other = 1; Other <= FPeopleCount; ++Other) {
        const std::string_view OtherText = PassRow(Other).Pass.Text;
        if (Other != Row && !OtherText.empty() && OtherText == Text) {
            ShowMsg(Named ? "Two people's passphrases must be different - otherwise one person "
                            "could stand for two."
                          : "The two passphrases must be different - otherwise one person could "
                            "open it alone.",
                    TMsgKind::mkWarning);
            return;
        }
    }
    ui::TSecretText Again;
    // Cancelling the prompt is not a mistake, so no message follows. The title reads "Re-enter
    // first passphrase" for the two plain rows and "Re-enter the passphrase of Person 3" in people
    // mode.
    if (!ConfirmPassphrase(FScreen, "Re-enter " + std::string(Named ? "the " : "") + Subject,
                           "Re-enter the " + Subject + " to validate it.", Again)) {
        return;
    }
    if (Again.View() != R.Pass.Text.View()) {
        ShowMsg(Named ? "That did not match the " + Subject + "."
                      : "That did not match what is in the " + Subject + " box.",
                TMsgKind::mkWarning);
        return;
    }
    // Set only here, after the last check. The refresh that follows closes the box for editing.
    Flag = true;
    RefreshPassRows();
}

// ---- Any k of n people ----------------------------------------------------------

void TfrmMain::PeopleClick(const TControl& /*Sender*/) {
    // A negative index means that nothing is chosen.
    if (cbPeople.ItemIndex >= 0) {
        const size_t People = static_cast<size_t>(cbPeople.ItemIndex) + vel::MinPeople;
        // The needed number is kept if it still fits and lowered if not: 4 of 5 becomes 3 of 3
        // when three people are chosen, while going from 5 to 7 leaves it at 4.
        SetPeople(People, std::min(FNeeded, People));
    }
}

void TfrmMain::NeededClick(const TControl& /*Sender*/) {
    if (cbNeeded.ItemIndex >= 0) {
        // The list starts at "2", so index 0 means two people.
        SetPeople(FPeopleCount, static_cast<size_t>(cbNeeded.ItemIndex) + 2);
    }
}

// The one place that changes the two counts. Both are checked before anything is touched, so a
// throw leaves the window as it was.
void TfrmMain::SetPeople(size_t People, size_t Needed) {
    if (People < vel::MinPeople || People > vel::MaxPeople) {
        throw ELockCheck("A lock is for 2 to 9 people.");
    }
    if (Needed < 2 || Needed > People) {
        throw ELockCheck(
            Format("The people needed must be from 2 to %d.", static_cast<int>(People)));
    }
    // Rows that drop out lose their passphrase, name and validation, so they come back fresh if
    // the number grows again. Rows that stay keep all three.
    for (size_t Row = People + 1; Row <= vel::MaxPeople; ++Row) {
        const TPassRow R = PassRow(Row);
        R.Pass.Text.Clear();
        R.Name.Text = "Person " + std::to_string(Row);
        FLocked.at(Row - 1) = false;
    }
    FPeopleCount = People;
    FNeeded = Needed;
    cbPeople.ItemIndex = static_cast<int>(People - vel::MinPeople);
    // The upper end of the list is the number of people, so it is built anew: for 4 people it
    // holds 2, 3 and 4.
    cbNeeded.Items.clear();
    for (size_t K = 2; K <= People; ++K) {
        cbNeeded.Items.push_back(std::to_string(K));
    }
    cbNeeded.ItemIndex = static_cast<int>(Needed - 2);
    // Placement reads FPeopleCount, so the counts above must be set first.
    PlacePassRows();
    RefreshPassRows();
}

// Lays out the rows and all that stands below them. It starts from the recorded design bounds, not
// the current ones, so calling it again doesn't move things further.
void TfrmMain::PlacePassRows() {
    // The design has room for the smallest number of people; each person more adds one RowPitch,
    // so 5 people need 3 * 30 = 90 units.
    const int Extra = RowPitch * static_cast<int>(FPeopleCount - vel::MinPeople);
    const bool Named = PeopleMode();
    for (size_t Row = 1; Row <= vel::MaxPeople; ++Row) {
        const TPassRow R = PassRow(Row);
        // Row 3 is 60 units down, which puts its passphrase box at 16 + 60 = 76.
        const int Dy = RowPitch * static_cast<int>(Row - 1);
        const auto Down = [Dy](TBounds B) {
            B.Top += Dy;
            return B;
        };
        R.State.Bounds = Down(FRowDesign[0]);
        R.StateImg.Bounds = Down(FRowDesign[1]);
        R.Pass.Bounds = Down(FRowDesign[2]);
        R.LockImg.Bounds = Down(FRowDesign[3]);
        R.Button.Bounds = Down(FRowDesign[4]);
        // Takes the left edge of the passphrase box, so this has to come before that box is moved
        // aside.
        R.Name.Bounds = {R.Pass.Bounds.Left, R.Pass.Bounds.Top, NameWidth, R.Pass.Bounds.Height};
        if (Named) {
            // The passphrase box makes room for the name box before it.
            const int Right = R.Pass.Bounds.Left + R.Pass.Bounds.Width;
            // The right edge stays at 114 + 322 = 436: the box now starts at 114 + 126 = 240 and
            // is 196 wide.
            R.Pass.Bounds.Left += NameWidth + NameGap;
            R.Pass.Bounds.Width = Right - R.Pass.Bounds.Left;
        }
        // Rows past the count are placed as well but hidden.
        const bool Shown = Row <= FPeopleCount;
        for (TControl* C : {&R.State, &R.StateImg, &R.Pass, &R.LockImg, &R.Button}) {
            C->Visible = Shown;
        }
        R.Name.Visible = Shown && Named;
    }
    gbPass.Bounds.Height = FPassBoxHeight + Extra;
    chkIni.Bounds.Top = FIniTop + Extra;
    // With 5 people lblFolder goes from 168 to 258, by the same 90 units as the box above it grew.
    for (const auto& [C, Top] : FBelowRows) {
        C->Bounds.Top = Top + Extra;
    }
    ClientHeight = FDesignHeight + Extra;
    // The least height follows the rows, so that the window can't be shrunk over them.
    MinClientHeight = ClientHeight;
}

// Sets the text unchecked; CheckName tests it when the row is locked and again before a run.
void TfrmMain::SetPersonName(size_t Row, const std::string& Name) {
    PassRow(Row).Name.Text = Name;
}

// Does what typing a passphrase and pressing the row's button would do, with the same checks,
// messages and re-entry prompt. False means that the row was refused or the prompt cancelled.
bool TfrmMain::ValidatePerson(size_t Row, const ui::TSecretText& Typed) {
    const TPassRow R = PassRow(Row);
    // LockClick toggles, so a row that was already validated would be unlocked by it instead of
    // checked.
    FLocked.at(Row - 1) = false;
    R.Pass.Text = Typed;
    LockClick(R.Button);
    return Locked(static_cast<int>(Row));
}

// Throws ELockCheck unless the row's name is valid and differs from the name of each other person
// in use.
void TfrmMain::CheckName(size_t Row) {
    const std::string Name = PersonName(Row);
    if (!vel::IsPersonName(Name)) {
        throw ELockCheck("Each name needs 1 to 64 bytes of text without control characters.");
    }
    for (size_t Other = 1; Other <= FPeopleCount; ++Other) {
        if (Other != Row && PersonName(Other) == Name) {
            throw ELockCheck("Two people are named " + Name + ": each name must be different.");
        }
    }
}

// Goes through the rows in order and stops at the first problem. Names are tested again because
// they could be edited after the row was validated.
void TfrmMain::CheckPeopleReady() {
    for (size_t Row = 1; Row <= FPeopleCount; ++Row) {
        CheckName(Row);
        if (!Locked(static_cast<int>(Row))) {
            throw ELockCheck("Every passphrase must be validated first: " + PersonName(Row) +
                             "'s is not yet.");
        }
    }
}

// ---- Source --------------------------------------------------------------------

void TfrmMain::LoadSource(const std::string& Path) {
    // Cleared before the listing, so that a source that can't be read leaves no earlier one behind
    // for the run or the list.
    FSourcePath.clear();
    FItems.clear();
    int64_t Total = 0;
    std::vector<vel::TVelFileInfo> Listed;
    try {
        Listed = vel::ListSource(Path, Total);
    } catch (const std::exception& E) {
        lvFiles.RowCount = 0;
        // Marks the rows as changed even if the row count happens to be the same as before.
        ++lvFiles.RowsVersion;
        lblInfo.Text = E.what();
        ShowMsg("Could not read that location:\n" + plat::DisplayText(plat::ShownPath(Path)) +
                    "\n\n" + E.what(),
                TMsgKind::mkWarning);
        return;
    }
    // FSourcePath keeps the real path for file work; the box and messages get the form made by
    // plat::ShownPath.
    FSourcePath = Path;
    edSource.Text = plat::ShownPath(Path);
    FItems = std::move(Listed);
    // The list holds no rows of its own: it gets a count here and asks FilesData for the text of
    // each row.
    lvFiles.RowCount = static_cast<int64_t>(FItems.size());
    ++lvFiles.RowsVersion;
    // Folders are listed but not counted, so a source with nothing but empty folders gets
    // NoFilesText.
    const auto Files = std::count_if(FItems.begin(), FItems.end(),
                                     [](const vel::TVelFileInfo& I) { return !I.IsDir; });
    if (Files == 0) {
        lblInfo.Text = NoFilesText;
    } else {
        lblInfo.Text = Format("%" PRId64 " file(s), ", static_cast<int64_t>(Files)) +
                       FormatSize(Total) + " in total.";
    }
    pbMain.Position = 0;
    // Fills the name only when it is blank, so a typed name survives. A name proposed for an
    // earlier source stays too when another is chosen.
    if (plat::TrimText(edExeName.Text).empty()) {
        edExeName.Text = ProposeExeName(Path);
    }
}

void TfrmMain::FilesData(const TControl& /*Sender*/, TListItem& Item) {
    // Guards against a request for a row that FItems doesn't hold, as after the list has been
    // replaced by a shorter one; the item is then left untouched.
    if (Item.Index < 0 || Item.Index >= static_cast<int64_t>(FItems.size())) {
        return;
    }
    const vel::TVelFileInfo& Info = FItems[static_cast<size_t>(Item.Index)];
    if (Info.IsDir) {
        // The separator at the end tells a folder from a file of the same form.
        Item.Caption = plat::DisplayText(plat::ShownPath(Info.Rel + PathDelim));
        Item.SubItems = {"folder"};
    } else {
        Item.Caption = plat::DisplayText(plat::ShownPath(Info.Rel));
        Item.SubItems = {FormatSize(Info.Size)};
    }
}

// A lock has one source, so only the first of several dropped paths is used.
void TfrmMain::WMDropFiles(const std::vector<std::string>& Files) {
    if (Files.empty() || Files.front().empty()) {
        return;
    }
    LoadSource(ExcludeTrailingSep(Files.front()));
}

void TfrmMain::SourceExit(const TControl& /*Sender*/) {
    const std::string Path = ExcludeTrailingSep(ui::ExpandHome(plat::TrimText(edSource.Text)));
    // Leaving the box is no time for error messages: a blank or unfinished path is passed over
    // silently, and EncryptClick checks it later. The path that is already loaded is not listed
    // again.
    if (!Path.empty() && !plat::SamePathText(Path, FSourcePath) && IsFileOrFolder(Path)) {
        LoadSource(Path);
    }
}

void TfrmMain::FileClick(const TControl& /*Sender*/) {
    TFileDialogOptions Options;
    Options.Title = "Choose the file to lock";
    Options.Filter = "All files (*.*)|*.*";
    if (const auto Chosen = FScreen.OpenFileDialog(Options)) {
        LoadSource(*Chosen);
    }
}

void TfrmMain::BrowseClick(const TControl& /*Sender*/) {
    // The picker opens in the folder that holds the current source, if it still exists; an empty
    // default leaves the starting place to the dialog.
    std::string Default;
    if (!FSourcePath.empty()) {
        const std::string Folder = ExtractFilePath(FSourcePath);
        if (!Folder.empty() && IsFolder(Folder)) {
            Default = Folder;
        }
    }
    if (const auto Chosen = FScreen.PickFolderDialog("Choose the folder to lock", Default)) {
        LoadSource(ExcludeTrailingSep(*Chosen));
    }
}

void TfrmMain::OpenClick(const TControl& /*Sender*/) {
    if (const auto Chosen = FScreen.OpenFileDialog(LockedProgramChooser())) {
        FScreen.OpenLockedProgram(*Chosen);
    }
}

// ---- Key file and icon -----------------------------------------------------------

void TfrmMain::KeyFileClick(const TControl& /*Sender*/) {
    edKeyName.Enabled = chkKeyFile.Checked;
    btnGenerate.Enabled = chkKeyFile.Checked;
    // Ticking the key file turns the passphrase rows and people boxes off; their contents and
    // validation are kept for when the tick is removed.
    RefreshPassRows();
}

// Creates a new key file and makes it the one for the next lock. Each refusal or failure returns
// before FKeyPath is set, so a key file made earlier stays in use.
void TfrmMain::KeyGenClick(const TControl& /*Sender*/) {
    std::string Base = plat::TrimText(edExeName.Text);
    if (Base.empty()) {
        Base = "locked";
    }
    TFileDialogOptions Options;
    Options.Title = "Save the new key file as";
    Options.DefaultExt = "qkey";
    Options.Filter = "Quorvel key file (*.qkey)|*.qkey";
    Options.FileName = Base + ".qkey";
    if (!FSourcePath.empty()) {
        Options.InitialDir = ExtractFilePath(FSourcePath);
    }
    const auto Chosen = FScreen.SaveFileDialog(Options);
    if (!Chosen) {
        return;
    }
    std::string FileName = *Chosen;
    // Added before the existence test, so that the test is on the name that will be written:
    // "photos" becomes "photos.qkey". Another extension is left alone.
    if (ExtractFileExt(FileName).empty()) {
        FileName += ".qkey";
    }
    if (plat::StatPath(FileName, false).Exists) {
        ShowMsg("That key file already exists and will not be overwritten. Choose a new name.",
                TMsgKind::mkWarning);
        return;
    }
    try {
        vel::CreateKeyFile(FileName);
    } catch (const std::exception& E) {
        ShowMsg(E.what(), TMsgKind::mkError);
        return;
    }
    FKeyPath = FileName;
    edKeyName.Text = plat::ShownPath(FileName);
    ShowMsg("Key file created:\n" + plat::ShownPath(FileName) +
                "\n\nNow press \"Encrypt and create the locked program\". Keep this key file "
                "apart from the locked program.",
            TMsgKind::mkInformation);
}

// Takes over an existing key file without checking it; EncryptClick passes the path to
// CheckKeyFileMade before a run. The tick in chkKeyFile is not changed.
void TfrmMain::UseKeyFile(const std::string& Path) {
    FKeyPath = Path;
    edKeyName.Text = plat::ShownPath(Path);
}

// Reads the file and makes its preview before any state changes, so an icon that fails at either
// step leaves the earlier choice in place.
void TfrmMain::IconClick(const TControl& /*Sender*/) {
    TFileDialogOptions Options;
    Options.Title = "Choose an icon for the locked program";
    Options.Filter = "Icons (*.ico)|*.ico";
    const auto Chosen = FScreen.OpenFileDialog(Options);
    if (!Chosen) {
        return;
    }
    TIconImage Image;
    try {
        Image = ReadIconImage(*Chosen, FScreen.DevicePixels(IconPreviewSize));
    } catch (const ELockCheck& E) {
        ShowMsg(E.what(), TMsgKind::mkWarning);
        return;
    }
    TPictureRef Preview;
    try {
        Preview = FScreen.LoadIconPicture(Image);
    } catch (const std::exception& E) {
        ShowMsg(IconUnreadableText + std::string(E.what()), TMsgKind::mkWarning);
        return;
    }
    imgIcon.Picture = std::move(Preview);
    FIconFile = *Chosen;
    lblIconName.Text = ExtractFileName(*Chosen);
    imgIcon.AccessibleName = "Icon of the locked program: " + ExtractFileName(*Chosen);
}

void TfrmMain::IconResetClick(const TControl& /*Sender*/) {
    // An empty FIconFile stands for the default icon: EncryptClick then skips its icon check.
    FIconFile.clear();
    ShowDefaultIcon();
}

// ---- Lock run ----------------------------------------------------------------------

void TfrmMain::SetTarget(TTarget ATarget) {
    FTarget = ATarget;
    // The indexes follow the order of cbTarget.Items, Linux at 0 and Windows at 1; TargetClick
    // relies on the same order.
    cbTarget.ItemIndex = ATarget == TTarget::tgWindows ? 1 : 0;
    lblExt.Text = LockedExtFor(ATarget);
    // The tick is kept, so that it is back when Windows is chosen again.
    chkIni.Enabled = ATarget == TTarget::tgWindows;
}

void TfrmMain::TargetClick(const TControl& /*Sender*/) {
    SetTarget(cbTarget.ItemIndex == 1 ? TTarget::tgWindows : TTarget::tgLinux);
}

// Checks the input in turn and asks where to save only when it has passed. A failed check throws
// ELockCheck, which ends the attempt with a single warning.
void TfrmMain::EncryptClick(const TControl& /*Sender*/) {
    try {
        const std::string Source = CheckedSource(edSource.Text.Str());
        // The box may hold a path that was typed but never loaded; loading it brings the list and
        // the source state in line with what will be locked.
        if (!plat::SamePathText(Source, FSourcePath)) {
            LoadSource(Source);
        }
        // The key file takes precedence: when it is ticked, the passphrase rows aren't looked at,
        // here or in RunLock.
        if (chkKeyFile.Checked) {
            CheckKeyFileMade(FKeyPath);
        } else if (PeopleMode()) {
            CheckPeopleReady();
        } else if (!Locked(1) || !Locked(2)) {
            throw ELockCheck("Both passphrases must be validated first: type each one, press its "
                             "Lock button, and re-enter it.");
        }
        const std::string Name = CheckedProgramName(edExeName.Text.Str());
        if (!FIconFile.empty()) {
            CheckIconUsable(FIconFile);
        }
        TFileDialogOptions Options;
        Options.Title = "Save the locked program as";
        const std::string Ext = LockedExtFor(FTarget);
        // The extension without its leading dot, which the filter and file name below do need.
        Options.DefaultExt = Ext.substr(1);
        Options.Filter = "Locked program (*" + Ext + ")|*" + Ext;
        Options.OverwritePrompt = true;
        Options.FileName = Name + Ext;
        Options.InitialDir = ExtractFilePath(Source);
        // Holds a copy of the target, so it doesn't refer back to the form when the dialog calls
        // it.
        Options.FinalName = [Target = FTarget](const std::string& Chosen) {
            return LockedProgramPath(Chosen, Target);
        };
        const auto Chosen = FScreen.SaveFileDialog(Options);
        if (!Chosen) {
            return;
        }
        // The output path is checked after the dialog, inside the same try. RunLock reports its
        // own errors, so a lock that fails doesn't end up in the handler below.
        RunLock(Source, CheckedOutputPath(Source, *Chosen, FTarget), Name);
    } catch (const ELockCheck& E) {
        ShowMsg(E.what(), TMsgKind::mkWarning);
    }
}

// Gathers the request from the window, runs the lock and reports how it ended. EncryptClick must
// have checked the input first, as nothing is validated here.
void TfrmMain::RunLock(const std::string& Source, const std::string& OutputPath,
                       const std::string& ExeName) {
    TLockRequest Request;
    Request.Source = Source;
    Request.Output = OutputPath;
    Request.Name = ExeName;
    Request.Cipher = cbAlgorithm.ItemIndex == 1 ? "chacha20-poly1305" : "aes-256-gcm";
    // The branches match the ones in EncryptClick. For two plain passphrases Mode is left at the
    // request's default.
    if (chkKeyFile.Checked) {
        Request.Mode = vel::lmKeyFile;
        Request.KeyFile = FKeyPath;
    } else if (PeopleMode()) {
        Request.Mode = vel::lmPeople;
        // The cast loses nothing, because SetPeople keeps the number from 2 to the number of
        // people.
        Request.Needed = static_cast<uint8_t>(FNeeded);
        // Both lists are filled in the same pass, so that equal positions belong to the same
        // person.
        for (size_t Row = 1; Row <= FPeopleCount; ++Row) {
            Request.Names.push_back(PersonName(Row));
            Request.People.push_back(PassEdit(static_cast<int>(Row)).Text);
        }
    } else {
        Request.Pass1 = edPass1.Text;
        Request.Pass2 = edPass2.Text;
    }
    Request.IconFile = FIconFile;
    Request.Target = FTarget;
    // The tick survives a switch to Linux, so the enabled state must be tested with it, or an ini
    // file would be asked for there too.
    Request.Autorun = chkIni.Checked && chkIni.Enabled;
    Request.Iterations = FIterations;

    // Cleared before the run, or a stop agreed to in the previous one would end this one at once.
    FStopAsked = false;
    SetBusy(true);
    const TRunEnd End(*this);
    try {
        lblInfo.Text = "Locking... (deriving keys, this takes a moment)";
        // Both speed fields start afresh, so that the rate isn't measured from an earlier run.
        FFlowStart.reset();
        FStatusShown = {};
        pbMain.Max = ProgressSteps;
        pbMain.Position = 0;
        // Gives the window a chance to draw the text and empty bar before the work begins.
        FScreen.ProcessMessages();
        TLockEvents Events;
        Events.Progress = [this](int64_t Done, int64_t Total) { Progress(Done, Total); };
        // CloseQuery sets the flag while Progress is handling window events; the run learns of it
        // by calling this.
        Events.Stop = [this] { return FStopAsked; };
        const TLockReport Report = locker::RunLock(Request, Events);
        pbMain.Position = pbMain.Max;
        lblInfo.Text = "Done: " + ExtractFileName(OutputPath);
        ShowMsg(Report.Message, TMsgKind::mkInformation);
        // Only a finished lock empties the boxes and validations. After a stop or a failure they
        // stay, so another try needs no typing.
        for (size_t Row = 1; Row <= vel::MaxPeople; ++Row) {
            PassEdit(static_cast<int>(Row)).Text.Clear();
        }
        FLocked = {};
        RefreshPassRows();
    } catch (const vel::EVelStopped& E) {
        // Asked for: told in the status line, not reported as a fault.
        lblInfo.Text = E.what();
        pbMain.Position = 0;
    } catch (const std::exception& E) {
        lblInfo.Text = "Failed.";
        pbMain.Position = 0;
        ShowMsg(E.what(), TMsgKind::mkError);
    }
}

// Called back from the run. A total of 0 has no share to show and would divide by zero, so only
// the event handling is done then.
void TfrmMain::Progress(int64_t Done, int64_t Total) {
    if (Total > 0) {
        // Multiplied before dividing, as whole-number division first would give 0 until the end:
        // 512 of 2048 gives 250 of 1000.
        pbMain.Position = static_cast<int>(Done * ProgressSteps / Total);
        ShowSpeed(Done, Total);
    }
    // Lets window events through during the run; without it CloseQuery couldn't be reached and the
    // run couldn't be stopped.
    FScreen.ProcessRunMessages();
}

// Writes percentage, speed and time left into the status line, from the average since the first
// report of the run.
void TfrmMain::ShowSpeed(int64_t Done, int64_t Total) {
    using namespace std::chrono;
    const steady_clock::time_point Now = FClock();
    // The first report only sets the starting point, so the time spent before it, and the bytes
    // already done by then, don't distort the rate.
    if (!FFlowStart) {
        FFlowStart.emplace(Now, Done);
        return;
    }
    // A few times a second is all a reader can follow.
    if (Now - FStatusShown < milliseconds(250)) {
        return;
    }
    const double Seconds = duration<double>(Now - FFlowStart->first).count();
    // Two reports at the same clock reading give a rate of 0 instead of a division by zero.
    const double Rate = Seconds > 0 ? static_cast<double>(Done - FFlowStart->second) / Seconds : 0;
    // Without progress there is no estimate: the earlier text stays, and the division below never
    // meets a zero.
    if (Rate <= 0) {
        return;
    }
    FStatusShown = Now;
    // Adding 0.5 rounds to the nearest second: 100 MB left at 8 MB/s is 12.5 s and shows as 13.
    const auto Left = static_cast<int64_t>(static_cast<double>(Total - Done) / Rate + 0.5);
    // From a minute on the time is split: 125 s becomes "2 min 5 s left", and 59 s stays "59 s
    // left".
    const std::string LeftText =
        Left >= 60 ? Format("%" PRId64 " min %" PRId64 " s left", Left / 60, Left % 60)
                   : Format("%" PRId64 " s left", Left);
    // The percentage is cut, not rounded, so 100% appears only when all is done.
    lblInfo.Text = Format("Locking... %d%%, %.1f MB/s, ", static_cast<int>(Done * 100 / Total),
                          Rate / 1048576.0) +
                   LeftText;
}

} // namespace locker
