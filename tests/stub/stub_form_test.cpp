// The unlock window's rules without a display: start-up layouts, the
// two-person unlock states and every outcome of Extract, over real locked
// programs opened by the real ExtractPayload.
#include "sfx/vel_build.h"
#include "sfx/vel_sfx.h"
#include "stub/stub_form.h"
#include "stub/stub_own_file.h"
#include "tests/stub/fake_stub_screen.h"
#include "tests/support/file_contents.h"
#include "tests/support/file_times.h"
#include "tests/support/noise.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using qvel_test::FileText;
using qvel_test::TextTree;
using stub::TControl;
using stub::TStubForm;

// Every program these tests build takes this count, the one the tests' locking tool passes as
// well. Each unlock repeats the key derivation this many times, so raising it slows nearly every
// test below.
constexpr int32_t Iterations = 100000;
// Which person holds which passphrase matters: the keys depend on the order, so the same two given
// in swapped places are refused as wrong. Several tests use that swap as their wrong input.
const std::string Pass1 = "north gate 1";
const std::string Pass2 = "south gate 2";

using TFakeScreen = qvel_test::TFakeStubScreen;

// Writes Bytes as the whole content, without newline translation. The stream is a temporary that
// dies at the end of the statement, so the file is closed and complete before the next line reads
// it. A stream creates files but no folders, so the parent folder has to exist.
void WriteFile(const std::string& Path, const std::string& Bytes) {
    std::ofstream(Path, std::ios::binary) << Bytes;
}

// The locked programs every test opens, built once.
class StubForm : public ::testing::Test {
protected:
    // Source into Out, both in the shared folder, behind Stub.
    static void Lock(const std::string& Stub, const std::string& Source, const std::string& Out,
                     vel::TVelKeys Keys, const char* Cipher = "aes-256-gcm") {
        // Source and Out are joined to the shared folder but Stub is taken as a full path, which
        // is what lets one program below be built on /proc/self/exe. Keys comes by value and is
        // moved on, so a caller may pass a temporary or give its own up.
        vel::BuildLockedProgram({.StubPath = Stub,
                                 .Source = *Dir / Source,
                                 .OutputPath = *Dir / Out,
                                 .Cipher = Cipher,
                                 .Iterations = Iterations},
                                std::move(Keys));
    }
    // GoogleTest runs this before the suite's first test. The order matters inside: the stub and
    // the data folder come before the locks that read them, the keyfile before the lock that loads
    // it, and pass.exe before the copy that is damaged.
    static void SetUpTestSuite() {
        Dir = new qvel_test::TTempDir();
        const std::string Stub = *Dir / "stub.exe";
        WriteFile(Stub, "stand-in for the stub's own code");
        fs::create_directories(*Dir / "data/sub");
        WriteFile(*Dir / "data/a.txt", "hello");
        std::string Big(200 * 1024, '\0');
        for (size_t I = 0; I < Big.size(); ++I) {
            Big[I] = static_cast<char>((I * 2654435761U) >> 13);
        }
        WriteFile(*Dir / "data/sub/b.bin", Big);

        // The two-passphrase program most tests open. It is built with the default cipher, while
        // key.exe below names another one, so opening both covers two ciphers.
        Lock(Stub, "data", "pass.exe", vel::KeysFromPassphrases(Pass1, Pass2));
        // Two proper keyfiles with different keys. The second gets past loading and fails only
        // against the payload, which is another outcome than a file that is no keyfile.
        vel::CreateKeyFile(*Dir / "right.qkey");
        vel::CreateKeyFile(*Dir / "wrong.qkey");
        Lock(Stub, "data", "key.exe", vel::KeysFromKeyFile(vel::LoadKeyFile(*Dir / "right.qkey")),
             "chacha20-poly1305");
        // A script and a folder with times of their own.
        fs::create_directories(*Dir / "dated/docs");
        WriteFile(*Dir / "dated/run.sh", "#!/bin/sh\necho hi\n");
        WriteFile(*Dir / "dated/docs/note.txt", "note");
        fs::permissions(*Dir / "dated/run.sh", fs::perms::owner_exec, fs::perm_options::add);
        // Times are set once everything under the folder exists, because creating an entry moves
        // the modification time of the folder that holds it. The lock comes after, since it is
        // what records these times.
        qvel_test::SetMTime(*Dir / "dated/run.sh", RunTime);
        qvel_test::SetMTime(*Dir / "dated/docs/note.txt", NoteTime);
        qvel_test::SetMTime(*Dir / "dated/docs", DocsTime);
        qvel_test::SetMTime(*Dir / "dated", DatedTime);
        Lock(Stub, "dated", "dated.exe", vel::KeysFromPassphrases(Pass1, Pass2));
        // Cut short in the middle of its payload, as by a broken download; its
        // stub a real program (this one), whose headers say where it ends.
        Lock("/proc/self/exe", "data", "cut.exe", vel::KeysFromPassphrases(Pass1, Pass2));
        // Takes 102400 bytes off the end. The window must then call the file incomplete, with
        // vel::IncompleteText, and not take it for the empty stub.
        fs::resize_file(*Dir / "cut.exe", fs::file_size(*Dir / "cut.exe") - 100 * 1024);
        // Sixteen files, then a byte of the last chunk changed: the damage
        // is found once many files are whole.
        fs::create_directories(*Dir / "many");
        // Sixteen files of a little over 256 KiB, about 4 MiB together, so the payload spans many
        // chunks. The index in front of the noise makes the contents differ, so a file extracted
        // under another's name would be noticed.
        for (int I = 0; I < ManyFiles; ++I) {
            WriteFile(ManyName(I), std::to_string(I) + qvel_test::Noise(256 * 1024));
        }
        Lock(Stub, "many", "late.exe", vel::KeysFromPassphrases(Pass1, Pass2));
        {
            // The braces end the stream's life here, which flushes the changed byte, and leave the
            // name F free for the stream further down.
            const vel::TPayloadLocation Late = vel::FindPayload(*Dir / "late.exe");
            std::fstream F(*Dir / "late.exe", std::ios::in | std::ios::out | std::ios::binary);
            // A hundred bytes before the payload's end, counted from the start of the program
            // file, because Offset is a position in the file and Len the payload's length.
            F.seekg(Late.Offset + Late.Len - 100);
            const char Was = static_cast<char>(F.get());
            // Reading moved the position one byte on, so it is set back to overwrite the same
            // byte. A file stream also needs a seek between a read and a write.
            F.seekp(Late.Offset + Late.Len - 100);
            // Flipping one bit guarantees a different byte whatever was there, for example 0x41
            // becomes 0x61. Writing a fixed value could happen to match the old byte and damage
            // nothing.
            F.put(static_cast<char>(Was ^ 0x20));
        }
        // Passphrases and names are matched by position: the first passphrase belongs to Alice,
        // the third to the last name. Any two of the three open the file. The last name holds a
        // two-byte UTF-8 letter, so names beyond ASCII are covered too.
        vel::TVelKeys People = vel::KeysFromPeople({"alice pass 1", "bob pass 2", "zoe pass 3"});
        People.Needed = 2;
        People.Names = {"Alice", "Bob", "Zo\xC3\xAB"};
        Lock(Stub, "data", "people.exe", std::move(People));
        // The same payload with mode byte 2 (the header's sixth byte).
        fs::copy_file(*Dir / "pass.exe", *Dir / "damaged.exe");
        const vel::TPayloadLocation At = vel::FindPayload(*Dir / "damaged.exe");
        // This stream lives until the function returns, which is when the changed byte is surely
        // in the file. No test has started by then, but code added below in this function could
        // not yet count on it.
        std::fstream F(*Dir / "damaged.exe", std::ios::in | std::ios::out | std::ios::binary);
        // Offsets count from zero, so 5 is the sixth byte. The rest of the header stays as it was,
        // so the start-up message names the mode and nothing else.
        F.seekp(At.Offset + 5);
        F.put('\x02');
    }
    // Runs after the suite's last test. The pointer is reset so that it does not dangle.
    static void TearDownTestSuite() {
        delete Dir;
        Dir = nullptr;
    }

    // One folder for the whole suite, owned through this pointer from set-up to tear-down. Tests
    // may add files under new names, as some do, but must not change or delete the programs built
    // here, since other tests open them in any order.
    static qvel_test::TTempDir* Dir;
    static constexpr int ManyFiles = 16;
    // Adding 100 keeps the numbers three digits wide, f100 to f115, so sorting by name equals
    // sorting by index. With plain numbers f10 would come before f2, and counting whole files
    // upwards from index 0 would stop too early. The result is a full path, not a bare name.
    static std::string ManyName(int I) { return *Dir / ("many/f" + std::to_string(100 + I)); }
    // Whole seconds, which every file system holds.
    static constexpr int64_t RunTime = 1262304000LL * 1000000000;   // 2010
    // Nanoseconds since 1970: 946684800 seconds times 1000000000 is about 9.5e17, which fits in 64
    // bits. The four times differ, so a time given to the wrong entry shows up, and all lie in the
    // past, so an entry left with the time of extraction does too.
    static constexpr int64_t NoteTime = 946684800LL * 1000000000;   // 2000
    static constexpr int64_t DocsTime = 978307200LL * 1000000000;   // 2001
    static constexpr int64_t DatedTime = 1009843200LL * 1000000000; // 2002
};
// Null until set-up runs, so nothing may use the folder from a static initialiser.
qvel_test::TTempDir* StubForm::Dir = nullptr;

// Shortens the lookup by name. Find throws std::out_of_range for an unknown name, so a misspelt
// one fails the test at once. The reference points into the form, so it shows later changes but
// must not outlive the form.
const TControl& C(const TStubForm& Form, const char* Name) {
    return Form.Find(Name);
}

