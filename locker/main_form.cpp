#include "locker/main_form.h"

#include "crypto/oru_crypto.h"
#include "platform/plat_fs.h"
#include "platform/plat_res.h"
#include "platform/plat_stop.h"
#include "platform/plat_stream.h"
#include "platform/plat_text.h"
#include "sfx/vel_icon.h"
#include "sfx/vel_sfx.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace locker {

namespace fs = std::filesystem;

namespace {

constexpr char PathDelim = '/';
constexpr int32_t StubCopyBlock = 1048576;
constexpr int ProgressSteps = 1000;
constexpr int IconPreviewSize = 32;
// The Linux convention for self-extracting programs: with ".exe" file
// managers take a locked program for a Windows one.
constexpr char LockedExt[] = ".run";

// ---- Text and path helpers ---------------------------------------------------

std::string ExcludeTrailingSep(std::string S) {
    if (!S.empty() && S.back() == PathDelim) {
        S.pop_back();
    }
    return S;
}

// Everything up to and including the last separator: the containing folder.
std::string ExtractFilePath(const std::string& S) {
    const size_t P = S.rfind(PathDelim);
    return P == std::string::npos ? std::string() : S.substr(0, P + 1);
}

std::string ExtractFileName(const std::string& S) {
    const size_t P = S.rfind(PathDelim);
    return P == std::string::npos ? S : S.substr(P + 1);
}

// From the last "." of the last component on; empty when there is none.
std::string ExtractFileExt(const std::string& S) {
    const size_t P = S.find_last_of("./");
    if (P == std::string::npos || S[P] != '.') {
        return {};
    }
    return S.substr(P);
}

std::string RemoveFileExt(const std::string& S) {
    return S.substr(0, S.size() - ExtractFileExt(S).size());
}

// A name that already ends as a locked program's: ".run", or ".exe" as the
// Windows build names them.
bool HasLockedProgramExt(const std::string& S) {
    const std::string Ext = ExtractFileExt(S);
    return plat::SameTextAscii(Ext, LockedExt) || plat::SameTextAscii(Ext, ".exe");
}

// What can be locked: a regular file or a folder, links followed. A FIFO or
// a device has no content to copy.
bool IsFileOrFolder(const std::string& S) {
    std::error_code Ec;
    const fs::file_status St = fs::status(S, Ec);
    return fs::is_regular_file(St) || fs::is_directory(St);
}

bool IsFolder(const std::string& S) {
    std::error_code Ec;
    return fs::is_directory(S, Ec);
}

// A name that no longer fits a file name, including "/" which would place
// the output in another folder.
bool HasForbiddenNameChar(const std::string& Name) {
    return std::any_of(Name.begin(), Name.end(), [](char C) {
        const auto U = static_cast<unsigned char>(C);
        return U < 32 || std::string_view("\"*/:<>?\\|").find(C) != std::string_view::npos;
    });
}

// snprintf into a string; the format is checked at every call.
[[gnu::format(printf, 1, 2)]] std::string Format(const char* Fmt, ...) {
    char Buf[256];
    va_list Args;
    va_start(Args, Fmt);
    std::vsnprintf(Buf, sizeof Buf, Fmt, Args);
    va_end(Args);
    return Buf;
}

// The absolute, lexically normal form, without a trailing separator except
// for the root.
fs::path FullPath(const std::string& S) {
    std::error_code Ec;
    fs::path P = fs::absolute(S, Ec).lexically_normal();
    if (P.has_relative_path() && !P.has_filename()) {
        P = P.parent_path();
    }
    return P;
}

bool IsBelow(const fs::path& Inner, const fs::path& Outer) {
    std::string Prefix = Outer.generic_string();
    if (Prefix.empty() || Prefix.back() != PathDelim) {
        Prefix += PathDelim;
    }
    return Inner.generic_string().starts_with(Prefix);
}

// The output would be read while it is written: it is the source itself, or it
// lies below the source folder, by name or through a link.
bool SavedInsideSource(const std::string& Source, const std::string& Output) {
    const fs::path Src = FullPath(Source);
    const fs::path Out = FullPath(Output);
    if (Src == Out) {
        return true;
    }
    std::error_code Ec;
    if (fs::exists(Src, Ec) && fs::exists(Out, Ec) && fs::equivalent(Src, Out, Ec)) {
        return true;
    }
    if (!fs::is_directory(Src, Ec)) {
        return false;
    }
    if (IsBelow(Out, Src)) {
        return true;
    }
    const fs::path RealSrc = fs::canonical(Src, Ec);
    if (Ec) {
        return false;
    }
    const fs::path RealOut = fs::weakly_canonical(Out, Ec);
    return !Ec && (RealOut == RealSrc || IsBelow(RealOut, RealSrc));
}

// Windows-1252 for the characters it holds, "?" for every other.
std::string ToWindows1252(const std::string& Utf8) {
    // Code points of the bytes 0x80 to 0x9F; zero where the byte is unused.
    static constexpr char16_t High[32] = {
        0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
    std::string Out;
    for (const char32_t Cp : plat::DecodeUtf8(Utf8)) {
        if (Cp < 0x80 || (Cp >= 0xA0 && Cp <= 0xFF)) {
            Out += static_cast<char>(Cp);
            continue;
        }
        const auto* Hit = std::find(std::begin(High), std::end(High), Cp);
        Out += Hit != std::end(High) ? static_cast<char>(0x80 + (Hit - std::begin(High))) : '?';
    }
    return Out;
}

// Writes autorun.inf unless one is there already; true when written. A file
// that cannot be finished is removed again.
bool WriteAutorun(const std::string& Path, const std::string& ExeFile, const std::string& Label) {
    const std::string Text =
        "[AutoRun]\r\nopen=" + ExeFile + "\r\nicon=" + ExeFile + "\r\nlabel=" + Label + "\r\n";
    const std::string Bytes = ToWindows1252(Text);
    std::optional<plat::TFileStream> File;
    try {
        File.emplace(Path, plat::TFileMode::fmCreateExclusive, 0666);
    } catch (const plat::EFileError& E) {
        if (E.Errno() == EEXIST) {
            return false;
        }
        throw;
    }
    try {
        File->WriteBuffer(Bytes.data(), static_cast<int32_t>(Bytes.size()));
        File->Close();
    } catch (...) {
        File.reset();
        std::error_code Ec;
        fs::remove(Path, Ec);
        throw;
    }
    return true;
}

// Leaves the busy state when the run ends, whatever happened in it.
class TRunEnd {
public:
    explicit TRunEnd(TfrmMain& AForm) : FForm(AForm) {}
    TRunEnd(const TRunEnd&) = delete;
    TRunEnd& operator=(const TRunEnd&) = delete;
    ~TRunEnd() { FForm.SetBusy(false); }

private:
    TfrmMain& FForm;
};

// Wipes a copy of a passphrase on every path.
class TSecretText {
public:
    TSecretText() = default;
    TSecretText(const TSecretText&) = delete;
    TSecretText& operator=(const TSecretText&) = delete;
    ~TSecretText() { oru::WipeString(Value); }
    std::string Value;
};

const char* RowWord(int Row) {
    return Row == 1 ? "first" : "second";
}

} // namespace

// ---- Free routines of the unit -------------------------------------------------

std::string FormatSize(int64_t Bytes) {
    if (Bytes < 1024) {
        return Format("%" PRId64 " bytes", Bytes);
    }
    if (Bytes < 1048576) {
        return Format("%.1f KB", static_cast<double>(Bytes) / 1024.0);
    }
    if (Bytes < 1073741824) {
        return Format("%.1f MB", static_cast<double>(Bytes) / 1048576.0);
    }
    return Format("%.2f GB", static_cast<double>(Bytes) / 1073741824.0);
}

std::string ProposeExeName(const std::string& SourcePath) {
    const std::string Base = RemoveFileExt(ExtractFileName(ExcludeTrailingSep(SourcePath)));
    return Base.empty() ? std::string("locked") : Base + "-locked";
}

std::unique_ptr<plat::TFileStream> ExtractStubToTemp() {
    const auto Stub = plat::FindSelfResource(plat::RT_RCDATA, plat::TResName::Named("VELSTUB"));
    if (!Stub) {
        throw std::runtime_error("Resource VELSTUB not found");
    }
    // Held in memory under no name: nothing to delete after the run, and
    // nothing left in the temporary folder when the locker is killed.
    std::unique_ptr<plat::TFileStream> File = plat::NewAnonymousFile("velstub", 0700);
    for (size_t Pos = 0; Pos < Stub->size(); Pos += StubCopyBlock) {
        const size_t Count = std::min<size_t>(StubCopyBlock, Stub->size() - Pos);
        File->WriteBuffer(Stub->data() + Pos, static_cast<int32_t>(Count));
    }
    return File;
}

// ---- The window --------------------------------------------------------------

TfrmMain::TfrmMain(IMainScreen& AScreen) : FScreen(AScreen) {
    CreateControls();
    FormCreate();
}

TfrmMain::~TfrmMain() = default;

void TfrmMain::CreateControls() {
    using enum TControlKind;
    struct TDef {
        TControl TfrmMain::*Member;
        const char* Name;
        TControlKind Kind;
        TControl TfrmMain::*Parent; // nullptr: the window
        int Left, Top, Width, Height;
        const char* Text;
        const char* Hint;
        TAnchors Anchors;
        int Tab;
    };
    constexpr TAnchors LT = akLeft | akTop;
    constexpr TAnchors TR = akTop | akRight;
    constexpr TAnchors LTR = akLeft | akTop | akRight;
    constexpr TAnchors RB = akRight | akBottom;
    constexpr TAnchors LB = akLeft | akBottom;
    constexpr TAnchors LRB = akLeft | akRight | akBottom;
    constexpr TAnchors All = akLeft | akTop | akRight | akBottom;
    const TDef Layout[] = {
        {&TfrmMain::imgHero, "imgHero", ckImage, nullptr, 500, 2, 56, 56, "", "", TR, -1},
        {&TfrmMain::lblTitle, "lblTitle", ckLabel, nullptr, 14, 2, 0, 0, "Quorvel", "", LT, -1},
        {&TfrmMain::lblSubtitle, "lblSubtitle", ckLabel, nullptr, 16, 33, 440, 17,
         "Lock a file or folder so it takes two people - or one key file - to open it.", "", LT,
         -1},
        {&TfrmMain::gbPass, "gbPass", ckGroupBox, nullptr, 10, 58, 540, 100, "Passphrase", "", LTR,
         0},
        {&TfrmMain::lblState1, "lblState1", ckLabel, &TfrmMain::gbPass, 2, 21, 78, 15,
         "Not validated", "", LT, -1},
        {&TfrmMain::imgState1, "imgState1", ckImage, &TfrmMain::gbPass, 84, 15, 24, 24, "", "", LT,
         -1},
        {&TfrmMain::edPass1, "edPass1", ckEdit, &TfrmMain::gbPass, 114, 16, 322, 25, "",
         "First passphrase", LTR, 0},
        {&TfrmMain::imgLock1, "imgLock1", ckImage, &TfrmMain::gbPass, 444, 15, 24, 24, "", "", TR,
         -1},
        {&TfrmMain::btnLock1, "btnLock1", ckButton, &TfrmMain::gbPass, 474, 15, 58, 27, "Lock 1",
         "", TR, 1},
        {&TfrmMain::lblState2, "lblState2", ckLabel, &TfrmMain::gbPass, 2, 51, 78, 15,
         "Not validated", "", LT, -1},
        {&TfrmMain::imgState2, "imgState2", ckImage, &TfrmMain::gbPass, 84, 45, 24, 24, "", "", LT,
         -1},
        {&TfrmMain::edPass2, "edPass2", ckEdit, &TfrmMain::gbPass, 114, 46, 322, 25, "",
         "Second passphrase", LTR, 2},
        {&TfrmMain::imgLock2, "imgLock2", ckImage, &TfrmMain::gbPass, 444, 45, 24, 24, "", "", TR,
         -1},
        {&TfrmMain::btnLock2, "btnLock2", ckButton, &TfrmMain::gbPass, 474, 45, 58, 27, "Lock 2",
         "", TR, 3},
        {&TfrmMain::chkIni, "chkIni", ckCheckBox, &TfrmMain::gbPass, 114, 76, 300, 17,
         "Create ini file (autorun.inf for a USB drive)", "", LT, 4},
        {&TfrmMain::lblFolder, "lblFolder", ckLabel, nullptr, 10, 168, 0, 0, "Source", "", LT, -1},
        {&TfrmMain::edSource, "edSource", ckEdit, nullptr, 58, 164, 290, 25, "", "", LTR, 1},
        {&TfrmMain::btnFile, "btnFile", ckButton, nullptr, 354, 163, 92, 27, "Select file...", "",
         TR, 2},
        {&TfrmMain::btnBrowse, "btnBrowse", ckButton, nullptr, 450, 163, 100, 27,
         "Select folder...", "", TR, 3},
        {&TfrmMain::lvFiles, "lvFiles", ckListView, nullptr, 10, 194, 540, 92, "", "", All, 4},
        {&TfrmMain::pbMain, "pbMain", ckProgressBar, nullptr, 10, 290, 540, 12, "", "", LRB, 5},
        {&TfrmMain::lblInfo, "lblInfo", ckLabel, nullptr, 10, 305, 540, 15,
         "Choose a file or folder to lock.", "", LRB, -1},
        {&TfrmMain::gbEnc, "gbEnc", ckGroupBox, nullptr, 10, 324, 262, 88, "Encryption Type", "",
         LB, 6},
        {&TfrmMain::lblAlgorithm, "lblAlgorithm", ckLabel, &TfrmMain::gbEnc, 8, 20, 0, 0,
         "Algorithm", "", LT, -1},
        {&TfrmMain::cbAlgorithm, "cbAlgorithm", ckComboBox, &TfrmMain::gbEnc, 70, 16, 184, 23, "",
         "", LT, 0},
        {&TfrmMain::chkKeyFile, "chkKeyFile", ckCheckBox, &TfrmMain::gbEnc, 8, 42, 200, 17,
         "Generate Key file", "", LT, 1},
        {&TfrmMain::btnGenerate, "btnGenerate", ckButton, &TfrmMain::gbEnc, 8, 60, 58, 24,
         "Generate", "", LT, 2},
        {&TfrmMain::edKeyName, "edKeyName", ckEdit, &TfrmMain::gbEnc, 70, 60, 184, 24, "",
         "Press Generate to make the key file", LT, 3},
        {&TfrmMain::gbSfx, "gbSfx", ckGroupBox, nullptr, 278, 324, 272, 88, "Self Extracting File",
         "", RB, 7},
        {&TfrmMain::lblName, "lblName", ckLabel, &TfrmMain::gbSfx, 8, 21, 0, 0, "Name:", "", LT,
         -1},
        {&TfrmMain::edExeName, "edExeName", ckEdit, &TfrmMain::gbSfx, 52, 16, 170, 25, "", "", LT,
         0},
        {&TfrmMain::lblExt, "lblExt", ckLabel, &TfrmMain::gbSfx, 228, 21, 0, 0, LockedExt, "", LT,
         -1},
        {&TfrmMain::imgIcon, "imgIcon", ckImage, &TfrmMain::gbSfx, 52, 48, 32, 32, "",
         "Double-click to go back to the default icon", LT, -1},
        {&TfrmMain::lblIconName, "lblIconName", ckLabel, &TfrmMain::gbSfx, 90, 56, 90, 15,
         "Default Icon", "", LT, -1},
        {&TfrmMain::btnIcon, "btnIcon", ckButton, &TfrmMain::gbSfx, 178, 51, 88, 27, "Choose Icon",
         "", LT, 1},
        {&TfrmMain::btnEncrypt, "btnEncrypt", ckButton, nullptr, 10, 418, 540, 30,
         "Encrypt and create the locked program", "", LRB, 8},
    };
    for (const TDef& D : Layout) {
        TControl& C = this->*D.Member;
        C.Name = D.Name;
        C.Kind = D.Kind;
        C.Parent = D.Parent ? &(this->*D.Parent) : nullptr;
        C.Left = D.Left;
        C.Top = D.Top;
        C.Width = D.Width;
        C.Height = D.Height;
        C.AutoSize = D.Width == 0;
        C.Text = D.Text;
        C.Hint = D.Hint;
        C.Anchors = D.Anchors;
        C.TabOrder = D.Tab;
        FControls.push_back(&C);
    }

    lblTitle.FontHeight = 22;
    for (TControl* C : {&lblTitle, &lblState1, &lblState2, &lblFolder, &lblAlgorithm, &lblName,
                        &lblExt, &lblIconName}) {
        C->FontBold = true;
    }
    lblState1.Alignment = TAlignment::taRightJustify;
    lblState2.Alignment = TAlignment::taRightJustify;
    edPass1.PasswordChar = '*';
    edPass2.PasswordChar = '*';
    lvFiles.Columns = {{"File", 390, TAlignment::taLeftJustify},
                       {"Size", 110, TAlignment::taRightJustify}};
    pbMain.Max = 100;
    btnGenerate.Enabled = false;
    edKeyName.Enabled = false;
    edKeyName.ReadOnly = true;
    imgIcon.ShowHint = true;
    btnEncrypt.FontHeight = 14;
    btnEncrypt.FontBold = true;
}

void TfrmMain::FormCreate() {
    cbAlgorithm.Items = {"AES-256-GCM (recommended)", "ChaCha20-Poly1305"};
    cbAlgorithm.ItemIndex = 0;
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

void TfrmMain::LoadResImage(TControl& Image, const std::string& ResName) {
    Image.Stretch = false;
    Image.Proportional = false;
    Image.Center = true;
    const int W = FScreen.Scale(Image.Width);
    const int H = FScreen.Scale(Image.Height);
    const std::string Key = ResName + "@" + std::to_string(W) + "x" + std::to_string(H);
    auto It = FIcons.find(Key);
    if (It == FIcons.end()) {
        TPictureRef Decoded = FScreen.DecodeResPng(ResName, W, H);
        if (!Decoded) {
            return;
        }
        It = FIcons.emplace(Key, std::move(Decoded)).first;
    }
    Image.Picture = It->second;
}

void TfrmMain::ShowDefaultIcon() {
    if (TPictureRef Icon = FScreen.LoadMainIcon(FScreen.Scale(IconPreviewSize))) {
        imgIcon.Picture = std::move(Icon);
    }
    lblIconName.Text = "Default Icon";
}

void TfrmMain::LoadSourceForShot(const std::string& Path) {
    LoadSource(Path);
}

TControl& TfrmMain::PassEdit(int Row) {
    return Row == 1 ? edPass1 : edPass2;
}

void TfrmMain::SetBusy(bool Busy) {
    Enabled = !Busy;
    FScreen.SetBusyCursor(Busy);
}

// ---- Passphrase rows -----------------------------------------------------------

void TfrmMain::RefreshPassRows() {
    const bool KeyFileMode = chkKeyFile.Checked;
    for (int Row = 1; Row <= 2; ++Row) {
        TControl& State = Row == 1 ? lblState1 : lblState2;
        TControl& StateImg = Row == 1 ? imgState1 : imgState2;
        TControl& LockImg = Row == 1 ? imgLock1 : imgLock2;
        TControl& Button = Row == 1 ? btnLock1 : btnLock2;
        const std::string Number = std::to_string(Row);
        if (Locked(Row)) {
            State.Text = "Validated";
            LoadResImage(StateImg, "CHECK");
            LoadResImage(LockImg, "LOCKED");
            Button.Text = "Unlock " + Number;
        } else {
            State.Text = "Not validated";
            LoadResImage(StateImg, "CROSS");
            LoadResImage(LockImg, "UNLOCKED");
            Button.Text = "Lock " + Number;
        }
        PassEdit(Row).Enabled = !Locked(Row) && !KeyFileMode;
        Button.Enabled = !KeyFileMode;
    }
}

void TfrmMain::LockClick(TControl& Sender) {
    const int Row = &Sender == &btnLock1 ? 1 : 2;
    const std::string Word = RowWord(Row);
    bool& Flag = FLocked.at(Row - 1);
    if (Flag) {
        Flag = false;
        RefreshPassRows();
        FScreen.FocusControl(PassEdit(Row));
        return;
    }
    const std::string& Text = PassEdit(Row).Text;
    if (plat::Utf16Length(Text) < static_cast<size_t>(MinPassLength)) {
        ShowMsg(
            Format("The %s passphrase needs at least %d characters.", Word.c_str(), MinPassLength),
            TMsgKind::mkWarning);
        return;
    }
    const std::string& Other = PassEdit(3 - Row).Text;
    if (!Other.empty() && Other == Text) {
        ShowMsg("The two passphrases must be different - otherwise one person could open it alone.",
                TMsgKind::mkWarning);
        return;
    }
    TSecretText Again;
    if (!ConfirmPassphrase(FScreen, "Re-enter " + Word + " passphrase",
                           "Re-enter the " + Word + " passphrase to validate it.", Again.Value)) {
        return;
    }
    if (Again.Value != PassEdit(Row).Text) {
        ShowMsg("That did not match what is in the " + Word + " passphrase box.",
                TMsgKind::mkWarning);
        return;
    }
    Flag = true;
    RefreshPassRows();
}

// ---- Source --------------------------------------------------------------------

void TfrmMain::LoadSource(const std::string& Path) {
    FSourcePath.clear();
    FItems.clear();
    int64_t Total = 0;
    std::vector<vel::TVelFileInfo> Listed;
    try {
        Listed = vel::ListSource(Path, Total);
    } catch (const std::exception& E) {
        lvFiles.RowCount = 0;
        ++lvFiles.RowsVersion;
        lblInfo.Text = E.what();
        ShowMsg("Could not read that location:\n" + plat::DisplayText(Path) + "\n\n" + E.what(),
                TMsgKind::mkWarning);
        return;
    }
    FSourcePath = Path;
    edSource.SetText(Path);
    FItems = std::move(Listed);
    lvFiles.RowCount = static_cast<int64_t>(FItems.size());
    ++lvFiles.RowsVersion;
    const auto Files = std::count_if(FItems.begin(), FItems.end(),
                                     [](const vel::TVelFileInfo& I) { return !I.IsDir; });
    if (Files == 0) {
        lblInfo.Text = "That folder has no files in it (or none Windows would let Quorvel see).";
    } else {
        lblInfo.Text = Format("%" PRId64 " file(s), ", static_cast<int64_t>(Files)) +
                       FormatSize(Total) + " in total.";
    }
    pbMain.Position = 0;
    if (plat::TrimText(edExeName.Text).empty()) {
        edExeName.SetText(ProposeExeName(Path));
    }
}

void TfrmMain::FilesData(TControl& /*Sender*/, TListItem& Item) {
    if (Item.Index < 0 || Item.Index >= static_cast<int64_t>(FItems.size())) {
        return;
    }
    const vel::TVelFileInfo& Info = FItems[static_cast<size_t>(Item.Index)];
    if (Info.IsDir) {
        Item.Caption = plat::DisplayText(Info.Rel) + PathDelim;
        Item.SubItems = {"folder"};
    } else {
        Item.Caption = plat::DisplayText(Info.Rel);
        Item.SubItems = {FormatSize(Info.Size)};
    }
}

void TfrmMain::WMDropFiles(const std::vector<std::string>& Files) {
    if (Files.empty() || Files.front().empty()) {
        return;
    }
    LoadSource(ExcludeTrailingSep(Files.front()));
}

void TfrmMain::SourceExit(TControl& /*Sender*/) {
    const std::string Path = ExcludeTrailingSep(plat::TrimText(edSource.Text));
    if (!Path.empty() && Path != FSourcePath && IsFileOrFolder(Path)) {
        LoadSource(Path);
    }
}

void TfrmMain::FileClick(TControl& /*Sender*/) {
    TFileDialogOptions Options;
    Options.Title = "Choose the file to lock";
    Options.Filter = "All files (*.*)|*.*";
    if (const auto Chosen = FScreen.OpenFileDialog(Options)) {
        LoadSource(*Chosen);
    }
}

void TfrmMain::BrowseClick(TControl& /*Sender*/) {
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

// ---- Key file and icon -----------------------------------------------------------

void TfrmMain::KeyFileClick(TControl& /*Sender*/) {
    edKeyName.Enabled = chkKeyFile.Checked;
    btnGenerate.Enabled = chkKeyFile.Checked;
    RefreshPassRows();
}

void TfrmMain::KeyGenClick(TControl& /*Sender*/) {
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
    if (ExtractFileExt(FileName).empty()) {
        FileName += ".qkey";
    }
    std::error_code Ec;
    if (fs::exists(fs::symlink_status(FileName, Ec))) {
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
    edKeyName.SetText(FileName);
    ShowMsg("Key file created:\n" + FileName +
                "\n\nNow press \"Encrypt and create the locked program\". Keep this key file "
                "apart from the locked program.",
            TMsgKind::mkInformation);
}

void TfrmMain::IconClick(TControl& /*Sender*/) {
    TFileDialogOptions Options;
    Options.Title = "Choose an icon for the locked program";
    Options.Filter = "Icons (*.ico)|*.ico";
    const auto Chosen = FScreen.OpenFileDialog(Options);
    if (!Chosen || !IconFileUsable(*Chosen)) {
        return;
    }
    TPictureRef Preview;
    try {
        Preview = FScreen.LoadIconPicture(*Chosen);
    } catch (const std::exception& E) {
        ShowMsg(std::string("Windows could not read that icon: ") + E.what(), TMsgKind::mkWarning);
        return;
    }
    imgIcon.Picture = std::move(Preview);
    FIconFile = *Chosen;
    lblIconName.Text = ExtractFileName(*Chosen);
}

bool TfrmMain::IconFileUsable(const std::string& Path) {
    const vel::TIconVerdict Verdict = vel::CheckIconFile(Path);
    if (!Verdict.Ok) {
        ShowMsg(Verdict.Message, TMsgKind::mkWarning);
    }
    return Verdict.Ok;
}

void TfrmMain::IconResetClick(TControl& /*Sender*/) {
    FIconFile.clear();
    ShowDefaultIcon();
}

// ---- Lock run ----------------------------------------------------------------------

std::string LockedProgramPath(const std::string& Chosen) {
    return HasLockedProgramExt(Chosen) ? Chosen : Chosen + LockedExt;
}

void TfrmMain::EncryptClick(TControl& /*Sender*/) {
    const std::string Source = ExcludeTrailingSep(plat::TrimText(edSource.Text));
    if (Source.empty() || !IsFileOrFolder(Source)) {
        ShowMsg("Choose the file or folder to lock first.", TMsgKind::mkWarning);
        return;
    }
    if (Source != FSourcePath) {
        LoadSource(Source);
    }
    if (chkKeyFile.Checked) {
        std::error_code Ec;
        if (FKeyPath.empty() || !fs::is_regular_file(FKeyPath, Ec)) {
            ShowMsg("Press Generate first to create the key file.", TMsgKind::mkWarning);
            return;
        }
    } else if (!Locked(1) || !Locked(2)) {
        ShowMsg("Both passphrases must be validated first: type each one, press its Lock button, "
                "and re-enter it.",
                TMsgKind::mkWarning);
        return;
    }
    std::string Name = plat::TrimText(edExeName.Text);
    if (HasLockedProgramExt(Name)) {
        Name = RemoveFileExt(Name);
    }
    if (Name.empty()) {
        Name = "locked";
    }
    if (HasForbiddenNameChar(Name)) {
        ShowMsg("That name has characters Windows does not allow in a file name.",
                TMsgKind::mkWarning);
        return;
    }
    if (!FIconFile.empty() && !IconFileUsable(FIconFile)) {
        return;
    }
    TFileDialogOptions Options;
    Options.Title = "Save the locked program as";
    Options.DefaultExt = std::string(LockedExt).substr(1);
    Options.Filter = std::string("Locked program (*") + LockedExt + ")|*" + LockedExt;
    Options.OverwritePrompt = true;
    Options.FileName = Name + LockedExt;
    Options.InitialDir = ExtractFilePath(Source);
    Options.FinalName = LockedProgramPath;
    const auto Chosen = FScreen.SaveFileDialog(Options);
    if (!Chosen) {
        return;
    }
    const std::string Output = LockedProgramPath(*Chosen);
    if (SavedInsideSource(Source, Output)) {
        ShowMsg("The locked program cannot be saved inside the folder it is locking. Pick another "
                "place.",
                TMsgKind::mkWarning);
        return;
    }
    RunLock(Source, FullPath(Output).string(), Name);
}

void TfrmMain::RunLock(const std::string& Source, const std::string& OutputPath,
                       const std::string& ExeName) {
    const bool KeyFileMode = chkKeyFile.Checked;
    const std::string KeyPath = KeyFileMode ? FKeyPath : std::string();
    const std::string AutorunPath = ExtractFilePath(OutputPath) + "autorun.inf";
    const bool WantAutorun = chkIni.Checked;
    const std::string Cipher = cbAlgorithm.ItemIndex == 1 ? "chacha20-poly1305" : "aes-256-gcm";

    SetBusy(true);
    const TRunEnd End(*this);
    try {
        lblInfo.Text = "Locking... (deriving keys, this takes a moment)";
        pbMain.Max = ProgressSteps;
        pbMain.Position = 0;
        FScreen.ProcessMessages();
        {
            // A signal during the build stops it with the clean-up of a
            // failure, then ends the program as the signal asks.
            const plat::TStopOnSignals Stop;
            const std::unique_ptr<plat::TFileStream> Stub = ExtractStubToTemp();
            vel::TVelKeys Keys;
            if (KeyFileMode) {
                vel::TBytes KeyBytes = vel::LoadKeyFile(KeyPath);
                oru::TWipeGuard WipeKey(KeyBytes);
                Keys = vel::KeysFromKeyFile(KeyBytes);
            } else {
                Keys = vel::KeysFromPassphrases(edPass1.Text, edPass2.Text);
            }
            vel::BuildLockedProgram(
                Stub->Path(), Source, OutputPath, Keys, Cipher, LockIterations,
                [this](int64_t Done, int64_t Total) { Progress(Done, Total); }, FIconFile, true);
        }
        pbMain.Position = pbMain.Max;
        bool AutorunWritten = false;
        if (WantAutorun) {
            AutorunWritten = WriteAutorun(AutorunPath, ExtractFileName(OutputPath), ExeName);
        }
        std::string Report = "Locked program saved to:\n" + OutputPath;
        if (KeyFileMode) {
            Report += "\n\nLocked with key file:\n" + KeyPath +
                      "\n\nKeep the key file somewhere else (another drive, another person). "
                      "Anyone holding both the program and the key file can open it.";
        }
        if (WantAutorun) {
            Report += AutorunWritten
                          ? "\n\nautorun.inf written. Note: current Windows versions do not "
                            "auto-run programs from USB drives; it only sets the drive's icon "
                            "and label."
                          : "\n\nAn autorun.inf already exists in that folder, so it was left "
                            "alone.";
        }
        lblInfo.Text = "Done: " + ExtractFileName(OutputPath);
        ShowMsg(Report, TMsgKind::mkInformation);
        edPass1.SetText("");
        edPass2.SetText("");
        FLocked = {false, false};
        RefreshPassRows();
    } catch (const std::exception& E) {
        lblInfo.Text = "Failed.";
        pbMain.Position = 0;
        ShowMsg(E.what(), TMsgKind::mkError);
    }
}

void TfrmMain::Progress(int64_t Done, int64_t Total) {
    if (Total > 0) {
        pbMain.Position = static_cast<int>(Done * ProgressSteps / Total);
    }
    FScreen.ProcessMessages();
}

} // namespace locker
