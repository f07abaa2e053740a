// The lock run of the locker's main window over a scripted screen: the checks
// in their order, the save dialog, the reports, autorun.inf, the temporary
// stub, and whole locks that the stub's extraction opens again. The test
// program carries the locker's resources, the built stub among them.
#include "locker/main_form.h"
#include "platform/plat_res.h"
#include "platform/plat_stream.h"
#include "sfx/vel_icon.h"
#include "sfx/vel_sfx.h"
#include "tests/locker/form_fixture.h"
#include "tests/locker/lock_request.h"
#include "tests/sfx/sfx_test_util.h"
#include "tests/support/noise.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace qvel_test;

const std::string Ico = std::string(QVEL_ASSETS_DIR) + "/qvel.ico";
const std::string Pass1 = "first person's words";
const std::string Pass2 = "second person's words";

// Windows programs need the Windows stub, which a build without the mingw-w64
// cross compiler does not carry.
bool HasWindowsStub() {
    // Looks among the resources of the running test program, the place the lock run takes its
    // stubs from.
    return plat::FindSelfResource(plat::RT_RCDATA, plat::TResName::Named("VELSTUB_WIN"))
        .has_value();
}

class LockRunTest : public TFormFixture {
protected:
    void SetUp() override {
        TFormFixture::SetUp();
        Data = Dir / "Data";
        WriteFile(Data + "/notes.txt", "two people, one lock\n");
        WriteFile(Data + "/sub/blob.bin", std::string(200000, '\x5A'));
        WriteFile(Data + "/sub/empty.txt", "");
        fs::create_directories(Data + "/empty dir");
        fs::create_directories(Dir / "out");
        // Records the window at each pass over pending events. A test that sets its own hook
        // replaces this one, so it has to fill Seen itself if it wants to look at the passes
        // afterwards.
        Screen.OnProcessMessages = [this] { Seen.push_back(Snapshot()); };
    }

    // What the window showed at one pass over pending events.
    struct TSeen {
        bool Enabled;
        std::string Info;
        int Position;
        int Max;
        // What the temporary folder held at that pass; empty while the stub's copy has no name
        // there.
        std::vector<std::string> Temp;
    };
    TSeen Snapshot() const {
        return {Form->Enabled, Form->lblInfo.Text.Str(), Form->pbMain.Position, Form->pbMain.Max,
                TempEntries()};
    }

    // Leaves the form one press away from a passphrase lock. A successful run clears the rows, so
    // a test that locks twice calls this again.
    void ReadyPassphrases() {
        TypeSource(Data);
        Validate(1, Pass1);
        Validate(2, Pass2);
    }

    // Leaves the form in key file mode with the key at keys/data.qkey, outside Data.
    void ReadyKeyFile() {
        TypeSource(Data);
        MakeKeyFile(Dir / "keys/data.qkey");
    }

    // Presses the button, answering the save dialog with Output.
    void Encrypt(const std::string& Output) {
        // The answer has to be queued before the press: EncryptClick shows the dialog and carries
        // the whole run through before it returns, so callers can check the results at once.
        Screen.SaveAnswers.push_back(Output);
        Form->EncryptClick(Form->btnEncrypt);
    }

    // Out is the stub (the same bytes unless an icon replaced its own), the
    // payload and the trailer, and it can be started.
    void ExpectStubWithPayload(const std::string& Out, bool SameStubBytes) {
        const std::string Stub = FileText(QVEL_VELSTUB);
        const std::string Locked = FileText(Out);
        // Strictly greater, so there is at least one byte of payload. It also stops the test
        // before the subtraction below could wrap around on a short file.
        ASSERT_GT(Locked.size(), Stub.size() + vel::TrailerLen);
        if (SameStubBytes) {
            EXPECT_EQ(Locked.compare(0, Stub.size(), Stub), 0)
                << "starts with the stub, byte for byte";
        }
        // The trailer closes the file, and these eight characters close the trailer.
        EXPECT_EQ(Locked.substr(Locked.size() - 8), "QVELSFX1");
        const vel::TPayloadLocation At = vel::FindPayload(Out);
        ASSERT_TRUE(At.Found);
        // A replaced icon changes the stub's length, so only an unchanged stub tells where the
        // payload must begin.
        if (SameStubBytes) {
            EXPECT_EQ(At.Offset, static_cast<int64_t>(Stub.size()));
        }
        // Nothing lies between payload and trailer or after the trailer: with a payload of 500
        // bytes at offset 1000, the trailer starts at 1500 and runs to the end of the file.
        EXPECT_EQ(At.Offset + At.Len + vel::TrailerLen, static_cast<int64_t>(Locked.size()));
        struct stat St {};
        ASSERT_EQ(stat(Out.c_str(), &St), 0);
        EXPECT_NE(St.st_mode & S_IXUSR, 0u) << "the locked program can be started";
    }

    std::string Data;
    std::vector<TSeen> Seen;
};

// ---- Checks ----------------------------------------------------------------

class CheckCases;