// Reports Text as the edit's whole new content, as a toolkit would after typing, so it replaces
// what was there and does not append. The form decides whether to accept it: an edit already
// unlocked keeps its old text.
void Type(TStubForm& Form, const char* Edit, const std::string& Text) {
    Form.EditChanged(Form.Find(Edit), Text);
}

// Clicks through the form's own entry point. The handler runs to its end before this returns, a
// whole extraction included, so callers can check the results on the next line.
void Press(TStubForm& Form, const char* Button) {
    Form.Click(Form.Find(Button));
}

// A set, so comparisons ignore tab order, which has its own test. Visible controls count even when
// disabled.
std::set<std::string> VisibleNames(const TStubForm& Form) {
    std::set<std::string> Out;
    for (const auto& Control : Form.Controls()) {
        if (Control->Visible) {
            Out.insert(Control->Name);
        }
    }
    return Out;
}

// Edits and buttons that can be used: visible and enabled.
std::set<std::string> UsableNames(const TStubForm& Form) {
    // Labels, the picture and the progress bar are left out whatever their state, as nobody can
    // type in or press them.
    std::set<std::string> Out;
    for (const auto& Control : Form.Controls()) {
        const bool Input = Control->Kind == ui::TControlKind::ckEdit ||
                           Control->Kind == ui::TControlKind::ckButton;
        if (Input && Control->Visible && Control->Enabled) {
            Out.insert(Control->Name);
        }
    }
    return Out;
}

TEST(SizeText, UnitsAndRounding) {
    // The unit is chosen before rounding: 1048575 bytes is one short of a megabyte, so it stays in
    // KB and 1023.999 rounds to 1024.0. Megabytes are the largest unit, so 5 × 1024³ bytes reads
    // 5120.0 MB. Negative counts stay plain bytes.
    const std::pair<int64_t, const char*> Cases[] = {
        {-5, "-5 bytes"}, {0, "0 bytes"},         {1023, "1023 bytes"}, {1024, "1.0 KB"},
        {1536, "1.5 KB"}, {1048575, "1024.0 KB"}, {1048576, "1.0 MB"},  {5368709120, "5120.0 MB"},
    };
    for (const auto& [Count, Text] : Cases) {
        EXPECT_EQ(stub::SizeText(Count), Text) << Count;
    }
}

TEST_F(StubForm, ControlsInTabOrderAtTheirDesignedBounds) {
    // The empty stub has no payload, so no mode has moved the rows yet and the designed positions
    // can be read, those of hidden controls included.
    TFakeScreen Screen(*Dir / "stub.exe");
    const TStubForm Form(Screen);
    const std::pair<const char*, ui::TBounds> Expected[] = {
        {"FLblTitle", {20, 14, 370, 24}},
        {"FLblInfo", {20, 42, 370, 34}},
        {"FPic", {405, 6, 80, 80}},
        {"FLblP1", {20, 86, 460, 17}},
        {"FEdP1", {20, 106, 370, 25}},
        {"FBtnUnlock1", {400, 105, 80, 27}},
        {"FLblP2", {20, 140, 460, 17}},
        {"FEdP2", {20, 160, 370, 25}},
        {"FBtnUnlock2", {400, 159, 80, 27}},
        {"FBtnBrowseKey", {400, 105, 80, 27}},
        {"FOk1", {400, 110, 80, 17}},
        {"FOk2", {400, 164, 80, 17}},
        {"FLblDest", {20, 202, 460, 17}},
        {"FEdDest", {20, 222, 370, 25}},
        {"FBtnBrowseDest", {400, 221, 80, 27}},
        {"FBtnExtract", {20, 262, 120, 27}},
        {"FProgress", {150, 266, 330, 18}},
        {"FStatus", {20, 296, 460, 17}},
    };
    // Stops the test on a different count, because the loop below indexes both lists by the same
    // number.
    ASSERT_EQ(Form.Controls().size(), std::size(Expected));
    for (size_t I = 0; I < std::size(Expected); ++I) {
        EXPECT_EQ(Form.Controls()[I]->Name, Expected[I].first);
        EXPECT_EQ(Form.Controls()[I]->Bounds, Expected[I].second) << Expected[I].first;
    }
    EXPECT_EQ(Form.Caption(), "Quorvel - secure file");
    // Compares addresses: the default button must be that very control, not one with equal
    // properties.
    EXPECT_EQ(&Form.DefaultButton(), &C(Form, "FBtnExtract"));
    EXPECT_TRUE(C(Form, "FLblTitle").FontBold);
    EXPECT_EQ(C(Form, "FLblTitle").FontHeight, 16); // 12 points
    for (const char* Mark : {"FOk1", "FOk2"}) {
        const TControl& Ok = C(Form, Mark);
        EXPECT_EQ(Ok.Text, "Accepted \u2713");
        EXPECT_TRUE(Ok.FontBold && Ok.Alignment == ui::TAlignment::taCenter && !Ok.WordWrap);
        EXPECT_EQ(Ok.Tone, ui::TTextTone::ttSuccess);
    }
    EXPECT_EQ(C(Form, "FProgress").Max, 100);
}

// What the window must show right after it is built for one program file, before anybody touches
// it.
struct TLayoutCase {
    const char* Exe;
    const char* Title;
    const char* Info;
    std::set<std::string> Visible;
    // Also tells whether a payload must have been found: the folder box is usable exactly in the
    // rows where Found is expected to be true.
    std::set<std::string> Usable;
    int ClientHeight;
    std::string Status;
    bool StatusIsError;
};

TEST_F(StubForm, StartUpLayouts) {
    const std::set<std::string> Empty = {"FLblTitle", "FLblInfo", "FPic", "FBtnExtract", "FStatus"};
    // The table below keeps only a pointer to this text, so the string has to live as long as the
    // table.
    const std::string EmptyInfo = "There is nothing inside this file. It is only the empty "
                                  "shell that Quorvel builds locked files from.";
    // Read from the built file, because the payload's length depends on what the locker makes of
    // the data. Fixed text here would break with any change to the format.
    const std::string Size = stub::SizeText(vel::FindPayload(*Dir / "pass.exe").Len);
    // Only the stub itself is the empty stub: a file that fails says why, and
    // nothing else.
    const TLayoutCase Cases[] = {
        {"stub.exe", "Quorvel self-extracting stub", EmptyInfo.c_str(), Empty, {}, 330, "", false},
        {"damaged.exe", "This file is locked", "", Empty, {}, 330, "Damaged header (mode)", true},
        {"cut.exe", "This file is locked", "", Empty, {}, 330, vel::IncompleteText, true},
        {"missing.exe", "This file is locked", "", Empty, {}, 330, "", true},
        {"pass.exe",
         "This file is locked",
         "Two people are needed to open it. Each person types their own passphrase and "
         "presses Unlock.",
         {"FLblTitle", "FLblInfo", "FPic", "FEdP1", "FBtnUnlock1", "FEdP2", "FBtnUnlock2",
          "FLblDest", "FEdDest", "FBtnBrowseDest", "FBtnExtract", "FProgress", "FStatus"},
         {"FEdP1", "FBtnUnlock1", "FEdP2", "FBtnUnlock2", "FEdDest", "FBtnBrowseDest"},
         262,
         "Payload: " + Size + " encrypted.",
         false},
        {"key.exe",
         "This file is locked",
         "This file opens with a keyfile.",
         {"FLblTitle", "FLblInfo", "FPic", "FLblP1", "FEdP1", "FBtnBrowseKey", "FLblDest",
          "FEdDest", "FBtnBrowseDest", "FBtnExtract", "FProgress", "FStatus"},
         {"FEdP1", "FBtnBrowseKey", "FEdDest", "FBtnBrowseDest", "FBtnExtract"},
         258,
         "Payload: " + stub::SizeText(vel::FindPayload(*Dir / "key.exe").Len) + " encrypted.",
         false},
    };
    for (const TLayoutCase& Case : Cases) {
        SCOPED_TRACE(Case.Exe);
        // The screen comes before the form in every test, so it is destroyed after it. The form
        // goes on using the screen for choosers, questions and opening folders.
        TFakeScreen Screen(*Dir / Case.Exe);
        const TStubForm Form(Screen);
        EXPECT_EQ(C(Form, "FLblTitle").Text, Case.Title);
        EXPECT_EQ(C(Form, "FLblInfo").Text, Case.Info);
        EXPECT_EQ(VisibleNames(Form), Case.Visible);
        EXPECT_EQ(UsableNames(Form), Case.Usable);
        EXPECT_EQ(Form.ClientWidth(), 500);
        EXPECT_EQ(Form.ClientHeight(), Case.ClientHeight);
        // Made into a string first, because comparing two character pointers would compare
        // addresses and not the text.
        if (std::string(Case.Exe) == "missing.exe") {
            // The file's own error, whatever the system calls it.
            EXPECT_NE(C(Form, "FStatus").Text.Str().find("missing.exe"), std::string::npos);
        } else {
            EXPECT_EQ(C(Form, "FStatus").Text, Case.Status);
        }
        EXPECT_EQ(C(Form, "FStatus").Tone,
                  Case.StatusIsError ? ui::TTextTone::ttError : ui::TTextTone::ttNormal);
        EXPECT_EQ(Form.Found(), Case.Usable.count("FEdDest") == 1);
        if (!Form.Found()) {
            // A form without a payload must report zeros, also for the damaged and the cut file,
            // where something was recognised but cannot be opened.
            EXPECT_EQ(Form.PayloadOffset(), 0);
            EXPECT_EQ(Form.PayloadLen(), 0);
        }
        // The suggested folder is the one the program lies in, with a slash at the end. It is set
        // even when there is nothing to extract and even for the file that does not exist.
        EXPECT_EQ(C(Form, "FEdDest").Text, Dir->Path() + "/");
        // The picture is asked for once, at the size of its control, here at the normal scale.
        EXPECT_EQ(Screen.PictureSizes, (std::vector<std::pair<int, int>>{{80, 80}}));
    }
}

TEST_F(StubForm, PassphraseLayoutMasksAndMovesTheRows) {
    TFakeScreen Screen(*Dir / "pass.exe");
    const TStubForm Form(Screen);
    EXPECT_EQ(Form.Mode(), vel::lmPassphrases);
    EXPECT_TRUE(C(Form, "FEdP1").PasswordChar == '*' && C(Form, "FEdP2").PasswordChar == '*');
    // The row labels are hidden in this layout, so the hints inside the boxes are what tells the
    // two people apart.
    EXPECT_EQ(C(Form, "FEdP1").Hint, "First passphrase");
    EXPECT_EQ(C(Form, "FEdP2").Hint, "Second passphrase");
    EXPECT_EQ(C(Form, "FLblP1").Text, "First passphrase");
    // With the labels gone the rows close up: the first box moves from 106 to 84 and the second
    // stands 30 below it. Within a row the button starts one unit above the box and the accepted
    // mark four below its top. Hidden marks are placed too, ready to replace their buttons.
    const std::pair<const char*, int> Tops[] = {
        {"FEdP1", 84},           {"FBtnUnlock1", 83},  {"FOk1", 88},       {"FEdP2", 114},
        {"FBtnUnlock2", 113},    {"FOk2", 118},        {"FLblDest", 146},  {"FEdDest", 164},
        {"FBtnBrowseDest", 163}, {"FBtnExtract", 202}, {"FProgress", 206}, {"FStatus", 238},
    };
    for (const auto& [Name, Top] : Tops) {
        EXPECT_EQ(C(Form, Name).Bounds.Top, Top) << Name;
    }
}

TEST_F(StubForm, KeyFileLayoutShowsThePathInClear) {
    TFakeScreen Screen(*Dir / "key.exe");
    const TStubForm Form(Screen);
    EXPECT_EQ(Form.Mode(), vel::lmKeyFile);
    EXPECT_EQ(C(Form, "FEdP1").PasswordChar, 0);
    EXPECT_EQ(C(Form, "FEdP1").Hint, "");
    EXPECT_EQ(C(Form, "FLblP1").Text, "Keyfile");
    // The two buttons share one place, so a layout may show one or the other but not both.
    EXPECT_EQ(C(Form, "FBtnBrowseKey").Bounds, C(Form, "FBtnUnlock1").Bounds);
    // The first row stays where it was designed. There is no second one, so the folder row moves
    // up into its room: its label goes from 202 to 138 and its box from 222 to 158.
    const std::pair<const char*, int> Tops[] = {
        {"FLblP1", 86},       {"FEdP1", 106},     {"FBtnBrowseKey", 105},
        {"FLblDest", 138},    {"FEdDest", 158},   {"FBtnBrowseDest", 157},
        {"FBtnExtract", 197}, {"FProgress", 201}, {"FStatus", 233},
    };
    for (const auto& [Name, Top] : Tops) {
        EXPECT_EQ(C(Form, Name).Bounds.Top, Top) << Name;
    }
}

TEST_F(StubForm, ScaleFollowsTheScreen) {
    TFakeScreen Screen(*Dir / "pass.exe");
    // Set before the form is built, because the picture is already asked for at its scaled size
    // during construction.
    Screen.Dpi = 144;
    const TStubForm Form(Screen);
    EXPECT_EQ(Form.Scale(500), 750);
    EXPECT_EQ(Form.Scale(330), 495);
    EXPECT_EQ(Form.Scale(17), 26); // 25.5: halves go up
    // 144 dots per inch against the normal 96 is a factor of 1.5, so 83 becomes 124.5 and rounds
    // to 125.
    EXPECT_EQ(Form.Scale(83), 125);
    // Halves go away from zero on both sides, so a negative length is the mirror image of the
    // positive one: -25.5 becomes -26 and not -25.
    EXPECT_EQ(Form.Scale(-17), -26);
    EXPECT_EQ(Screen.PictureSizes, (std::vector<std::pair<int, int>>{{120, 120}}));
}

TEST_F(StubForm, PictureThatCannotBeShownIsOnlyHidden) {
    // Two ways to have no picture: no image data at all, and data that does not decode. Neither
    // may put an error in the status line, as the window works without it.
    for (const bool Missing : {true, false}) {
        TFakeScreen Screen(*Dir / "stub.exe");
        if (Missing) {
            Screen.Picture.reset();
        }
        Screen.PictureDecodes = false;
        const TStubForm Form(Screen);
        EXPECT_FALSE(C(Form, "FPic").Visible);
        EXPECT_EQ(C(Form, "FStatus").Text, "");
    }
}

// Who has already unlocked when the case begins. The number of the value appears in the failure
// trace.
enum class TStart { Neither, First, Second };

// One press of an Unlock button: the state before it, what is typed, and the two flags and the
// status expected after it.
struct TUnlockCase {
    TStart Start;
    const char* Button;
    std::string Text; // typed into that person's edit before pressing
    bool Entered1;
    bool Entered2;
    const char* Status;
    bool IsError;
};

TEST_F(StubForm, UnlockStateTable) {
    const char* Empty = "Type the passphrase first, then press its Unlock button.";
    const char* Both = "Both passphrases entered. Press Extract.";
    const char* FirstOnly = "First passphrase entered. Waiting for the second person.";
    const char* SecondOnly = "Second passphrase entered. Waiting for the first person.";
    // The case of three spaces is accepted on purpose: a passphrase is taken as typed, unlike the
    // folder, which is trimmed. The cases with an empty box after one person has unlocked check
    // that the refusal leaves that person's flag set.
    const TUnlockCase Cases[] = {
        {TStart::Neither, "FBtnUnlock1", "", false, false, Empty, true},
        {TStart::Neither, "FBtnUnlock2", "", false, false, Empty, true},
        {TStart::Neither, "FBtnUnlock1", Pass1, true, false, FirstOnly, false},
        {TStart::Neither, "FBtnUnlock2", Pass2, false, true, SecondOnly, false},
        {TStart::Neither, "FBtnUnlock1", "   ", true, false, FirstOnly, false},
        {TStart::First, "FBtnUnlock2", "", true, false, Empty, true},
        {TStart::First, "FBtnUnlock2", Pass2, true, true, Both, false},
        {TStart::Second, "FBtnUnlock1", "", false, true, Empty, true},
        {TStart::Second, "FBtnUnlock1", Pass1, true, true, Both, false},
    };
    for (const TUnlockCase& Case : Cases) {
        SCOPED_TRACE(std::string(Case.Button) + " '" + Case.Text + "' from state " +
                     std::to_string(static_cast<int>(Case.Start)));
        TFakeScreen Screen(*Dir / "pass.exe");
        TStubForm Form(Screen);
        if (Case.Start == TStart::First) {
            Type(Form, "FEdP1", Pass1);
            Press(Form, "FBtnUnlock1");
        } else if (Case.Start == TStart::Second) {
            Type(Form, "FEdP2", Pass2);
            Press(Form, "FBtnUnlock2");
        }
        // Kept to check below that each press changes the status line. Without it, a handler that
        // did nothing could pass where the expected text was already there.
        const std::string StatusBefore = C(Form, "FStatus").Text.Str();
        // The button's last character picks the edit of the same row, so FBtnUnlock1 goes with
        // FEdP1.
        Type(Form, std::string(Case.Button).back() == '1' ? "FEdP1" : "FEdP2", Case.Text);
        Press(Form, Case.Button);

        EXPECT_EQ(Form.Entered(1), Case.Entered1);
        EXPECT_EQ(Form.Entered(2), Case.Entered2);
        EXPECT_EQ(C(Form, "FStatus").Text, Case.Status);
        EXPECT_EQ(C(Form, "FStatus").Tone,
                  Case.IsError ? ui::TTextTone::ttError : ui::TTextTone::ttNormal);
        EXPECT_NE(C(Form, "FStatus").Text, StatusBefore);
        // What the window offers follows from the two flags alone.
        for (int Person : {1, 2}) {
            const bool In = Form.Entered(Person);
            const std::string N = std::to_string(Person);
            EXPECT_EQ(C(Form, ("FEdP" + N).c_str()).Enabled, !In) << Person;
            EXPECT_EQ(C(Form, ("FBtnUnlock" + N).c_str()).Visible, !In) << Person;
            EXPECT_EQ(C(Form, ("FOk" + N).c_str()).Visible, In) << Person;
        }
        EXPECT_EQ(C(Form, "FBtnExtract").Enabled, Form.Entered(1) && Form.Entered(2));
        // The folder can be chosen at any stage, before or after either person has unlocked.
        EXPECT_TRUE(C(Form, "FEdDest").Enabled && C(Form, "FBtnBrowseDest").Enabled);
        EXPECT_EQ(Screen.Opened.size(), 0U);
    }
}

TEST_F(StubForm, EnteredPassphraseCannotBeTakenBackOrChanged) {
    TFakeScreen Screen(*Dir / "pass.exe");
    TStubForm Form(Screen);
    Type(Form, "FEdP1", Pass1);
    Press(Form, "FBtnUnlock1");
    // Calls the form directly, as if the toolkit still reported typing in the disabled box. The
    // form itself has to drop it, or the accepted passphrase would change unseen.
    Type(Form, "FEdP1", "changed");
    Press(Form, "FBtnUnlock1"); // hidden now: the toolkit would never deliver it
    EXPECT_EQ(C(Form, "FEdP1").Text, Pass1);
    EXPECT_EQ(C(Form, "FStatus").Text, "First passphrase entered. Waiting for the second person.");
}

// Types both passphrases, presses both Unlock buttons and sets the folder.
void EnterBoth(TStubForm& Form, const std::string& First, const std::string& Second,
               const std::string& Dest) {
    // Each passphrase is typed before its button is pressed, since an empty box is refused and an
    // unlocked one ignores typing. The two flags must be clear beforehand, as at the start or
    // after a run that reset them. A pending focus request for the Extract button is left behind.
    Type(Form, "FEdP1", First);
    Press(Form, "FBtnUnlock1");
    Type(Form, "FEdP2", Second);
    Press(Form, "FBtnUnlock2");
    Type(Form, "FEdDest", Dest);
}