// One way to stop the button before a run. Setup brings a fresh form into the faulty state;
// StopsWithItsWarning then presses the button and compares what was shown and asked.
struct TCheckCase {
    // Becomes the last part of the test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* Name;
    std::function<void(CheckCases&)> Setup;
    // The warning's text, or one of the markers "icon", "key gone" and "key folder". The texts
    // behind the markers depend on the test's own folder, so the test body works them out after
    // Setup.
    std::string Warning;
    // True for the checks that need the chosen path and so come after the save dialog; false where
    // the dialog must not appear at all.
    bool AsksWhereToSave;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its reports;
// without it a case would be shown as raw bytes.
void PrintTo(const TCheckCase& C, std::ostream* Os) {
    *Os << C.Name;
}

// The set-up steps are plain lambdas, not members of the fixture, so they cannot reach its
// protected helpers. The public forwarders here open just what the table needs.
class CheckCases : public LockRunTest, public ::testing::WithParamInterface<TCheckCase> {
public:
    // The fixture's helpers, for the table's set-up steps.
    void Passphrases() { ReadyPassphrases(); }
    void KeyFile() { ReadyKeyFile(); }
    void Source(const std::string& Path) { TypeSource(Path); }
    void Row(int R, const std::string& P) { Validate(R, P); }
    void Save(const std::string& Path) { Screen.SaveAnswers.push_back(Path); }
    const std::string& DataDir() const { return Data; }
    const TTempDir& Root() const { return Dir; }
    locker::TfrmMain& Window() { return *Form; }
    TFakeScreen& Fake() { return Screen; }
};

const std::string NoSource = "Choose the file or folder to lock first.";
const std::string NoKey = "Press Generate first to create the key file.";
const std::string NotValidated = "Both passphrases must be validated first: type each one, press "
                                 "its Lock button, and re-enter it.";
// Taken from the locker, so this table follows a change of wording; ChecksRaiseTheirMessages holds
// the text spelled out.
const std::string BadName = locker::BadNameText;
const std::string Inside = "The locked program cannot be saved inside the folder it is locking. "
                           "Pick another place.";

TEST_P(CheckCases, StopsWithItsWarning) {
    const TCheckCase& C = GetParam();
    C.Setup(*this);
    // Drops whatever the set-up showed, so that the comparison below sees the messages of this
    // press alone.
    Screen.Messages.clear();
    // The set-up may have used the save dialog too, so the dialogs of the press are counted as a
    // difference.
    const size_t Asked = Screen.SaveAsked.size();

    Form->EncryptClick(Form->btnEncrypt);

    // Messages that name a path of the run's own.
    std::string Expected = C.Warning;
    if (C.Warning == "icon") {
        // The set-up has already spoilt the file, so checking it again here gives the same message
        // that the press must show.
        Expected = vel::CheckIconFile(Dir / "bad.ico").Message;
    } else if (C.Warning == "key gone") {
        // The form still holds the path after the file is gone, which is what lets the message
        // name it.
        Expected = "No such file: " + Form->KeyPath();
    } else if (C.Warning == "key folder") {
        Expected = "That is a folder, not a keyfile: " + Form->KeyPath();
    }
    // Compares the whole list: exactly one message, of the warning kind. A second fault in the
    // same form must stay unmentioned.
    EXPECT_EQ(Screen.Messages, std::vector<TShownMsg>{Warning(Expected)});
    EXPECT_EQ(Screen.SaveAsked.size() - Asked, C.AsksWhereToSave ? 1u : 0u);
    EXPECT_TRUE(Screen.BusyCalls.empty()) << "no run started";
    EXPECT_TRUE(Form->Enabled);
    EXPECT_TRUE(TempEntries().empty()) << "no temporary stub made";
    // An answer left over would mean that the press stopped before the dialog, at an earlier check
    // than the case is about.
    EXPECT_TRUE(Screen.SaveAnswers.empty()) << "every scripted answer used";
}

// The rows follow the order of the checks: source, key file or validation, name, icon, and last
// the place to save. EmptySource shows the first step of it: no row is validated there either, yet
// the warning is about the source.
INSTANTIATE_TEST_SUITE_P(
    InOrder, CheckCases,
    ::testing::Values(
        TCheckCase{"EmptySource", [](CheckCases&) {}, NoSource, false},
        TCheckCase{"SourceOfSpaces", [](CheckCases& T) { T.Source("   "); }, NoSource, false},
        TCheckCase{"MissingSource",
                   [](CheckCases& T) {
                       // Passphrases also types Data as the source, so the real source of the case
                       // must be typed after it. The other cases with a source of their own keep
                       // the same order.
                       T.Passphrases();
                       T.Source(T.Root() / "nowhere");
                   },
                   NoSource, false},
        // Only a regular file or a folder can be locked.
        TCheckCase{"FifoSource",
                   [](CheckCases& T) {
                       T.Passphrases();
                       ASSERT_EQ(mkfifo((T.Root() / "fifo").c_str(), 0600), 0);
                       T.Source(T.Root() / "fifo");
                   },
                   NoSource, false},
        TCheckCase{"KeyFileModeWithoutKey",
                   [](CheckCases& T) {
                       // Both rows are validated, so the warning shows that key file mode does not
                       // fall back on the passphrases.
                       T.Passphrases();
                       T.Window().chkKeyFile.Checked = true;
                       // Setting Checked only changes the box; the handler is called by hand, as a
                       // click would do.
                       T.Window().KeyFileClick(T.Window().chkKeyFile);
                   },
                   NoKey, false},
        TCheckCase{"KeyFileGone",
                   [](CheckCases& T) {
                       // The form has a key path by now, so the check passes only if it looks for
                       // the file itself rather than at the path being filled in.
                       T.KeyFile();
                       fs::remove(T.Window().KeyPath());
                   },
                   "key gone", false},
        TCheckCase{"KeyFileNowAFolder",
                   [](CheckCases& T) {
                       T.KeyFile();
                       // The path exists again afterwards, but as a folder, so a test for mere
                       // existence would let it through.
                       fs::remove(T.Window().KeyPath());
                       fs::create_directory(T.Window().KeyPath());
                   },
                   "key folder", false},
        TCheckCase{"NoRowValidated", [](CheckCases& T) { T.Source(T.DataDir()); }, NotValidated,
                   false},
        TCheckCase{"OneRowValidated",
                   [](CheckCases& T) {
                       T.Source(T.DataDir());
                       // Row 2 without row 1, so that a check of the first row alone, or of the
                       // last row typed, cannot pass for both.
                       T.Row(2, Pass2);
                   },
                   NotValidated, false},
        // Validation comes before the name: the first problem is the one reported.
        TCheckCase{"ValidationBeforeName",
                   [](CheckCases& T) {
                       T.Source(T.DataDir());
                       T.Window().edExeName.Text = "bad:name";
                   },
                   NotValidated, false},
        TCheckCase{"NameWithColon",
                   [](CheckCases& T) {
                       T.Passphrases();
                       T.Window().edExeName.Text = "a:b";
                   },
                   BadName, false},
        TCheckCase{"NameWithQuestionMark",
                   [](CheckCases& T) {
                       // Key file mode here, passphrases in the neighbouring cases: the name is
                       // checked in both.
                       T.KeyFile();
                       T.Window().edExeName.Text = "what?";
                   },
                   BadName, false},
        TCheckCase{"NameWithSlash",
                   [](CheckCases& T) {
                       T.Passphrases();
                       T.Window().edExeName.Text = "../elsewhere/x";
                   },
                   BadName, false},
        TCheckCase{"NameWithTabInside",
                   [](CheckCases& T) {
                       T.Passphrases();
                       // The tab stands between two letters because blanks at the ends of a name
                       // are trimmed, as SaveDialogProposesTheNameAndTheSourceFolder shows for
                       // spaces.
                       T.Window().edExeName.Text = "a\tb";
                   },
                   BadName, false},
        TCheckCase{"IconSpoiltAfterChoosing",
                   [](CheckCases& T) {
                       T.Passphrases();
                       fs::copy_file(Ico, T.Root() / "bad.ico");
                       T.Fake().OpenAnswers.push_back(T.Root() / "bad.ico");
                       T.Window().IconClick(T.Window().btnIcon);
                       // The icon was accepted while it was whole, so the warning must come from a
                       // second look at the file when the button is pressed.
                       ASSERT_EQ(T.Window().IconFile(), T.Root() / "bad.ico");
                       // The temporary stream closes at the end of the statement, so the spoilt
                       // bytes are in the file before the button is pressed.
                       std::ofstream(T.Root() / "bad.ico", std::ios::binary) << "spoilt";
                   },
                   "icon", false},
        TCheckCase{"SavedAsTheSourceFile",
                   [](CheckCases& T) {
                       // The name already ends in .run, so nothing is appended to the answer and
                       // the saved path is the source itself.
                       std::ofstream(T.Root() / "tool.run") << "a program";
                       T.Passphrases();
                       T.Source(T.Root() / "tool.run");
                       T.Save(T.Root() / "tool.run");
                   },
                   Inside, true},
        TCheckCase{"SavedAsTheSourceFileByAnotherPath",
                   [](CheckCases& T) {
                       std::ofstream(T.Root() / "tool.run") << "a program";
                       T.Passphrases();
                       T.Source(T.Root() / "tool.run");
                       // Same file, different text: a comparison of the two strings would miss it.
                       T.Save(T.Root() / "out/../tool.run");
                   },
                   Inside, true},
        TCheckCase{"SavedAsAHardLinkOfTheSource",
                   [](CheckCases& T) {
                       std::ofstream(T.Root() / "tool.run") << "a program";
                       // Neither name is a link to the other, so resolving the paths does not
                       // bring them together; only the identity of the file shows that saving
                       // would overwrite the source.
                       fs::create_hard_link(T.Root() / "tool.run", T.Root() / "out/same.run");
                       T.Passphrases();
                       T.Source(T.Root() / "tool.run");
                       T.Save(T.Root() / "out/same.run");
                   },
                   Inside, true},
        TCheckCase{"SavedInTheSourceFolder",
                   [](CheckCases& T) {
                       T.Passphrases();
                       T.Save(T.DataDir() + "/locked.run");
                   },
                   Inside, true},
        TCheckCase{"SavedDeepBelowTheSourceFolder",
                   [](CheckCases& T) {
                       T.KeyFile();
                       // The answer names no existing file and gets its extension appended; being
                       // below Data is enough, at whatever depth.
                       T.Save(T.DataDir() + "/sub/deeper");
                   },
                   Inside, true},
        TCheckCase{"SavedThroughALinkIntoTheSource",
                   [](CheckCases& T) {
                       // The chosen path does not contain Data's path as text; it leads there only
                       // once the symbolic link is followed.
                       fs::create_directory_symlink(T.DataDir(), T.Root() / "shortcut");
                       T.Passphrases();
                       T.Save(T.Root() / "shortcut/locked.run");
                   },
                   Inside, true}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(LockRunTest, TypedSourceIsLoadedBeforeTheChecksGoOn) {
    WriteFile(Dir / "Other/x.txt", "x");
    // Data is loaded first, so the results below can only come from the press loading the newly
    // typed path.
    Form->LoadSourceForShot(Data);
    // Typed with a slash at the end, which the loaded path no longer has.
    TypeSource(Dir / "Other/");
    Form->EncryptClick(Form->btnEncrypt);
    EXPECT_EQ(Form->SourcePath(), Dir / "Other");
    EXPECT_EQ(Form->lblInfo.Text, "1 file(s), 1 bytes in total.");
    // No row is validated, so the press ends at that check, after the load has filled the
    // information line.
    EXPECT_EQ(Screen.Messages, std::vector<TShownMsg>{Warning(NotValidated)});
}

TEST(LockedProgramPath, TheTargetsExtensionIsAppendedUnlessTheNameEndsInIt) {
    using locker::TTarget;
    // The ending counts in any case of letters, at the end of the last path component, and for the
    // chosen system only: "/d/out.exe" for Linux becomes "/d/out.exe.run", and "/d.run/out" still
    // gets its ".run".
    const struct {
        const char* Chosen;
        TTarget Target;
        const char* Saved;
    } Cases[] = {
        {"/d/out", TTarget::tgLinux, "/d/out.run"},
        {"/d/out.bin", TTarget::tgLinux, "/d/out.bin.run"},
        {"/d/out.run", TTarget::tgLinux, "/d/out.run"},
        {"/d/OUT.RUN", TTarget::tgLinux, "/d/OUT.RUN"},
        {"/d/out.exe", TTarget::tgLinux, "/d/out.exe.run"},
        {"/d/out.run.txt", TTarget::tgLinux, "/d/out.run.txt.run"},
        {"/d.run/out", TTarget::tgLinux, "/d.run/out.run"},
        {"/d/out", TTarget::tgWindows, "/d/out.exe"},
        {"/d/Out.Exe", TTarget::tgWindows, "/d/Out.Exe"},
        {"/d/out.run", TTarget::tgWindows, "/d/out.run.exe"},
        {"/d.exe/out", TTarget::tgWindows, "/d.exe/out.exe"},
    };
    for (const auto& C : Cases) {
        EXPECT_EQ(locker::LockedProgramPath(C.Chosen, C.Target), C.Saved) << C.Chosen;
    }
    // The reverse question: which system a name's ending stands for, or nothing when it ends in
    // neither. A folder called ".exe" does not count.
    EXPECT_EQ(locker::TargetOfName("Report.EXE"), TTarget::tgWindows);
    EXPECT_EQ(locker::TargetOfName("a.b/Report.Run"), TTarget::tgLinux);
    EXPECT_EQ(locker::TargetOfName("Report.exe.txt"), std::nullopt);
    EXPECT_EQ(locker::TargetOfName(".exe/Report"), std::nullopt);
}

TEST_F(LockRunTest, SaveDialogProposesTheNameAndTheSourceFolder) {
    ReadyPassphrases();
    // Loaded already, so that no load fills the emptied name box again.
    Form->LoadSourceForShot(Data);
    EXPECT_EQ(Form->Target(), locker::TTarget::tgLinux) << "this system at start";
    EXPECT_EQ(Form->lblExt.Text, ".run");
    const struct {
        locker::TTarget Target;
        const char* Ext;
        // Pairs of the text typed and the file name proposed. Blanks and an ending of either
        // system come off before the chosen one goes on: "Report.EXE" becomes "Report", then
        // "Report.run". If nothing is left, as with ".run", the name is "locked"; the ".2" of
        // "v1.2" is no such ending and stays.
        std::pair<std::string, std::string> Names[6];
    } Targets[] = {
        {locker::TTarget::tgLinux,
         ".run",
         {{"", "locked.run"},
          {"Report.EXE", "Report.run"},
          {"Report.Run", "Report.run"},
          {"  Photos-locked ", "Photos-locked.run"},
          {".run", "locked.run"},
          {"v1.2", "v1.2.run"}}},
        {locker::TTarget::tgWindows,
         ".exe",
         {{"", "locked.exe"},
          {"Report.EXE", "Report.exe"},
          {"Report.Run", "Report.exe"},
          {"  Photos-locked ", "Photos-locked.exe"},
          {".exe", "locked.exe"},
          {"v1.2", "v1.2.exe"}}},
    };
    for (const auto& T : Targets) {
        Form->SetTarget(T.Target);
        EXPECT_EQ(Form->lblExt.Text, T.Ext);
        for (const auto& [Typed, Proposed] : T.Names) {
            Form->edExeName.Text = Typed;
            // An empty optional stands for a cancelled dialog. Nothing is locked and the rows stay
            // validated, so the same form can be pressed again for the next name.
            Screen.SaveAnswers.push_back(std::nullopt);
            Form->EncryptClick(Form->btnEncrypt);
            ASSERT_FALSE(Screen.SaveAsked.empty());
            const locker::TFileDialogOptions& O = Screen.SaveAsked.back();
            EXPECT_EQ(O.FileName, Proposed) << Typed;
            // The folder that holds Data, not Data itself, where saving is refused.
            EXPECT_EQ(O.InitialDir, Dir.Path() + "/");
            EXPECT_EQ(O.Title, "Save the locked program as");
            EXPECT_EQ(O.Filter, std::string("Locked program (*") + T.Ext + ")|*" + T.Ext);
            // Skips the dot: ".run" gives "run".
            EXPECT_EQ(O.DefaultExt, T.Ext + 1);
            EXPECT_TRUE(O.OverwritePrompt);
            // The chooser asks before replacing the file of the name that will
            // be saved, not of the name typed.
            ASSERT_TRUE(O.FinalName);
            EXPECT_EQ(O.FinalName("/d/out.bin"), std::string("/d/out.bin") + T.Ext);
        }
    }
    EXPECT_TRUE(Screen.Messages.empty()) << "a cancelled dialog says nothing";
    EXPECT_TRUE(Screen.BusyCalls.empty());
    EXPECT_TRUE(TempEntries().empty());
    EXPECT_TRUE(Form->Locked(1) && Form->Locked(2));
}

// ---- Runs ------------------------------------------------------------------

TEST_F(LockRunTest, TemporaryStubIsTheBuiltStubByteForByte) {
    const std::unique_ptr<plat::TFileStream> Stub = locker::ExtractStubToTemp();
    EXPECT_EQ(FileText(Stub->Path()), FileText(QVEL_VELSTUB));
    EXPECT_TRUE(TempEntries().empty()) << "it has no name in the temporary folder";
    // The first stream is still open here, so two stubs exist side by side, as they would in two
    // runs at once.
    const std::unique_ptr<plat::TFileStream> Second = locker::ExtractStubToTemp();
    EXPECT_NE(Second->Path(), Stub->Path()) << "every run gets a file of its own";
}

// The status line shows the percentage, the speed and the time left once
// the data flows, as the terminal's progress line does.
TEST_F(LockRunTest, StatusShowsSpeedAndTimeLeftDuringALock) {
    // Four megabytes make the run pass over pending events often enough for a speed to be worked
    // out.
    WriteFile(Data + "/sub/noise.bin", qvel_test::Noise(4 * 1024 * 1024));
    ReadyPassphrases();
    // A tenth of a second between two passes, whatever the machine's pace.
    Screen.OnProcessMessages = [&] {
        // Takes over the recording from the hook of SetUp, which this one replaces.
        Seen.push_back(Snapshot());
        // The form measures time by the fixture's clock, so moving it on by 100 ms at each pass
        // gives a speed and a time left that do not depend on the real duration.
        Clock.Now += std::chrono::milliseconds(100);
    };
    Encrypt(Dir / "out/speed");
    // Matches a whole line such as "Locking... 42%, 8.0 MB/s, 3 s left"; the minutes are there
    // only when needed, as in "1 min 5 s left".
    const std::regex Status(R"(Locking\.\.\. \d+%, \d+\.\d MB/s, (\d+ min )?\d+ s left)");
    // One matching pass is enough, because the first passes still show the line about deriving
    // keys.
    const auto Shown = std::find_if(
        Seen.begin(), Seen.end(), [&](const TSeen& S) { return std::regex_match(S.Info, Status); });
    ASSERT_NE(Shown, Seen.end()) << Seen.back().Info;
    EXPECT_EQ(Form->lblInfo.Text, "Done: speed.run");
}

TEST_F(LockRunTest, KeyFileRunIntoASiblingFolderReportsAndResets) {
    // Shares its first letters with the source folder, so a check that compared paths as plain
    // text would wrongly refuse it.
    fs::create_directory(Dir / "Data2");
    // Row 1 holds text that was never validated and row 2 is validated. A key file run uses
    // neither, yet both must be empty afterwards.
    Form->edPass1.Text = "left in the first box";
    Validate(2, Pass2);
    ReadyKeyFile();
    Encrypt(Dir / "Data2/out.bin");

    const std::string Out = Dir / "Data2/out.bin.run";
    ASSERT_TRUE(fs::exists(Out)) << "Data2 merely starts like Data";
    EXPECT_EQ(Screen.Messages,
              std::vector<TShownMsg>{
                  Info("Locked program saved to:\n" + Out + "\n\nLocked with key file:\n" +
                       Dir / "keys/data.qkey" +
                       "\n\nKeep the key file somewhere else (another drive, another person). "
                       "Anyone holding both the program and the key file can open it.")});
    EXPECT_EQ(Form->lblInfo.Text, "Done: out.bin.run");
    EXPECT_EQ(Form->pbMain.Max, 1000);
    EXPECT_EQ(Form->pbMain.Position, 1000);
    EXPECT_TRUE(Form->edPass1.Text.empty());
    EXPECT_TRUE(Form->edPass2.Text.empty());
    EXPECT_FALSE(Form->Locked(2));
    EXPECT_EQ(Form->btnLock2.Text, "Lock 2");
    EXPECT_EQ(Form->KeyPath(), Dir / "keys/data.qkey") << "options stay";
    EXPECT_TRUE(Form->chkKeyFile.Checked);
    // The autorun box was not ticked, so no such file may appear.
    EXPECT_FALSE(fs::exists(Dir / "Data2/autorun.inf"));

    // During the run: disabled, the status and the temporary stub in place.
    ASSERT_FALSE(Seen.empty());
    // The first pass comes before any data has flowed, so the bar is still at 0 but already has
    // its full scale.
    EXPECT_EQ(Seen.front().Info, "Locking... (deriving keys, this takes a moment)");
    EXPECT_EQ(Seen.front().Position, 0);
    EXPECT_EQ(Seen.front().Max, 1000);
    int Last = 0;
    // The window is disabled at each recorded pass and the bar never moves back.
    for (const TSeen& S : Seen) {
        EXPECT_FALSE(S.Enabled);
        EXPECT_GE(S.Position, Last);
        Last = S.Position;
    }
    EXPECT_TRUE(Seen.back().Temp.empty()) << "the temporary stub has no name";
    // Busy goes on once and off once; a missing false would leave the screen busy after the run.
    EXPECT_EQ(Screen.BusyCalls, (std::vector<bool>{true, false}));
    EXPECT_TRUE(Form->Enabled);
    EXPECT_TRUE(TempEntries().empty());
}

// The stub's copy is a file in memory that only this process can reach, and
// only its owner could open.
TEST_F(LockRunTest, TemporaryStubIsPrivateWhileItExists) {
    ReadyKeyFile();
    int Found = 0;
    mode_t Mode = 0;
    Screen.OnProcessMessages = [&] {
        EXPECT_TRUE(TempEntries().empty());
        // The copy has no path to look up, so it is found among this process's open descriptors,
        // whose links name the files behind them.
        for (const auto& E : fs::directory_iterator("/proc/self/fd")) {
            // Taking the error code keeps a descriptor that cannot be read from throwing: the path
            // then comes back empty and does not match.
            std::error_code Ec;
            if (fs::read_symlink(E.path(), Ec).string().starts_with("/memfd:velstub")) {
                struct stat St {};
                // stat follows the link, so the mode is that of the file in memory and not of the
                // entry in /proc.
                ASSERT_EQ(stat(E.path().c_str(), &St), 0);
                Mode = St.st_mode & 0777;
                ++Found;
            }
        }
    };
    Encrypt(Dir / "out/x.run");
    // Without a find Mode would still be 0 and the next check would pass for nothing.
    EXPECT_GT(Found, 0);
    EXPECT_EQ(Mode & 0077, 0u) << "only its owner may read or change it";
    EXPECT_TRUE(fs::exists(Dir / "out/x.run"));
}

TEST_F(LockRunTest, AutorunIsWrittenWithTheNameBoxLabel) {
    if (!HasWindowsStub()) {
        GTEST_SKIP() << "built without the Windows stub";
    }
    ReadyKeyFile();
    Form->SetTarget(locker::TTarget::tgWindows);
    Form->chkIni.Checked = true;
    // "€" and "é" exist in Windows-1252, "日" does not.
    Form->edExeName.Text = "Caf\xC3\xA9 \xE2\x82\xAC \xE6\x97\xA5";
    Encrypt(Dir / "out/Other name.exe");

    ASSERT_EQ(Screen.Messages.size(), 1u);
    EXPECT_TRUE(Screen.Messages[0].Text.ends_with(
        "\n\nautorun.inf written. Note: current Windows versions do not auto-run programs from "
        "USB drives; it only sets the drive's icon and label."))
        << Screen.Messages[0].Text;
    // The program and icon lines carry the name it was saved under, the label the text of the name
    // box. In the label, the bytes C3 A9 become E9, E2 82 AC become 80, and the last character,
    // which has no Windows-1252 form, becomes a question mark.
    EXPECT_EQ(FileText(Dir / "out/autorun.inf"), "[AutoRun]\r\nopen=Other name.exe\r\n"
                                                 "icon=Other name.exe\r\n"
                                                 "label=Caf\xE9 \x80 ?\r\n");
}

TEST_F(LockRunTest, ExistingAutorunIsLeftAlone) {
    if (!HasWindowsStub()) {
        GTEST_SKIP() << "built without the Windows stub";
    }
    ReadyKeyFile();
    Form->SetTarget(locker::TTarget::tgWindows);
    Form->chkIni.Checked = true;
    // The lone FF at the end is not valid UTF-8, so even reading the file as text and writing it
    // back could show as a difference.
    const std::string Before = "[AutoRun]\r\nopen=mine.exe\r\n\xFF";
    WriteFile(Dir / "out/autorun.inf", Before);
    Encrypt(Dir / "out/x.exe");
    ASSERT_EQ(Screen.Messages.size(), 1u);
    EXPECT_EQ(Screen.Messages[0].Kind, locker::TMsgKind::mkInformation);
    EXPECT_TRUE(Screen.Messages[0].Text.ends_with(
        "\n\nAn autorun.inf already exists in that folder, so it was left alone."));
    EXPECT_EQ(FileText(Dir / "out/autorun.inf"), Before);
}

TEST_F(LockRunTest, ALinuxProgramGetsNoAutorun) {
    ReadyKeyFile();
    // The box is ticked, but the target is still Linux, so neither the file nor a word about it
    // may come.
    Form->chkIni.Checked = true;
    Encrypt(Dir / "out/x.run");
    ASSERT_EQ(Screen.Messages.size(), 1u);
    EXPECT_EQ(Screen.Messages[0].Kind, locker::TMsgKind::mkInformation);
    EXPECT_EQ(Screen.Messages[0].Text.find("autorun"), std::string::npos)
        << Screen.Messages[0].Text;
    EXPECT_FALSE(fs::exists(Dir / "out/autorun.inf"));
}

TEST_F(LockRunTest, FailedRunKeepsEveryInputAndLeavesNothingBehind) {
    Form->edPass1.Text = "kept text";
    Validate(2, Pass2);
    ReadyKeyFile();
    const std::string Key = Form->KeyPath();
    // The key file disappears once the run has started.
    bool Removed = false;
    // The first pass comes after the checks have accepted the key file and before the run has read
    // it, so the failure happens inside the run. Removed keeps the hook from trying again at later
    // passes.
    Screen.OnProcessMessages = [&] {
        if (!Removed) {
            Removed = fs::remove(Key);
        }
    };
    Encrypt(Dir / "out/x.run");

    ASSERT_TRUE(Removed);
    std::string Expected;
    // Gets the expected text from the loader itself, on the same missing file. If it did not
    // throw, Expected would stay empty and the comparison below would fail.
    try {
        vel::LoadKeyFile(Key);
    } catch (const std::exception& E) {
        Expected = E.what();
    }
    EXPECT_EQ(Screen.Messages, std::vector<TShownMsg>{Error(Expected)});
    EXPECT_EQ(Form->lblInfo.Text, "Failed.");
    EXPECT_EQ(Form->pbMain.Position, 0);
    // A failed run, unlike a finished one, clears nothing, so the user can try again without
    // typing the passphrases anew.
    EXPECT_EQ(Form->edPass1.Text, "kept text");
    EXPECT_EQ(Form->edPass2.Text, Pass2);
    EXPECT_TRUE(Form->Locked(2));
    EXPECT_FALSE(fs::exists(Dir / "out/x.run"));
    EXPECT_TRUE(TempEntries().empty());
    EXPECT_EQ(Screen.BusyCalls, (std::vector<bool>{true, false}));
    EXPECT_TRUE(Form->Enabled);
}

TEST_F(LockRunTest, CloseDuringARunAsksWhetherToStop) {
    EXPECT_TRUE(Form->CloseQuery()) << "nothing runs: the window may close";
    EXPECT_TRUE(Screen.StopAsked.empty());
    // "No" comes first and finishes its lock, which clears the rows; "Yes" then starts from rows
    // validated again by ReadyPassphrases.
    for (const bool Yes : {false, true}) {
        SCOPED_TRACE(Yes ? "Yes stops" : "No goes on");
        Screen.Messages.clear();
        Screen.StopAsked.clear();
        Screen.StopAnswer = Yes;
        ReadyPassphrases();
        int Calls = 0;
        Screen.OnProcessMessages = [&] {
            // Asked at the first block; the second asks no more.
            if (++Calls == 2 || Calls == 3) {
                // CloseQuery is what the window calls when someone tries to close it. It refuses
                // during a run whatever the answer is; the answer only decides whether the run
                // goes on.
                EXPECT_FALSE(Form->CloseQuery()) << "the window stays open";
            }
        };
        // Each round has its own output, so the file of the finished lock cannot be taken for one
        // left by the stopped lock.
        const std::string Out = Dir / (Yes ? "out/stopped.run" : "out/done.run");
        Encrypt(Out);
        // The hook tries to close at passes 2 and 3. After a "No" the second try asks again, which
        // makes two questions; after a "Yes" the stop is settled and it stays at one.
        EXPECT_EQ(Screen.StopAsked.size(), Yes ? 1u : 2u);
        EXPECT_EQ(Screen.StopAsked.front(), "Stop locking?");
        EXPECT_TRUE(Form->Enabled);
        if (!Yes) {
            EXPECT_EQ(Form->lblInfo.Text, "Done: done.run");
            ExpectStubWithPayload(Out, true);
            continue;
        }
        EXPECT_EQ(Form->lblInfo.Text, "Stopped.");
        EXPECT_TRUE(Screen.Messages.empty()) << "a stop asked for is no error";
        EXPECT_EQ(Form->pbMain.Position, 0);
        EXPECT_FALSE(fs::exists(Out));
        EXPECT_TRUE(TempEntries().empty());
        // Nothing was given up: the rows stay validated for another try.
        EXPECT_TRUE(Form->Locked(1) && Form->Locked(2));
    }
}

TEST_F(LockRunTest, TildeInTheSourceMeansTheHomeFolder) {
    // Makes the test folder the home folder until the end of the test, so "~/Data" is the
    // fixture's Data.
    const TScopedEnv Home("HOME", Dir.Path());
    EXPECT_EQ(locker::CheckedSource("~/Data"), Data);
    EXPECT_EQ(locker::CheckedSource(" ~/Data/ "), Data);
    TypeSource("~/Data/");
    // Leaving the source box loads what was typed; the handler is called by hand here.
    Form->SourceExit(Form->edSource);
    EXPECT_EQ(Form->SourcePath(), Data);
}

TEST_F(LockRunTest, BuilderFailureIsReportedAndCleanedUp) {
    ReadyKeyFile();
    // The folder is missing but not inside Data, so the checks let the path through and the run
    // itself fails. That is why the message is an error and not a warning.
    Encrypt(Dir / "no such folder/x.run");
    ASSERT_EQ(Screen.Messages.size(), 1u);
    EXPECT_EQ(Screen.Messages[0].Kind, locker::TMsgKind::mkError);
    EXPECT_FALSE(Screen.Messages[0].Text.empty());
    EXPECT_EQ(Form->lblInfo.Text, "Failed.");
    EXPECT_TRUE(TempEntries().empty());
    // The run must not create the missing folder on the way to its failure.
    EXPECT_FALSE(fs::exists(Dir / "no such folder"));
}

TEST_F(LockRunTest, CipherBoxPicksTheSuite) {
    ReadyKeyFile();
    // Two locks in one form: after the first, the key file and the other options are still set, so
    // the second needs only another cipher and another output.
    for (const int Index : {1, 0}) {
        Form->cbAlgorithm.ItemIndex = Index;
        const std::string Out = Dir / ("out/c" + std::to_string(Index) + ".run");
        Encrypt(Out);
        const vel::TPayloadLocation At = vel::FindPayload(Out);
        ASSERT_TRUE(At.Found);
        plat::TFileStream In(Out, plat::TFileMode::fmOpenRead);
        // The payload begins with its header, so the choice can be read back there without opening
        // the lock.
        In.SetPosition(At.Offset);
        vel::TBytes Header(vel::HeaderLenV2);
        In.ReadBuffer(Header.data(), static_cast<int32_t>(Header.size()));
        const vel::THeader H = vel::DecodeHeader(Header);
        EXPECT_EQ(vel::CipherName(H.CipherIdx), Index == 1 ? "chacha20-poly1305" : "aes-256-gcm");
        EXPECT_EQ(H.Iterations, static_cast<uint32_t>(FormIterations));
        EXPECT_EQ(H.Mode, vel::lmKeyFile);
        // Masked, so that other flags in the header do not disturb the check.
        EXPECT_EQ(H.Flags & vel::FlagCompressed, vel::FlagCompressed);
    }
}

TEST_F(LockRunTest, EmptyFilesNeverMoveTheBarUntilTheEnd) {
    const std::string Empty = Dir / "Empty";
    WriteFile(Empty + "/a", "");
    WriteFile(Empty + "/b/c", "");
    TypeSource(Empty);
    MakeKeyFile(Dir / "keys/e.qkey");
    Encrypt(Dir / "out/e.run");
    ASSERT_TRUE(fs::exists(Dir / "out/e.run"));
    // Progress counts bytes, and here the total is 0. The bar must stay at 0 instead of being
    // worked out from a share of nothing, and jumps to 1000 when the run is done.
    for (const TSeen& S : Seen) {
        EXPECT_EQ(S.Position, 0);
    }
    EXPECT_EQ(Form->pbMain.Position, 1000);
}

// ---- Whole locks -------------------------------------------------------------

TEST_F(LockRunTest, PassphraseLockOpensToTheSameTree) {
    ReadyPassphrases();
    Form->edExeName.Text = "Data-locked";
    Encrypt(Dir / "out/Data-locked.run");
    const std::string Out = Dir / "out/Data-locked.run";
    // The message ends after the path: the advice about the key file belongs to key file mode
    // only.
    ASSERT_EQ(Screen.Messages, std::vector<TShownMsg>{Info("Locked program saved to:\n" + Out)});
    ExpectStubWithPayload(Out, true);

    // Opens the program with the extraction code directly, without starting it, and with the
    // passphrases in the order of the rows.
    vel::ExtractPayload(Out, Dir / "opened", vel::KeysFromPassphrases(Pass1, Pass2), false, {});
    EXPECT_EQ(TextTree(Dir / "opened/Data"), TextTree(Data));
    EXPECT_TRUE(TempEntries().empty());
}

// Three people, two needed: the names go into the program, and any two of
// the three open it.
TEST_F(LockRunTest, ThreePeopleLockOpensWithAnyTwo) {
    TypeSource(Data);
    Form->SetPeople(3, 2);
    const std::vector<std::string> Names = {"Alice", "Bob", "Carol"};
    const std::vector<std::string> Words = {"alice's words", "bob's own words", "carol's words"};
    // Rows count from 1 and the two lists from 0: row 1 is "Alice" with the first words.
    for (size_t Row = 1; Row <= 3; ++Row) {
        Form->SetPersonName(Row, Names[Row - 1]);
        Validate(static_cast<int>(Row), Words[Row - 1]);
    }
    const std::string Out = Dir / "out/three.run";
    Encrypt(Out);
    ASSERT_EQ(Screen.Messages, std::vector<TShownMsg>{Info("Locked program saved to:\n" + Out)});
    for (size_t Row = 1; Row <= 3; ++Row) {
        EXPECT_FALSE(Form->Locked(static_cast<int>(Row)));
        EXPECT_TRUE(Form->PassEdit(static_cast<int>(Row)).Text.empty());
        EXPECT_EQ(Form->PersonName(Row), Names[Row - 1]) << "names stay for the next lock";
    }
    const int Pairs[][2] = {{0, 1}, {0, 2}, {1, 2}};
    for (const auto& Pair : Pairs) {
        // One place for each person, in the order of the rows. For the pair {0, 2} the middle
        // place stays empty, which stands for the person who is not there.
        std::vector<std::string_view> Entered(3);
        Entered[static_cast<size_t>(Pair[0])] = Words[static_cast<size_t>(Pair[0])];
        Entered[static_cast<size_t>(Pair[1])] = Words[static_cast<size_t>(Pair[1])];
        // A folder for each pair, such as "opened-02", so that no comparison can be satisfied by
        // the files of an earlier extraction.
        const std::string To =
            Dir / ("opened-" + std::to_string(Pair[0]) + std::to_string(Pair[1]));
        vel::ExtractPayload(Out, To, vel::KeysFromPeople(Entered), false, {});
        EXPECT_EQ(TextTree(To + "/Data"), TextTree(Data));
    }
    EXPECT_TRUE(TempEntries().empty());
}

TEST_F(LockRunTest, KeyFileLockWithIconOpensToTheSameTree) {
    ReadyKeyFile();
    // Queued before IconClick, whose open dialog takes it.
    Screen.OpenAnswers.push_back(Ico);
    Form->IconClick(Form->btnIcon);
    ASSERT_EQ(Form->IconFile(), Ico);
    Encrypt(Dir / "out/with-icon.run");
    const std::string Out = Dir / "out/with-icon.run";
    ASSERT_EQ(Screen.Messages.size(), 1u);
    ASSERT_EQ(Screen.Messages[0].Kind, locker::TMsgKind::mkInformation) << Screen.Messages[0].Text;
    // The chosen icon changes the bytes of the stub, so only the layout after it is checked.
    ExpectStubWithPayload(Out, false);

    // The chosen icon's images are the locked program's icon resources.
    const vel::TIconFile Icon = vel::LoadIconFile(Ico);
    ASSERT_TRUE(Icon.Ok);
    std::vector<std::vector<uint8_t>> Images;
    bool Group = false;
    for (const plat::TResource& R : plat::ReadResources(Out)) {
        if (R.Type == plat::RT_ICON) {
            Images.push_back(R.Data);
        }
        Group = Group || (R.Type == plat::RT_GROUP_ICON && R.Name.Name == "MAINICON");
    }
    EXPECT_TRUE(Group);
    // Equal counts mean that no image of the stub's own icon is left beside the new ones. The
    // check also has to stop the test before the loop uses one index for both lists.
    ASSERT_EQ(Images.size(), Icon.Entries.size());
    for (size_t I = 0; I < Images.size(); ++I) {
        // An entry with ImageOffset 22 and BytesInRes 100 stands for the bytes 22 to 121 of the
        // icon file. The comparison takes both ends of both ranges, so a different length fails
        // too.
        const auto From = Icon.Bytes.begin() + Icon.Entries[I].ImageOffset;
        EXPECT_TRUE(
            std::equal(Images[I].begin(), Images[I].end(), From, From + Icon.Entries[I].BytesInRes))
            << "image " << I;
    }

    vel::ExtractPayload(Out, Dir / "opened",
                        vel::KeysFromKeyFile(vel::LoadKeyFile(Dir / "keys/data.qkey")), false, {});
    EXPECT_EQ(TextTree(Dir / "opened/Data"), TextTree(Data));
}

// The Linux locker's window makes a Windows program: a PE file, named ".exe",
// whose payload and icon outside readers (the independent seal reader,
// wrestool) read back, without an image of the stub's own icon.
TEST_F(LockRunTest, WindowsProgramOfTheWindowIsAPeFileWithTheChosenIcon) {
    if (!HasWindowsStub()) {
        GTEST_SKIP() << "built without the Windows stub";
    }
    const sfxtest::TScratch T;
    const std::string Three = T / "three.ico";
    // The helper has to write the icon file before IconClick picks it below; if it fails, its
    // error output is shown.
    const sfxtest::TRun Subset = sfxtest::RunProgram(
        {sfxtest::Python(), QVEL_WINDOWS_PROGRAM, "subset", Ico, "3", Three}, T);
    ASSERT_EQ(Subset.Exit, 0) << Subset.Err;
    ReadyPassphrases();
    Screen.OpenAnswers.push_back(Three);
    Form->IconClick(Form->btnIcon);
    Form->SetTarget(locker::TTarget::tgWindows);
    Form->chkIni.Checked = true;
    // Given without an extension; the Windows target makes it Report.exe.
    Encrypt(Dir / "out/Report");
    ASSERT_EQ(Screen.Messages.size(), 1u) << Screen.Messages[0].Text;
    ASSERT_EQ(Screen.Messages[0].Kind, locker::TMsgKind::mkInformation) << Screen.Messages[0].Text;
    const std::string Out = Dir / "out/Report.exe";
    // The name box was never typed in. Loading the source "Data" filled it with "Data-locked", and
    // that became the label.
    EXPECT_EQ(FileText(Dir / "out/autorun.inf"),
              "[AutoRun]\r\nopen=Report.exe\r\nicon=Report.exe\r\nlabel=Data-locked\r\n");

    const sfxtest::TRun Check = sfxtest::RunProgram(
        {sfxtest::Python(), QVEL_WINDOWS_PROGRAM, "check", Out, Three, Pass1, Pass2, Data}, T);
    EXPECT_EQ(Check.Exit, 0) << Check.Out << Check.Err;
    // The exit status alone would not show that all three checks were run, so the count is read as
    // well.
    EXPECT_NE(Check.Out.find("3 passed, 0 failed"), std::string::npos) << Check.Out;
    // Its payload is the one the stubs of both systems read.
    vel::ExtractPayload(Out, Dir / "opened", vel::KeysFromPassphrases(Pass1, Pass2), false, {});
    EXPECT_EQ(TextTree(Dir / "opened/Data"), TextTree(Data));
}

// The system chosen in the window is the one the run makes the program for:
// Windows a PE file beside its autorun.inf, Linux an ELF file without one,
// the tick of the box notwithstanding.
TEST_F(LockRunTest, TheChosenSystemIsTheLockedProgramsSystem) {
    if (!HasWindowsStub()) {
        GTEST_SKIP() << "built without the Windows stub";
    }
    const struct {
        // The index in the system box: 1 is Windows, 0 is Linux.
        int Choice;
        const char* Folder;
        const char* Saved;
        // The first bytes of the file. The ELF one is written as two literals because in one piece
        // the E would be read as a further digit of the \x7F escape.
        const char* Magic;
        bool Autorun;
    } Cases[] = {
        {1, "win", "Report.exe", "MZ", true},
        {0, "linux", "Report.run",
         "\x7F"
         "ELF",
         false},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Saved);
        Screen.Messages.clear();
        // The finished lock of the round before has cleared the rows, so they are validated again.
        ReadyPassphrases();
        const std::string Folder = Dir / (std::string("out/") + C.Folder);
        fs::create_directories(Folder);
        Form->chkIni.Checked = true;
        Form->cbTarget.ItemIndex = C.Choice;
        // Setting ItemIndex does not tell the form; the click event does, and the form then takes
        // over the new target.
        Form->Dispatch(Form->cbTarget, ui::TEventKind::ekClick);
        Encrypt(Folder + "/Report");
        ASSERT_EQ(Screen.Messages.size(), 1u);
        ASSERT_EQ(Screen.Messages[0].Kind, locker::TMsgKind::mkInformation)
            << Screen.Messages[0].Text;
        const std::string Out = Folder + "/" + C.Saved;
        // Compares as many bytes as the magic has: two for "MZ", four for ELF.
        EXPECT_EQ(FileText(Out).substr(0, std::string_view(C.Magic).size()), C.Magic);
        EXPECT_EQ(fs::exists(Folder + "/autorun.inf"), C.Autorun);
        vel::ExtractPayload(Out, Folder + "/opened", vel::KeysFromPassphrases(Pass1, Pass2), false,
                            {});
        EXPECT_EQ(TextTree(Folder + "/opened/Data"), TextTree(Data));
    }
}

} // namespace

namespace {

locker::TLockRequest AloneRequest(const std::string& Source, const std::string& Output) {
    return LockRequest(Source, Output, "alone", Pass1, Pass2);
}

// The run on its own, as a terminal front end drives it.
TEST_F(LockRunTest, RunWithoutAWindowReportsAndStopsOnRequest) {
    locker::TLockRequest Request = AloneRequest(Data, Dir / "out/alone.run");
    // autorun.inf is a Windows file: a Linux program gets none.
    Request.Autorun = true;
    int Steps = 0;
    locker::TLockEvents Events;
    // Stop is left unset for the first run, so nothing can end it early; it is set only for the
    // second.
    Events.Progress = [&Steps](int64_t, int64_t) { ++Steps; };
    const locker::TLockReport Report = locker::RunLock(Request, Events);
    EXPECT_EQ(Report.Output, Request.Output);
    EXPECT_FALSE(Report.AutorunWritten);
    // Neither the key file's advice nor a line about autorun.inf follows the path, though autorun
    // was asked for.
    EXPECT_EQ(Report.Message, "Locked program saved to:\n" + Request.Output);
    EXPECT_FALSE(fs::exists(Dir / "out/autorun.inf"));
    EXPECT_GT(Steps, 0);
    ExpectStubWithPayload(Request.Output, true);

    // A new name, because the program of the first run is still there and would make the check for
    // a missing file fail.
    Request.Output = Dir / "out/stopped.run";
    Request.Autorun = false;
    // Answers yes the first time it is asked. RunLock then throws instead of returning a report,
    // and takes away the unfinished output.
    Events.Stop = [] { return true; };
    EXPECT_THROW(locker::RunLock(Request, Events), vel::EVelStopped);
    EXPECT_FALSE(fs::exists(Request.Output));
    EXPECT_TRUE(TempEntries().empty());
}

// The run for the other system: the Windows stub the locker carries, byte for
// byte, then the payload; autorun.inf beside it.
TEST_F(LockRunTest, RunWithoutAWindowMakesAWindowsProgram) {
    if (!HasWindowsStub()) {
        GTEST_SKIP() << "built without the Windows stub";
    }
    locker::TLockRequest Request = AloneRequest(Data, Dir / "out/alone.exe");
    Request.Target = locker::TTarget::tgWindows;
    Request.Autorun = true;
    const locker::TLockReport Report = locker::RunLock(Request);
    EXPECT_TRUE(Report.AutorunWritten);
    EXPECT_TRUE(Report.Message.starts_with("Locked program saved to:\n" + Request.Output +
                                           "\n\nautorun.inf written."));
    // Holds a value here, since HasWindowsStub has looked up the same name at the start of the
    // test.
    const auto WinStub =
        plat::FindSelfResource(plat::RT_RCDATA, plat::TResName::Named("VELSTUB_WIN"));
    const std::string Locked = FileText(Request.Output);
    ASSERT_GT(Locked.size(), WinStub->size());
    EXPECT_EQ(Locked.substr(0, WinStub->size()), std::string(WinStub->begin(), WinStub->end()));
    // The payload starts at the very byte where the carried stub ends.
    EXPECT_EQ(vel::FindPayload(Request.Output).Offset, static_cast<int64_t>(WinStub->size()));
    // The extraction runs on this system although the program is for Windows: the payload has the
    // same form in both.
    vel::ExtractPayload(Request.Output, Dir / "opened", vel::KeysFromPassphrases(Pass1, Pass2),
                        false, {});
    EXPECT_EQ(TextTree(Dir / "opened/Data"), TextTree(Data));
    EXPECT_TRUE(TempEntries().empty());
}

// Each check's message, as the window and the terminal show it.
TEST_F(LockRunTest, ChecksRaiseTheirMessages) {
    // The checks are called without a form or a screen. Each one reports its fault by throwing
    // ELockCheck, and the texts are spelled out here to hold their wording.
    const struct {
        const char* Name;
        std::function<void()> Check;
        std::string Message;
    } Cases[] = {
        {"no source", [] { locker::CheckedSource("  "); },
         "Choose the file or folder to lock first."},
        {"no key file", [] { locker::CheckKeyFileMade(""); },
         "Press Generate first to create the key file."},
        {"key file gone", [this] { locker::CheckKeyFileMade(Dir / "none.qkey"); },
         "No such file: " + Dir / "none.qkey"},
        {"key file a folder", [this] { locker::CheckKeyFileMade(Dir.Path()); },
         "That is a folder, not a keyfile: " + Dir.Path()},
        {"key file a device", [] { locker::CheckKeyFileMade("/dev/null"); },
         "That is a device, not a keyfile: /dev/null"},
        {"bad name", [] { locker::CheckedProgramName("a:b"); },
         "That name has characters such as : ? or |, which Windows could not hold, and the "
         "locked program may be opened there."},
        {"inside",
         [this] { locker::CheckedOutputPath(Data, Data + "/x", locker::TTarget::tgWindows); },
         "The locked program cannot be saved inside the folder it is locking. Pick another "
         "place."},
    };
    for (const auto& Case : Cases) {
        try {
            Case.Check();
            // Reached only when the check let the bad value through. An exception of another type
            // is not caught below and fails the test as well.
            ADD_FAILURE() << Case.Name << " passed";
        } catch (const locker::ELockCheck& E) {
            EXPECT_EQ(E.what(), Case.Message) << Case.Name;
        }
    }
    // The checks return the cleaned value and callers go on with that: here the blanks and the
    // slash at the end are gone.
    EXPECT_EQ(locker::CheckedSource(" " + Data + "/ "), Data);
    // Trimmed first, then freed of its ending in any case of letters: " report.RUN " gives
    // "report".
    EXPECT_EQ(locker::CheckedProgramName(" report.RUN "), "report");
    EXPECT_EQ(locker::CheckedProgramName(""), "locked");
    // The path comes back in its plain form and with the target's extension: "out/./x" becomes
    // "out/x.run" for Linux and "out/x" becomes "out/x.exe" for Windows.
    EXPECT_EQ(locker::CheckedOutputPath(Data, Dir / "out/./x", locker::TTarget::tgLinux),
              Dir / "out/x.run");
    EXPECT_EQ(locker::CheckedOutputPath(Data, Dir / "out/x", locker::TTarget::tgWindows),
              Dir / "out/x.exe");
}

} // namespace