// Opened by the locker as data: its line about the program part under the
// explanation, everything below moved down by the same room, and the flows
// unchanged, here an extraction from the opened file.
TEST_F(StubForm, ProgramPartLineOfAnOpenerMovesTheRowsDown) {
    for (const bool Trusted : {true, false}) {
        SCOPED_TRACE(Trusted);
        qvel_test::TTempDir Out;
        TFakeScreen Screen(*Dir / "pass.exe");
        TStubForm Form(Screen);
        // A second form on the same screen without the line, so the positions below are compared
        // with real ones and not with numbers copied here.
        const TStubForm Plain(Screen);
        Form.ShowProgramPart("program: the opener's line", Trusted);
        const TControl& Line = C(Form, "FLblProgram");
        EXPECT_EQ(Line.Text, "program: the opener's line");
        // The line ends at 80 + 34 = 114 and the rows move by 40, so the first box, at 84 before,
        // now starts at 124 and stays clear of it.
        EXPECT_EQ(Line.Bounds, (ui::TBounds{20, 80, 460, 34}));
        EXPECT_TRUE(Line.Visible);
        // The flag decides the tone alone. Text, place and the extraction that follows are the
        // same for both values.
        EXPECT_EQ(Line.Tone, Trusted ? ui::TTextTone::ttNormal : ui::TTextTone::ttError);
        EXPECT_EQ(Form.ClientHeight(), Plain.ClientHeight() + 40);
        ASSERT_EQ(Form.Controls().size(), Plain.Controls().size() + 1);
        // Third in order, straight after the title and the explanation, so it also comes third
        // when the controls are read in sequence.
        EXPECT_EQ(Form.Controls()[2], &Line);
        for (size_t I = 0; I < Plain.Controls().size(); ++I) {
            const TControl& Was = *Plain.Controls()[I];
            const TControl& Now = C(Form, Was.Name.c_str());
            // Whatever started at 80 or lower down the window moves by 40, hidden controls
            // included, since they may be shown later. The title, the explanation and the picture
            // start above 80 and stay.
            EXPECT_EQ(Now.Bounds.Top, Was.Bounds.Top + (Was.Bounds.Top >= 80 ? 40 : 0)) << Was.Name;
        }
        EnterBoth(Form, Pass1, Pass2, Out / "x");
        Press(Form, "FBtnExtract");
        EXPECT_EQ(TextTree(Out / "x/data"), TextTree(*Dir / "data"));
        EXPECT_EQ(Line.Text, "program: the opener's line");
    }
    // No payload: nothing to say of a program part.
    TFakeScreen Screen(*Dir / "stub.exe");
    // The call must add no control here, so the lookup of its name throws.
    TStubForm Empty(Screen);
    Empty.ShowProgramPart("program: the opener's line", true);
    EXPECT_THROW(Empty.Find("FLblProgram"), std::out_of_range);
}

TEST_F(StubForm, ExtractSuccessWithPassphrases) {
    qvel_test::TTempDir Out;
    TFakeScreen Screen(*Dir / "pass.exe");
    TStubForm Form(Screen);
    std::vector<std::string> Seen;
    std::vector<int> Positions;
    bool AllInputsDisabled = true;
    // The form calls this during the run, whenever it lets the screen handle events, which is the
    // one chance to see the state in the middle of an extraction.
    Screen.OnProcess = [&] {
        Seen.push_back(C(Form, "FStatus").Text.Str());
        Positions.push_back(C(Form, "FProgress").Position);
        EXPECT_TRUE(Form.Busy());
        // Once false it stays false, so a single moment with a usable input anywhere in the run
        // fails the check at the end.
        AllInputsDisabled = AllInputsDisabled && UsableNames(Form).empty();
    };
    const std::string Dest = Out / "into here";
    // Spaces, tabs and newlines around the folder are trimmed but the space inside the name is
    // kept. The status, the opened folder and the files all have to use the trimmed path.
    EnterBoth(Form, Pass1, Pass2, " \t" + Dest + "  \n");
    Press(Form, "FBtnExtract");

    EXPECT_EQ(TextTree(Out / "into here/data"), TextTree(*Dir / "data"));
    EXPECT_EQ(C(Form, "FStatus").Text, "Done. Files extracted to " + Dest);
    EXPECT_EQ(C(Form, "FStatus").Tone, ui::TTextTone::ttNormal);
    EXPECT_EQ(Screen.Opened, std::vector<std::string>{Dest});
    EXPECT_EQ(C(Form, "FProgress").Position, 100);
    EXPECT_EQ(C(Form, "FEdP1").Text, "");
    EXPECT_EQ(C(Form, "FEdP2").Text, "");
    EXPECT_FALSE(Form.Entered(1) || Form.Entered(2) || Form.Busy());
    // Extract is missing because success cleared both flags. The two people must unlock again
    // before another run.
    EXPECT_EQ(UsableNames(Form),
              (std::set<std::string>{"FEdP1", "FBtnUnlock1", "FEdP2", "FBtnUnlock2", "FEdDest",
                                     "FBtnBrowseDest"}));
    // Exactly one switch to the busy cursor and one back. A missing last entry would mean the
    // window stayed busy.
    EXPECT_EQ(Screen.Cursor, (std::vector<bool>{true, false}));
    // "Unlocking..." first, then the running size after every block of data.
    ASSERT_GE(Seen.size(), 4U);
    EXPECT_EQ(Seen.front(), "Unlocking...");
    // The two files hold 5 + 204800 = 204805 bytes, shown as 200.0 KB. The size counts extracted
    // bytes, not the encrypted length.
    EXPECT_EQ(Seen.back(), "Extracting... " + stub::SizeText(5 + 200 * 1024));
    EXPECT_TRUE(AllInputsDisabled);
    // The bar starts empty and fills as the payload is read, never going back.
    EXPECT_EQ(Positions.front(), 0);
    EXPECT_TRUE(std::is_sorted(Positions.begin(), Positions.end()));
    EXPECT_GT(Positions.back(), 0);
    EXPECT_LE(Positions.back(), 100);
}

// Files back as they were: each file's and folder's time, and a script the
// owner may run.
TEST_F(StubForm, ExtractGivesBackTimesAndTheRunBit) {
    // Extracts straight into a folder that already exists, so the dated folder is the topmost
    // thing created.
    qvel_test::TTempDir Out;
    TFakeScreen Screen(*Dir / "dated.exe");
    TStubForm Form(Screen);
    EnterBoth(Form, Pass1, Pass2, Out.Path());
    Press(Form, "FBtnExtract");
    EXPECT_EQ(C(Form, "FStatus").Text, "Done. Files extracted to " + Out.Path());
    EXPECT_EQ(TextTree(Out / "dated"), TextTree(*Dir / "dated"));
    EXPECT_EQ(qvel_test::MTimeOf(Out / "dated/run.sh"), RunTime);
    EXPECT_EQ(qvel_test::MTimeOf(Out / "dated/docs/note.txt"), NoteTime);
    // Folder times are the delicate ones: writing a file into a folder moves its time, so they
    // come out right only if they are set after the folder's contents.
    EXPECT_EQ(qvel_test::MTimeOf(Out / "dated/docs"), DocsTime);
    EXPECT_EQ(qvel_test::MTimeOf(Out / "dated"), DatedTime);
    // Exactly read, write and run for the owner and nothing for anybody else. The note below gets
    // the same without the run bit, so only that bit follows the source.
    EXPECT_EQ(fs::status(Out / "dated/run.sh").permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(Out / "dated/docs/note.txt").permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(StubForm, BarShowsTheShareOfThePayloadRead) {
    // A payload of many blocks that do not compress: the bar passes through
    // its range, each step as far as the reading has come.
    qvel_test::TTempDir T;
    fs::create_directory(T / "data");
    // The shared data folder is too small to show the bar moving, so this test builds its own
    // program from 6 MiB of noise.
    const std::string Noise = qvel_test::Noise(6 * 1024 * 1024);
    WriteFile(T / "data/noise.bin", Noise);
    vel::BuildLockedProgram({.StubPath = *Dir / "stub.exe",
                             .Source = T / "data",
                             .OutputPath = T / "big.exe",
                             .Cipher = "aes-256-gcm",
                             .Iterations = Iterations},
                            vel::KeysFromPassphrases(Pass1, Pass2));
    TFakeScreen Screen(T / "big.exe");
    TStubForm Form(Screen);
    std::vector<int> Positions;
    Screen.OnProcess = [&] { Positions.push_back(C(Form, "FProgress").Position); };
    EnterBoth(Form, Pass1, Pass2, T / "out");
    Press(Form, "FBtnExtract");
    ASSERT_EQ(C(Form, "FStatus").Text, "Done. Files extracted to " + (T / "out"));
    ASSERT_GE(Positions.size(), 10U);
    EXPECT_TRUE(std::is_sorted(Positions.begin(), Positions.end()));
    // Counts stops strictly between 10 and 90, so a bar that goes from its start to its end
    // without showing the middle does not pass.
    const auto Between =
        std::count_if(Positions.begin(), Positions.end(), [](int P) { return P > 10 && P < 90; });
    EXPECT_GE(Between, 3) << "the bar jumps instead of moving";
    EXPECT_EQ(C(Form, "FProgress").Position, 100);
}

TEST_F(StubForm, EnterPressesItsRowsUnlockAndTheFocusMovesOn) {
    TFakeScreen Screen(*Dir / "pass.exe");
    TStubForm Form(Screen);
    EXPECT_EQ(Form.TakeFocusRequest(), nullptr) << "at start no box hides its hint";
    // Enter in an empty box: the row's own error, no move.
    Form.EditActivated(C(Form, "FEdP2"));
    EXPECT_EQ(C(Form, "FStatus").Text, "Type the passphrase first, then press its Unlock button.");
    EXPECT_EQ(Form.TakeFocusRequest(), nullptr);

    Type(Form, "FEdP2", Pass2);
    Form.EditActivated(C(Form, "FEdP2"));
    EXPECT_TRUE(Form.Entered(2));
    EXPECT_FALSE(Form.Entered(1));
    // The second person went first here, so the focus goes to the box that is still open, not
    // simply to the next row.
    EXPECT_EQ(Form.TakeFocusRequest(), &C(Form, "FEdP1"));
    EXPECT_EQ(Form.TakeFocusRequest(), nullptr) << "asked once";

    Type(Form, "FEdP1", Pass1);
    Form.EditActivated(C(Form, "FEdP1"));
    EXPECT_TRUE(Form.Entered(1));
    EXPECT_EQ(Form.TakeFocusRequest(), &C(Form, "FBtnExtract"));
    EXPECT_TRUE(Screen.Opened.empty()) << "Enter in a passphrase box never extracts";

    // Wrong passphrases send the first person back to the first box.
    qvel_test::TTempDir Out;
    // A new form on the same screen starts with no flags, though the first form has both set.
    TStubForm Again(Screen);
    EnterBoth(Again, Pass2, Pass1, Out.Path());
    // The two Unlock presses asked for the focus in turn and the last request stands. Taking it
    // here empties the slot, so the request checked at the end can come only from the failed run.
    EXPECT_EQ(Again.TakeFocusRequest(), &C(Again, "FBtnExtract"));
    // In the folder box Enter starts the extraction, which is what produces the failure checked
    // next.
    Again.EditActivated(C(Again, "FEdDest"));
    EXPECT_EQ(C(Again, "FStatus").Text, "Wrong passphrases. Both people must enter theirs again.");
    EXPECT_EQ(Again.TakeFocusRequest(), &C(Again, "FEdP1"));
}

TEST_F(StubForm, EnterInTheKeyFileOrFolderBoxExtracts) {
    qvel_test::TTempDir Out;
    TFakeScreen Screen(*Dir / "key.exe");
    TStubForm Form(Screen);
    Type(Form, "FEdP1", *Dir / "right.qkey");
    Type(Form, "FEdDest", Out / "a");
    Form.EditActivated(C(Form, "FEdP1"));
    // Enter in the keyfile box extracts at once, unlike in a passphrase box, because one person
    // alone opens this file.
    EXPECT_EQ(Screen.Opened, std::vector<std::string>{Out / "a"});
    // Success emptied the path.
    Type(Form, "FEdP1", *Dir / "right.qkey");
    // A second folder, since extracting into the first again would stop at the files already
    // there.
    Type(Form, "FEdDest", Out / "b");
    Form.EditActivated(C(Form, "FEdDest"));
    EXPECT_EQ(Screen.Opened, (std::vector<std::string>{Out / "a", Out / "b"}));
}

TEST_F(StubForm, TildeMeansTheHomeFolder) {
    qvel_test::TTempDir Home;
    // The home folder is a temporary one for this test, so nothing is read from or written to the
    // real one.
    const qvel_test::TScopedEnv HomeEnv("HOME", Home.Path());
    fs::copy_file(*Dir / "right.qkey", Home / "k.qkey");
    fs::create_directory(Home / "existing");
    TFakeScreen Screen(*Dir / "key.exe");
    TStubForm Form(Screen);
    Type(Form, "FEdP1", "~/k.qkey");
    // The space in front matters: the text has to be trimmed before the tilde is looked at, or it
    // would not be the first character.
    Type(Form, "FEdDest", " ~/unlocked ");
    Press(Form, "FBtnExtract");
    // The message shows the folder with the tilde replaced, so people can see where the files
    // really went.
    EXPECT_EQ(C(Form, "FStatus").Text, "Done. Files extracted to " + (Home / "unlocked"));
    EXPECT_EQ(TextTree(Home / "unlocked/data"), TextTree(*Dir / "data"));
    EXPECT_FALSE(fs::exists("~")) << "no folder named ~ in the working folder";
    // The folder chooser starts in the folder typed so.
    Type(Form, "FEdDest", "~/existing");
    Press(Form, "FBtnBrowseDest");
    ASSERT_EQ(Screen.FolderAsks.size(), 1U);
    EXPECT_EQ(Screen.FolderAsks[0].second, Home / "existing");
}

// The close button during a run, then Yes: stopped, cleaned up, and the
// window closes. Escape, then Yes: stopped, and the window stays.
TEST_F(StubForm, CloseDuringARunAsksWhetherToStop) {
    // Answer is the reply given to the question whether to stop. ByEscape tells the Escape key
    // from the close button, which differ in what happens after a Yes.
    struct TCase {
        const char* Name;
        bool Answer;
        bool ByEscape;
    };
    for (const TCase& Case : {TCase{"No goes on", false, false},
                              TCase{"Close, then Yes: stops and closes", true, false},
                              TCase{"Escape, then No goes on", false, true},
                              TCase{"Escape, then Yes: stops and stays", true, true}}) {
        SCOPED_TRACE(Case.Name);
        qvel_test::TTempDir Out;
        TFakeScreen Screen(*Dir / "pass.exe");
        TStubForm Form(Screen);
        // A true result lets the window close at once. During a run the result is false whatever
        // the answer, and a Yes to the close button is kept until the run has ended.
        EXPECT_TRUE(Form.CloseQuery()) << "nothing runs: the window may close";
        Form.EscapeQuery();
        EXPECT_TRUE(Screen.Asked.empty()) << "nothing to stop, nothing asked";
        EXPECT_FALSE(Form.TakeCloseRequest());
        Screen.StopAnswer = Case.Answer;
        // The first call comes with the status Unlocking, before any data, so the second is the
        // first one with output on disk.
        int Calls = 0;
        Screen.OnProcess = [&] {
            // Asked once the first block is written; asked no more after a Yes.
            if (++Calls == 2) {
                if (Case.ByEscape) {
                    Form.EscapeQuery();
                } else {
                    EXPECT_FALSE(Form.CloseQuery()) << "not while the run cleans up";
                }
                EXPECT_FALSE(Form.TakeCloseRequest()) << "not before the run has ended";
            }
        };
        EnterBoth(Form, Pass1, Pass2, Out / "dest");
        Press(Form, "FBtnExtract");
        EXPECT_EQ(Screen.Asked, std::vector<std::string>{"Stop unlocking?"});
        EXPECT_FALSE(Form.Busy());
        // The request to close appears after a Yes to the close button alone. A Yes after Escape
        // stops the run but leaves the window open.
        EXPECT_EQ(Form.TakeCloseRequest(), Case.Answer && !Case.ByEscape);
        EXPECT_FALSE(Form.TakeCloseRequest()) << "asked once";
        if (!Case.Answer) {
            EXPECT_EQ(C(Form, "FStatus").Text, "Done. Files extracted to " + (Out / "dest"));
            EXPECT_EQ(TextTree(Out / "dest/data"), TextTree(*Dir / "data"));
            continue;
        }
        EXPECT_EQ(C(Form, "FStatus").Text, "Stopped.");
        EXPECT_EQ(C(Form, "FProgress").Position, 0);
        EXPECT_TRUE(Screen.Opened.empty()) << "nothing is opened after a stop";
        // What was written before the stop is whole; nothing is half-written,
        // and no folder the run made is left empty.
        EXPECT_FALSE(fs::exists(Out / "dest/data/sub/b.bin"));
        for (const auto& E : fs::recursive_directory_iterator(Out.Path())) {
            if (E.is_regular_file()) {
                // Paths below the destination match those in the shared folder, such as
                // data/a.txt, so the relative path finds the original to compare with.
                const std::string Rel = fs::relative(E.path(), Out / "dest").string();
                EXPECT_EQ(FileText(E.path()), FileText(*Dir / Rel)) << Rel;
            } else {
                EXPECT_FALSE(fs::is_empty(E.path())) << E.path();
            }
        }
        // The flags stay: the two people can run it again at once.
        EXPECT_TRUE(Form.Entered(1) && Form.Entered(2));
        EXPECT_TRUE(C(Form, "FBtnExtract").Enabled);
    }
}

TEST_F(StubForm, ExtractsFromTheFileOpenedAtStartWhateverBecomesOfItsName) {
    qvel_test::TTempDir Out;
    const std::string Exe = Out / "program.run";
    // A private copy, because it is moved and deleted below while the shared program has to stay
    // for other tests.
    fs::copy_file(*Dir / "pass.exe", Exe);
    TFakeScreen Screen(Exe);
    TStubForm Form(Screen);
    // Moved away, and another locked program put under its name: the window
    // still reads the payload it found at start.
    fs::rename(Exe, Out / "moved.run");
    // The file now under this name opens with a keyfile, so reading it again by name could not
    // succeed with the two passphrases.
    fs::copy_file(*Dir / "key.exe", Exe);
    EnterBoth(Form, Pass1, Pass2, Out / "first");
    Press(Form, "FBtnExtract");
    EXPECT_EQ(C(Form, "FStatus").Text, "Done. Files extracted to " + (Out / "first"));
    EXPECT_EQ(TextTree(Out / "first/data"), TextTree(*Dir / "data"));
    // Deleted: the same.
    fs::remove(Exe);
    fs::remove(Out / "moved.run");
    // The first run succeeded and cleared both boxes, so both people enter theirs again. The
    // payload is then read a second time, now from a file without any name.
    EnterBoth(Form, Pass1, Pass2, Out / "second");
    Press(Form, "FBtnExtract");
    EXPECT_EQ(TextTree(Out / "second/data"), TextTree(*Dir / "data"));
}

TEST_F(StubForm, WrongPassphrasesEmptyBothEdits) {
    qvel_test::TTempDir Out;
    TFakeScreen Screen(*Dir / "pass.exe");
    TStubForm Form(Screen);
    // The right passphrases, each in the other person's edit.
    EnterBoth(Form, Pass2, Pass1, Out.Path());
    Press(Form, "FBtnExtract");

    EXPECT_EQ(C(Form, "FStatus").Text, "Wrong passphrases. Both people must enter theirs again.");
    EXPECT_EQ(C(Form, "FStatus").Tone, ui::TTextTone::ttError);
    EXPECT_EQ(C(Form, "FEdP1").Text, "");
    EXPECT_EQ(C(Form, "FEdP2").Text, "");
    EXPECT_FALSE(Form.Entered(1) || Form.Entered(2) || Form.Busy());
    EXPECT_TRUE(C(Form, "FBtnUnlock1").Visible && C(Form, "FBtnUnlock2").Visible);
    EXPECT_FALSE(C(Form, "FOk1").Visible || C(Form, "FOk2").Visible);
    EXPECT_FALSE(C(Form, "FBtnExtract").Enabled);
    EXPECT_TRUE(C(Form, "FEdP1").Enabled && C(Form, "FEdP2").Enabled);
    EXPECT_EQ(C(Form, "FProgress").Position, 0);
    EXPECT_TRUE(Screen.Opened.empty());
    // Wrong keys are noticed before anything is created, so not even an empty folder is left.
    EXPECT_TRUE(fs::is_empty(Out.Path()));

    // Both people start again and succeed.
    EnterBoth(Form, Pass1, Pass2, Out.Path());
    Press(Form, "FBtnExtract");
    EXPECT_EQ(C(Form, "FStatus").Text, "Done. Files extracted to " + Out.Path());
}

TEST_F(StubForm, OtherFailureKeepsEverythingForAnotherTry) {
    qvel_test::TTempDir Out;
    TFakeScreen Screen(*Dir / "pass.exe");
    TStubForm Form(Screen);
    EnterBoth(Form, Pass1, Pass2, Out.Path());
    Press(Form, "FBtnExtract");
    // The first run must have succeeded, otherwise there would be no existing file for the second
    // one to stop at.
    ASSERT_EQ(Screen.Opened.size(), 1U);

    // The same folder again: the first file already there stops the run.
    EnterBoth(Form, Pass1, Pass2, Out.Path());
    Press(Form, "FBtnExtract");
    EXPECT_EQ(C(Form, "FStatus").Text, "Already exists (not overwritten): " + (Out / "data/a.txt"));
    EXPECT_EQ(C(Form, "FStatus").Tone, ui::TTextTone::ttError);
    // Only wrong passphrases clear the boxes. Here they were right and the folder was the trouble,
    // so both stay and a new folder is enough for another try.
    EXPECT_EQ(C(Form, "FEdP1").Text, Pass1);
    EXPECT_EQ(C(Form, "FEdP2").Text, Pass2);
    EXPECT_TRUE(Form.Entered(1) && Form.Entered(2));
    EXPECT_FALSE(Form.Busy());
    EXPECT_TRUE(C(Form, "FBtnExtract").Enabled);
    EXPECT_EQ(C(Form, "FProgress").Position, 0);
    // Still the one from the first run: a failed extraction opens no folder.
    EXPECT_EQ(Screen.Opened.size(), 1U);
    EXPECT_EQ(FileText(Out / "data/a.txt"), "hello");
}

// Damage found late: the files already whole are named, in the folder they
// are in, and nothing after the damage is there.
TEST_F(StubForm, DamageInALateChunkSaysWhatCameOutWhole) {
    qvel_test::TTempDir Out;
    TFakeScreen Screen(*Dir / "late.exe");
    TStubForm Form(Screen);
    EnterBoth(Form, Pass1, Pass2, Out.Path());
    Press(Form, "FBtnExtract");
    int Whole = 0;
    // Counts whole files upwards from index 0 until one is missing. ManyName gives a path in the
    // source folder, so only its last part, such as f100, is looked up in the output.
    while (Whole < ManyFiles && fs::exists(Out / "many" / fs::path(ManyName(Whole)).filename())) {
        EXPECT_EQ(FileText(Out / "many" / fs::path(ManyName(Whole)).filename()),
                  FileText(ManyName(Whole)));
        ++Whole;
    }
    EXPECT_GT(Whole, 4) << "the damage is in the last chunk";
    EXPECT_LT(Whole, ManyFiles);
    // Counts everything in the folder. If this is more than the unbroken run counted above, a
    // later file or a partly written one was left behind.
    size_t There = 0;
    for ([[maybe_unused]] const auto& E : fs::directory_iterator(Out / "many")) {
        ++There;
    }
    EXPECT_EQ(There, static_cast<size_t>(Whole)) << "nothing after the damage is extracted";
    EXPECT_EQ(C(Form, "FStatus").Text, "Damaged or tampered data. " + std::to_string(Whole) +
                                           " files before the damage were extracted whole into " +
                                           Out.Path() + "; the rest was not extracted.");
    EXPECT_EQ(C(Form, "FStatus").Tone, ui::TTextTone::ttError);
    // Checked first, because rethrowing an empty exception pointer is undefined behaviour. The
    // terminal program can tell the kind of failure from this object, where the status line gives
    // only text.
    ASSERT_TRUE(Form.LastFailure());
    EXPECT_THROW(std::rethrow_exception(Form.LastFailure()), vel::EVelDamaged);
    EXPECT_TRUE(Screen.Opened.empty());
}

// The terminal's --list and --verify: Extract's run over the payload, with
// its keys and outcomes, and nothing written anywhere.
TEST_F(StubForm, WalkReadsEveryEntryAndWritesNothing) {
    qvel_test::TTempDir Out;
    TFakeScreen Screen(*Dir / "pass.exe");
    TStubForm Form(Screen);
    std::vector<std::string> Seen;
    const auto Visit = [&](const vel::TVelEntry& E) {
        // The brackets put the choice before the name is added, so folders read as "dir data" and
        // files as their size and name, as in "5 data/a.txt".
        Seen.push_back((E.IsDir ? "dir " : std::to_string(E.Size) + " ") + E.Name);
    };

    // The folder is filled in but must stay empty to the end: the walk takes the same entered
    // state as Extract and writes nothing to it.
    EnterBoth(Form, Pass2, Pass1, Out.Path());
    EXPECT_FALSE(Form.WalkPayload(Visit));
    EXPECT_EQ(C(Form, "FStatus").Text, "Wrong passphrases. Both people must enter theirs again.");
    EXPECT_FALSE(Form.Entered(1) || Form.Entered(2));
    EXPECT_TRUE(Seen.empty());
    EXPECT_TRUE(Form.LastFailure());

    EnterBoth(Form, Pass1, Pass2, Out.Path());
    EXPECT_TRUE(Form.WalkPayload(Visit));
    EXPECT_EQ(Seen, (std::vector<std::string>{"dir data", "5 data/a.txt", "dir data/sub",
                                              "204800 data/sub/b.bin"}));
    EXPECT_EQ(C(Form, "FStatus").Text, "");
    EXPECT_FALSE(Form.Entered(1) || Form.Entered(2) || Form.Busy());
    // A run that succeeds clears the failure the earlier one left, so callers may read it after
    // each walk.
    EXPECT_FALSE(Form.LastFailure());
    // The screen collects the cursor changes of both walks: on and off for the failed one, then on
    // and off again for the good one.
    EXPECT_EQ(Screen.Cursor, (std::vector<bool>{true, false, true, false}));
    EXPECT_TRUE(Screen.Opened.empty());
    EXPECT_TRUE(fs::is_empty(Out.Path()));

    // Nothing entered: the refusal Extract gives, and no run.
    EXPECT_FALSE(Form.WalkPayload(Visit));
    EXPECT_EQ(C(Form, "FStatus").Text, "Both passphrases are needed.");
    // Still the four changes of the two real runs. The refusal came before the busy cursor, so no
    // key derivation was started.
    EXPECT_EQ(Screen.Cursor.size(), 4U);
}

// --overwrite replaces what is there; the window never asks for it.
TEST_F(StubForm, OverwriteReplacesFilesThatExist) {
    qvel_test::TTempDir Out;
    WriteFile(Out / "data/a.txt", "older");
    TFakeScreen Screen(*Dir / "pass.exe");
    TStubForm Form(Screen);
    Form.SetOverwrite(true);
    EnterBoth(Form, Pass1, Pass2, Out.Path());
    Press(Form, "FBtnExtract");
    EXPECT_EQ(C(Form, "FStatus").Text, "Done. Files extracted to " + Out.Path());
    EXPECT_EQ(TextTree(Out / "data"), TextTree(*Dir / "data"));
}

TEST_F(StubForm, EmptyDestinationStopsBeforeAnything) {
    for (const char* Exe : {"pass.exe", "key.exe"}) {
        TFakeScreen Screen(*Dir / Exe);
        TStubForm Form(Screen);
        if (Form.Mode() == vel::lmPassphrases) {
            // Blanks alone count as an empty folder once trimmed. Both modes are covered, since
            // each has its own way to gather the keys.
            EnterBoth(Form, Pass1, Pass2, " \t ");
        } else {
            Type(Form, "FEdP1", *Dir / "right.qkey");
            Type(Form, "FEdDest", "");
        }
        Press(Form, "FBtnExtract");
        EXPECT_EQ(C(Form, "FStatus").Text, "Choose a folder to extract to.") << Exe;
        EXPECT_EQ(C(Form, "FStatus").Tone, ui::TTextTone::ttError);
        // No busy cursor means the folder is checked before the slow key derivation. What was
        // typed stays, so choosing a folder is all that is left to do.
        EXPECT_TRUE(Screen.Cursor.empty());
        EXPECT_NE(C(Form, "FEdP1").Text, "");
    }
}

// A keyfile path as typed and the status line expected after pressing Extract.
struct TKeyCase {
    std::string KeyPath;
    std::string Status; // empty: the message LoadKeyFile gives
    bool Extracted;
};

TEST_F(StubForm, ExtractWithKeyFile) {
    const std::string Fifo = *Dir / "fifo.qkey";
    // Nobody opens the other end of this pipe, so any attempt to read it would hang the test. Its
    // kind has to be checked without opening it.
    ASSERT_EQ(mkfifo(Fifo.c_str(), 0600), 0);
    WriteFile(*Dir / "short.qkey", "too short");
    std::string ShortMessage;
    // Takes the wording from the loader itself, so the test checks that the window passes the
    // message on and does not fix its text.
    try {
        vel::LoadKeyFile(*Dir / "short.qkey");
    } catch (const std::exception& E) {
        ShortMessage = E.what();
    }
    // Still empty if the loader had accepted the short file. The case below would then expect a
    // blank status, so the test stops here.
    ASSERT_FALSE(ShortMessage.empty());
    const TKeyCase Cases[] = {
        {*Dir / "nothing.qkey", "No such file: " + *Dir / "nothing.qkey", false},
        {"", "Choose the keyfile.", false},
        {Dir->Path(), "That is a folder, not a keyfile: " + Dir->Path(), false},
        // A FIFO would block the window for ever when opened.
        {Fifo, "That is a pipe, not a keyfile: " + Fifo, false},
        {"/dev/null", "That is a device, not a keyfile: /dev/null", false},
        {*Dir / "short.qkey", ShortMessage, false},
        {*Dir / "wrong.qkey", "Wrong keyfile.", false},
    };
    for (const TKeyCase& Case : Cases) {
        SCOPED_TRACE(Case.KeyPath);
        qvel_test::TTempDir Out;
        TFakeScreen Screen(*Dir / "key.exe");
        TStubForm Form(Screen);
        Type(Form, "FEdP1", Case.KeyPath);
        Type(Form, "FEdDest", Out.Path());
        Press(Form, "FBtnExtract");
        EXPECT_EQ(C(Form, "FStatus").Text, Case.Status);
        EXPECT_EQ(C(Form, "FStatus").Tone, ui::TTextTone::ttError);
        // A bad path stays in the box to be corrected, unlike a wrong passphrase, which is
        // cleared.
        EXPECT_EQ(C(Form, "FEdP1").Text, Case.KeyPath);
        EXPECT_TRUE(C(Form, "FBtnExtract").Enabled);
        EXPECT_TRUE(Screen.Opened.empty());
        EXPECT_TRUE(fs::is_empty(Out.Path()));
    }

    qvel_test::TTempDir Out;
    TFakeScreen Screen(*Dir / "key.exe");
    TStubForm Form(Screen);
    Type(Form, "FEdP1", *Dir / "right.qkey");
    Type(Form, "FEdDest", Out.Path());
    Press(Form, "FBtnExtract");
    EXPECT_EQ(C(Form, "FStatus").Text, "Done. Files extracted to " + Out.Path());
    EXPECT_EQ(TextTree(Out / "data"), TextTree(*Dir / "data"));
    EXPECT_EQ(C(Form, "FEdP1").Text, "");
    EXPECT_TRUE(C(Form, "FBtnExtract").Enabled);
    EXPECT_EQ(Screen.Opened, std::vector<std::string>{Out.Path()});
}

TEST_F(StubForm, BrowseButtonsFillTheirEdits) {
    TFakeScreen Screen(*Dir / "key.exe");
    TStubForm Form(Screen);
    // The screen has no answer prepared yet, which stands for a cancelled chooser: the box must
    // keep what it had.
    Press(Form, "FBtnBrowseKey"); // cancelled
    EXPECT_EQ(C(Form, "FEdP1").Text, "");
    Screen.FileAnswer = *Dir / "right.qkey";
    Press(Form, "FBtnBrowseKey");
    EXPECT_EQ(C(Form, "FEdP1").Text, *Dir / "right.qkey");
    const std::pair<std::string, std::string> KeyAsk = {
        "Choose the keyfile", "Keyfiles (*.qkey)|*.qkey|All files (*.*)|*.*"};
    EXPECT_EQ(Screen.FileAsks, (std::vector{KeyAsk, KeyAsk}));

    // The chooser starts in the typed folder only when that folder exists.
    Press(Form, "FBtnBrowseDest");
    // Neither this missing folder nor the path of a file further down is a place to start in. Both
    // must give the chooser an empty start folder, while the untouched default passes through as
    // it is.
    Type(Form, "FEdDest", *Dir / "no such folder");
    Press(Form, "FBtnBrowseDest");
    Type(Form, "FEdDest", *Dir / "data/a.txt");
    // Prepared for the third chooser alone. The first two were cancelled, so they left the box
    // unchanged.
    Screen.FolderAnswer = *Dir / "data";
    Press(Form, "FBtnBrowseDest");
    EXPECT_EQ(C(Form, "FEdDest").Text, *Dir / "data");
    const std::string Title = "Extract to which folder?";
    EXPECT_EQ(Screen.FolderAsks, (std::vector<std::pair<std::string, std::string>>{
                                     {Title, Dir->Path() + "/"}, {Title, ""}, {Title, ""}}));
}

// Each control's event reaches the handler the form's table names for it, with
// no toolkit in between: what each handler does first shows it ran.
TEST_F(StubForm, EachControlsEventReachesItsHandler) {
    using enum ui::TEventKind;
    // Status is the evidence: the text the named handler puts there first when nothing has been
    // typed.
    struct TCase {
        const char* Program;
        const char* Control;
        ui::TEventKind Event;
        const char* Status; // after the event
    };
    // Extract and the folder box are tried with the keyfile program, because there the button is
    // enabled from the start. With passphrases it is disabled until both are entered, and events
    // of disabled controls are dropped.
    const TCase Cases[] = {
        {"pass.exe", "FBtnUnlock1", ekClick,
         "Type the passphrase first, then press its Unlock button."},
        {"pass.exe", "FBtnUnlock2", ekClick,
         "Type the passphrase first, then press its Unlock button."},
        {"pass.exe", "FEdP1", ekActivate,
         "Type the passphrase first, then press its Unlock button."},
        {"pass.exe", "FEdP2", ekActivate,
         "Type the passphrase first, then press its Unlock button."},
        {"key.exe", "FBtnExtract", ekClick, "Choose the keyfile."},
        {"key.exe", "FEdP1", ekActivate, "Choose the keyfile."},
        {"key.exe", "FEdDest", ekActivate, "Choose the keyfile."},
    };
    for (const TCase& Case : Cases) {
        TFakeScreen Screen(*Dir / Case.Program);
        TStubForm Form(Screen);
        Form.Dispatch(C(Form, Case.Control), Case.Event);
        EXPECT_EQ(C(Form, "FStatus").Text, Case.Status) << Case.Program << " " << Case.Control;
    }

    TFakeScreen Screen(*Dir / "key.exe");
    TStubForm Form(Screen);
    Form.Dispatch(C(Form, "FBtnBrowseKey"), ekClick);
    Form.Dispatch(C(Form, "FBtnBrowseDest"), ekClick);
    EXPECT_EQ(Screen.FileAsks.size(), 1u);
    EXPECT_EQ(Screen.FolderAsks.size(), 1u);
    Form.DispatchChange(C(Form, "FEdDest"), "typed");
    EXPECT_EQ(C(Form, "FEdDest").Text, "typed");

    // Buttons take clicks, edits their typing and Enter; nothing else has a handler.
    for (const TControl* Control : Form.Controls()) {
        // Hidden controls are in this loop too, such as the Unlock buttons of a keyfile program.
        // Whether an event has a handler depends on the kind of control and not on its state.
        const bool Button = Control->Kind == ui::TControlKind::ckButton;
        const bool Edit = Control->Kind == ui::TControlKind::ckEdit;
        EXPECT_EQ(Form.Handles(*Control, ekClick), Button) << Control->Name;
        EXPECT_EQ(Form.Handles(*Control, ekChange), Edit) << Control->Name;
        EXPECT_EQ(Form.Handles(*Control, ekActivate), Edit) << Control->Name;
        for (const auto Other : {ekExit, ekDblClick, ekData}) {
            EXPECT_FALSE(Form.Handles(*Control, Other)) << Control->Name;
        }
    }
}

TEST_F(StubForm, EventsOfDisabledOrHiddenControlsAreIgnored) {
    TFakeScreen Screen(*Dir / "pass.exe");
    TStubForm Form(Screen);
    // Copied as text, since the control itself changes with the form. A handler that ran would
    // have put its refusal in the status line.
    const std::string Before(C(Form, "FStatus").Text.View());
    ASSERT_FALSE(C(Form, "FBtnExtract").Enabled);
    Form.Dispatch(C(Form, "FBtnExtract"), ui::TEventKind::ekClick);
    // Hidden is a separate case from disabled: no passphrase program shows this button, yet the
    // control exists and could be sent an event.
    ASSERT_FALSE(C(Form, "FBtnBrowseKey").Visible);
    Form.Dispatch(C(Form, "FBtnBrowseKey"), ui::TEventKind::ekClick);
    EXPECT_EQ(C(Form, "FStatus").Text, Before);
    EXPECT_TRUE(Screen.FileAsks.empty());
}

// ---- Any k of n people -------------------------------------------------------

// The rows (name, edit, Unlock) stand where the two passphrase rows do, in
// row order, and the status counts the entered ones.
TEST_F(StubForm, PeopleRowsAreNamedAsTheFileSays) {
    TFakeScreen Screen(*Dir / "people.exe");
    TStubForm Form(Screen);
    ASSERT_TRUE(Form.Found());
    EXPECT_EQ(Form.Mode(), vel::lmPeople);
    EXPECT_EQ(Form.People(), 3U);
    EXPECT_EQ(Form.Needed(), 2U);
    EXPECT_EQ(C(Form, "FLblPerson3").Text, "Zo\xC3\xAB");
    EXPECT_EQ(C(Form, "FEdPerson2").Hint, "Passphrase of Bob");
    EXPECT_EQ(C(Form, "FLblPerson3").Hint, "Zo\xC3\xAB");
    EXPECT_TRUE(C(Form, "FLblPerson3").ShowHint);
    EXPECT_EQ(C(Form, "FEdPerson1").PasswordChar, '*');
    std::vector<std::string> Order;
    for (const TControl* Control : Form.Controls()) {
        // Skips labels and hidden controls, which leaves the picture, the inputs and the bar in
        // the order the form holds them.
        if (Control->Kind != ui::TControlKind::ckLabel && Control->Visible) {
            Order.push_back(Control->Name);
        }
    }
    EXPECT_EQ(Order,
              (std::vector<std::string>{"FPic", "FEdPerson1", "FBtnUnlockPerson1", "FEdPerson2",
                                        "FBtnUnlockPerson2", "FEdPerson3", "FBtnUnlockPerson3",
                                        "FEdDest", "FBtnBrowseDest", "FBtnExtract", "FProgress"}));
    // Each row below the one before, the folder row below them all.
    EXPECT_EQ(C(Form, "FEdPerson2").Bounds.Top - C(Form, "FEdPerson1").Bounds.Top, 30);
    // 25 is the height of an edit, so the folder label has to start below the bottom edge of the
    // last row and not merely below its top.
    EXPECT_GT(C(Form, "FLblDest").Bounds.Top, C(Form, "FEdPerson3").Bounds.Top + 25);
    EXPECT_GT(Form.ClientHeight(), C(Form, "FStatus").Bounds.Top);
    EXPECT_EQ(C(Form, "FStatus").Text, "0 of 3 passphrases entered, 2 needed.");
    EXPECT_FALSE(C(Form, "FBtnExtract").Enabled);

    // Pressed while the box is empty: an error, and the row does not count as entered.
    Press(Form, "FBtnUnlockPerson2");
    EXPECT_EQ(C(Form, "FStatus").Tone, ui::TTextTone::ttError);
    EXPECT_FALSE(Form.PersonEntered(2));
    Type(Form, "FEdPerson2", "bob pass 2");
    Form.EditActivated(C(Form, "FEdPerson2"));
    EXPECT_TRUE(Form.PersonEntered(2));
    EXPECT_FALSE(C(Form, "FEdPerson2").Enabled);
    EXPECT_TRUE(C(Form, "FOkPerson2").Visible);
    EXPECT_EQ(C(Form, "FStatus").Text, "1 of 3 passphrases entered, 2 needed.");
    // The search for an open row goes on downwards from the row just entered, so it is row 3
    // although row 1 is open as well.
    EXPECT_EQ(Form.TakeFocusRequest(), &C(Form, "FEdPerson3"));
    EXPECT_FALSE(C(Form, "FBtnExtract").Enabled);
    Type(Form, "FEdPerson3", "zoe pass 3");
    Press(Form, "FBtnUnlockPerson3");
    EXPECT_EQ(C(Form, "FStatus").Text, "2 of 3 passphrases entered, 2 needed. Press Extract.");
    // Two of two needed are in, so the focus goes to Extract even though the first row is still
    // empty.
    EXPECT_EQ(Form.TakeFocusRequest(), &C(Form, "FBtnExtract"));
    EXPECT_TRUE(C(Form, "FBtnExtract").Enabled);
}

// Nine people, any five: the window grows by a row's step for each person,
// with or without the opener's line, and nothing overlaps or leaves it; the
// last five rows open it.
TEST_F(StubForm, NinePeopleGrowTheWindow) {
    std::vector<std::string> Passes;
    std::vector<std::string> Names;
    for (int I = 1; I <= 9; ++I) {
        Passes.push_back("passphrase " + std::to_string(I));
        // The ninth name is 64 characters long, to show that even such a name does not push its
        // row over the neighbours or out of the window.
        Names.push_back(I == 9 ? std::string(64, 'N') : "Person " + std::to_string(I));
    }
    // The keys are made from views into Passes, built from its two ends. Passes is also read below
    // to fill the rows, so it stays unchanged.
    vel::TVelKeys Keys = vel::KeysFromPeople({Passes.begin(), Passes.end()});
    Keys.Needed = 5;
    Keys.Names = Names;
    Lock(*Dir / "stub.exe", "data", "nine.exe", std::move(Keys));
    TFakeScreen ThreeScreen(*Dir / "people.exe");
    // The three-person window serves as the measure: six more people at 30 units a row make 180
    // more in height, and the opener's line adds its 40.
    const TStubForm Three(ThreeScreen);
    for (const bool Opened : {false, true}) {
        SCOPED_TRACE(Opened ? "with the opener's line" : "alone");
        qvel_test::TTempDir Out;
        TFakeScreen Screen(*Dir / "nine.exe");
        TStubForm Form(Screen);
        if (Opened) {
            Form.ShowProgramPart("program: the opener's line", true);
        }
        ASSERT_EQ(Form.People(), 9U);
        EXPECT_EQ(Form.ClientHeight(), Three.ClientHeight() + 6 * 30 + (Opened ? 40 : 0));
        EXPECT_EQ(Form.PersonName(9), Names[8]);
        std::vector<const TControl*> Shown;
        for (const TControl* Control : Form.Controls()) {
            // The picture's transparent margin may lie under its neighbours:
            // the view tests measure what it paints.
            if (!Control->Visible || Control->Kind == ui::TControlKind::ckImage) {
                continue;
            }
            const ui::TBounds& B = Control->Bounds;
            EXPECT_TRUE(B.Left >= 0 && B.Top >= 0 && B.Left + B.Width <= Form.ClientWidth() &&
                        B.Top + B.Height <= Form.ClientHeight())
                << Control->Name << " leaves the window";
            for (const TControl* Other : Shown) {
                const ui::TBounds& O = Other->Bounds;
                // Two rectangles overlap when each starts before the other ends, both across and
                // down. Edges that just touch do not count. A box from 20 with width 370 ends at
                // 390, so a button starting at 400 is clear of it.
                EXPECT_FALSE(B.Left < O.Left + O.Width && O.Left < B.Left + B.Width &&
                             B.Top < O.Top + O.Height && O.Top < B.Top + B.Height)
                    << Control->Name << " overlaps " << Other->Name;
            }
            // Added after its own comparison, so each pair is compared once and no control with
            // itself.
            Shown.push_back(Control);
        }
        // Rows count from 1 and the list from 0. Rows 5 to 9 are exactly the five needed, and
        // leaving the first four empty shows that the choice of people is free.
        for (size_t Row = 5; Row <= 9; ++Row) {
            Form.EditChanged(Form.PersonEdit(Row), Passes[Row - 1]);
            Form.Click(Form.PersonUnlock(Row));
        }
        EXPECT_EQ(C(Form, "FStatus").Text, "5 of 9 passphrases entered, 5 needed. Press Extract.");
        Type(Form, "FEdDest", Out / "here");
        Press(Form, "FBtnExtract");
        EXPECT_EQ(TextTree(Out / "here/data"), TextTree(*Dir / "data"));
    }
}

TEST_F(StubForm, PeopleExtractNamesARowThatDidNotMatch) {
    qvel_test::TTempDir Out;
    TFakeScreen Screen(*Dir / "people.exe");
    TStubForm Form(Screen);
    for (const auto& [Row, Pass] :
         {std::pair{"1", "not alice at all"}, {"2", "bob pass 2"}, {"3", "zoe pass 3"}}) {
        Type(Form, ("FEdPerson" + std::string(Row)).c_str(), Pass);
        Press(Form, ("FBtnUnlockPerson" + std::string(Row)).c_str());
    }
    Type(Form, "FEdDest", Out / "here");
    Press(Form, "FBtnExtract");
    // Two of the three passphrases are right, which is as many as needed, so the wrong one does
    // not prevent the extraction. It is only reported, by the name of its row.
    EXPECT_EQ(TextTree(Out / "here/data"), TextTree(*Dir / "data"));
    EXPECT_EQ(C(Form, "FStatus").Text, "Done. Files extracted to " + (Out / "here") +
                                           " The passphrase of Alice did not match; it was "
                                           "cleared.");
    for (size_t Row = 1; Row <= 3; ++Row) {
        // Success clears the rows that matched as well as the one that did not.
        EXPECT_FALSE(Form.PersonEntered(Row));
        EXPECT_EQ(Form.PersonEdit(Row).Text, "");
    }
}

TEST_F(StubForm, PeopleWrongPassphrasesClearEveryRow) {
    qvel_test::TTempDir Out;
    TFakeScreen Screen(*Dir / "people.exe");
    TStubForm Form(Screen);
    Type(Form, "FEdPerson1", "alice pass 1");
    Press(Form, "FBtnUnlockPerson1");
    // With this, two rows are entered and Extract is enabled, as the form cannot tell a wrong
    // passphrase before the run. Only one of the two is right, one fewer than needed.
    Type(Form, "FEdPerson3", "not zoe at all");
    Press(Form, "FBtnUnlockPerson3");
    Type(Form, "FEdDest", Out / "here");
    Press(Form, "FBtnExtract");
    // No row is named here, in contrast to a run that succeeds with one wrong passphrase among
    // enough right ones.
    EXPECT_EQ(C(Form, "FStatus").Text, "Wrong passphrases. Each person must enter theirs again.");
    EXPECT_EQ(C(Form, "FStatus").Tone, ui::TTextTone::ttError);
    EXPECT_FALSE(fs::exists(Out / "here/data"));
    for (size_t Row = 1; Row <= 3; ++Row) {
        EXPECT_FALSE(Form.PersonEntered(Row));
        EXPECT_EQ(Form.PersonEdit(Row).Text, "");
        EXPECT_TRUE(Form.PersonEdit(Row).Enabled);
    }
    EXPECT_FALSE(C(Form, "FBtnExtract").Enabled);
}

} // namespace
