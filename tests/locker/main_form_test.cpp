// The locker's main window without a display: start state, the two passphrase
// rows, the source and its list, the key-file and icon options and the picture
// cache, driven through a scripted screen.
#include "locker/main_form.h"
#include "sfx/vel_icon.h"
#include "tests/locker/form_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <ostream>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace qvel_test;
using locker::TModalResult;

// Calls the window's handlers and public controls directly and compares what a fake screen
// recorded with full expected texts. A test first queues the answers the screen will give, then
// runs a handler, then checks the window's state and the screen's lists of messages, questions and
// decoded pictures. Tests on this fixture share one Form, Screen and Dir for their whole length,
// so earlier steps stay in effect and the order of lines matters. The event test also builds a
// fresh window per case to keep the cases apart. FormatSize and ProposeExeName need no window and
// are checked as plain tables.
class MainFormTest : public TFormFixture {};

// ---- Start state ------------------------------------------------------------

TEST_F(MainFormTest, StartsEmptyWithBothRowsNotValidated) {
    EXPECT_EQ(Form->Caption, "Quorvel 1.0 - two-person file lock");
    EXPECT_EQ(Form->MinClientWidth, 560);
    EXPECT_EQ(Form->MinClientHeight, 454);
    EXPECT_TRUE(Form->AcceptFiles);
    EXPECT_EQ(Form->lblInfo.Text, "Choose a file or folder to lock.");
    EXPECT_EQ(Form->pbMain.Position, 0);
    EXPECT_EQ(Form->pbMain.Max, 100);
    EXPECT_EQ(Form->lvFiles.RowCount, 0);
    EXPECT_TRUE(Form->SourcePath().empty());
    EXPECT_TRUE(Form->KeyPath().empty());
    EXPECT_TRUE(Form->IconFile().empty());
    EXPECT_EQ(Form->cbAlgorithm.Items,
              (std::vector<std::string>{"AES-256-GCM (recommended)", "ChaCha20-Poly1305"}));
    EXPECT_EQ(Form->cbAlgorithm.ItemIndex, 0);
    EXPECT_FALSE(Form->chkIni.Checked);
    EXPECT_FALSE(Form->chkKeyFile.Checked);
    EXPECT_FALSE(Form->btnGenerate.Enabled);
    EXPECT_FALSE(Form->edKeyName.Enabled);
    EXPECT_TRUE(Form->edKeyName.ReadOnly);
    EXPECT_TRUE(Form->edExeName.Text.empty());
    EXPECT_EQ(Form->lblExt.Text, ".run");
    EXPECT_EQ(Form->cbTarget.Items, (std::vector<std::string>{"Linux", "Windows"}));
    EXPECT_EQ(Form->cbTarget.ItemIndex, 0) << "this system at start";
    EXPECT_FALSE(Form->chkIni.Enabled) << "autorun.inf is for Windows programs only";
    EXPECT_EQ(Form->lblIconName.Text, "Default Icon");
    // The default icon is recorded with one size number, unlike the width-by-height form that
    // LoadResImage leaves on this same control. It is also not among the three cached pictures
    // that the picture cache test counts at the start.
    EXPECT_EQ(PictureOf(Form->imgIcon), "MAINICON@32");
    EXPECT_EQ(PictureOf(Form->imgHero), "LOCKPIC@56x56");
    // Rows are numbered from 1, as on their buttons. Index 0 is no row.
    for (int Row = 1; Row <= 2; ++Row) {
        EXPECT_FALSE(Form->Locked(Row));
        EXPECT_TRUE(Form->PassEdit(Row).Enabled);
        EXPECT_TRUE(Form->PassEdit(Row).Text.empty());
        EXPECT_EQ(Form->PassEdit(Row).PasswordChar, '*');
    }
    EXPECT_EQ(Form->btnLock1.Text, "Lock 1");
    EXPECT_EQ(Form->btnLock2.Text, "Lock 2");
    EXPECT_EQ(Form->lblState1.Text, "Not validated");
    EXPECT_EQ(PictureOf(Form->imgState2), "CROSS@24x24");
    EXPECT_EQ(PictureOf(Form->imgLock2), "UNLOCKED@24x24");
    EXPECT_TRUE(Screen.Messages.empty());
}

// Names are unique and every shown child sits inside its parent's designed
// box, for every number of people, so that the view can lay the table out as
// it stands.
TEST_F(MainFormTest, LayoutTableNestsChildrenInsideTheirBoxes) {
    // Two needed people is a valid choice for every count from 2 to 9, so only the number of
    // people changes between the rounds.
    for (size_t People = 2; People <= 9; ++People) {
        SCOPED_TRACE(People);
        Form->SetPeople(People, 2);
        for (const locker::TControl* C : Form->Controls()) {
            // Hidden controls are left out here, so each round checks only what is shown for its
            // number of people. The name check further down takes in hidden ones too.
            if (!C->Visible) {
                continue;
            }
            // Positions count from the parent's top left corner, so a child is measured against
            // its parent's size only. A control without a parent is measured against the window,
            // whose size is read again for each number of people.
            const int W = C->Parent ? C->Parent->Bounds.Width : Form->ClientWidth;
            const int H = C->Parent ? C->Parent->Bounds.Height : Form->ClientHeight;
            EXPECT_GE(C->Bounds.Left, 0) << C->Name;
            EXPECT_GE(C->Bounds.Top, 0) << C->Name;
            EXPECT_LE(C->Bounds.Left + C->Bounds.Width, W) << C->Name;
            EXPECT_LE(C->Bounds.Top + C->Bounds.Height, H) << C->Name;
        }
    }
    // Names must be unique because the event test finds controls by name and keeps its set of
    // covered events by name. With a duplicate, the second control would never be found.
    std::vector<std::string> Names;
    for (const locker::TControl* C : Form->Controls()) {
        Names.push_back(C->Name);
    }
    // adjacent_find compares neighbours only, so equal names have to be sorted next to each other
    // first.
    std::sort(Names.begin(), Names.end());
    EXPECT_EQ(std::adjacent_find(Names.begin(), Names.end()), Names.end());
    // The window's 37, its open button, the people choices, and a name box
    // for every row and rows 3 to 9.
    EXPECT_EQ(Names.size(), 37u + 1u + 4u + 9u + 7u * 5u);
}

// ---- Passphrase rows --------------------------------------------------------

struct TRowCase {
    // Becomes part of the GoogleTest test name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* Name;
    std::string Own;   // text of the row pressed
    std::string Other; // text of the other row
    // True puts Other through a full validation of row 1 first. False only types it into the box,
    // which shows that the comparison of the two rows does not wait for the other one to be
    // validated.
    bool OtherValidated;
    // Answers queued for the re-entry question. Their number is also the number of questions
    // expected, so an empty list states that the row is refused before anything is asked.
    std::vector<TConfirmAnswer> Confirm;
    std::vector<TShownMsg> Expected;
    bool Validated;
};

// The case's name: the raw bytes GoogleTest would print hold addresses.
void PrintTo(const TRowCase& C, std::ostream* Os) {
    *Os << C.Name;
}

// The fixture already derives from testing::Test, so the parameter comes in through
// WithParamInterface. TestWithParam would add a second Test base.
class RowCases : public MainFormTest, public ::testing::WithParamInterface<TRowCase> {};

// Each case presses the second row's button once and then checks everything that follows from the
// row's state: box, button text, state label and both pictures. A handler that updates only some
// of them fails here.
TEST_P(RowCases, LockButtonOfTheSecondRow) {
    const TRowCase& C = GetParam();
    if (C.OtherValidated) {
        Validate(1, C.Other);
    } else {
        Form->edPass1.Text = C.Other;
    }
    Form->edPass2.Text = C.Own;
    // Set only after row 1 is prepared, since Validate goes through the re-entry question as well.
    // From here the queue holds just this case's answers.
    Screen.ConfirmAnswers.assign(C.Confirm.begin(), C.Confirm.end());
    // Validating row 1 has already asked one question. In DiffersOnlyInCase the total ends at 2,
    // and the difference of 1 is what the case expects.
    const size_t AskedBefore = Screen.ConfirmAsked.size();

    Form->LockClick(Form->btnLock2);

    // The whole list is compared, so an extra message fails the case just as a missing one does.
    // This also requires that preparing row 1 showed none.
    EXPECT_EQ(Screen.Messages, C.Expected);
    EXPECT_EQ(Form->Locked(2), C.Validated);
    EXPECT_EQ(Form->Locked(1), C.OtherValidated);
    EXPECT_EQ(Form->edPass2.Text, C.Own) << "the row's text is never changed";
    EXPECT_EQ(Form->edPass2.Enabled, !C.Validated);
    EXPECT_EQ(Form->btnLock2.Text, C.Validated ? "Unlock 2" : "Lock 2");
    EXPECT_EQ(Form->lblState2.Text, C.Validated ? "Validated" : "Not validated");
    EXPECT_EQ(PictureOf(Form->imgState2), C.Validated ? "CHECK@24x24" : "CROSS@24x24");
    EXPECT_EQ(PictureOf(Form->imgLock2), C.Validated ? "LOCKED@24x24" : "UNLOCKED@24x24");
    EXPECT_EQ(Screen.ConfirmAsked.size() - AskedBefore, C.Confirm.size());
    // back() on an empty list is undefined behaviour, so the wording is checked only in cases that
    // expect a question.
    if (!C.Confirm.empty()) {
        EXPECT_EQ(Screen.ConfirmAsked.back().Caption, "Re-enter second passphrase");
        EXPECT_EQ(Screen.ConfirmAsked.back().Prompt,
                  "Re-enter the second passphrase to validate it.");
    }
}

// These texts speak of the second passphrase because each case in the table presses the button of
// row 2.
const TShownMsg TooShort = Warning("The second passphrase needs at least 8 characters.");
const TShownMsg Same =
    Warning("The two passphrases must be different - otherwise one person could open it alone.");
const TShownMsg Mismatch = Warning("That did not match what is in the second passphrase box.");
const TModalResult Ok = TModalResult::mrOk;
// The Cancelled case pairs this result with the matching text. Only the dialog's result can then
// keep the row unvalidated, and cancelling is expected to show no warning.
const TModalResult Cancel = TModalResult::mrCancel;

// Seven characters are refused and eight pass. " ab  cd " reaches eight only with its spaces, as
// trimming would leave six, so spaces count. The four letters outside the BMP are 16 bytes and
// four code points but eight UTF-16 units, and they pass. Length and sameness are judged before
// the re-entry question, so those refusals queue no answer. Re-entry must match exactly: one
// trailing space is a mismatch. Sameness is exact too, so a different letter case makes a
// different passphrase.
INSTANTIATE_TEST_SUITE_P(
    Validation, RowCases,
    ::testing::Values(
        TRowCase{"SevenCharacters", "1234567", "", false, {}, {TooShort}, false},
        TRowCase{"EightWithSpaces", " ab  cd ", "", false, {{Ok, " ab  cd "}}, {}, true},
        // Four two-byte letters are eight bytes but four characters.
        TRowCase{"CountsCharactersNotBytes",
                 "\xC3\xA4\xC3\xB6\xC3\xBC\xC3\x9F",
                 "",
                 false,
                 {},
                 {TooShort},
                 false},
        // Four letters outside the BMP are eight UTF-16 units.
        TRowCase{"CountsUtf16Units",
                 "\xF0\x9F\x94\x92\xF0\x9F\x94\x91\xF0\x9F\x94\x92\xF0\x9F\x94\x91",
                 "",
                 false,
                 {{Ok, "\xF0\x9F\x94\x92\xF0\x9F\x94\x91\xF0\x9F\x94\x92\xF0\x9F\x94\x91"}},
                 {},
                 true},
        TRowCase{"SameAsOtherRow", "correct horse", "correct horse", false, {}, {Same}, false},
        TRowCase{"SameAsValidatedRow", "correct horse", "correct horse", true, {}, {Same}, false},
        TRowCase{"DiffersOnlyInCase",
                 "Correct Horse",
                 "correct horse",
                 true,
                 {{Ok, "Correct Horse"}},
                 {},
                 true},
        TRowCase{"ReEnteredEmpty", "battery staple", "", false, {{Ok, ""}}, {Mismatch}, false},
        TRowCase{"ReEnteredWithTrailingSpace",
                 "battery staple",
                 "",
                 false,
                 {{Ok, "battery staple "}},
                 {Mismatch},
                 false},
        TRowCase{
            "Cancelled", "battery staple", "", false, {{Cancel, "battery staple"}}, {}, false}),
    [](const auto& Info) { return std::string(Info.param.Name); });

TEST_F(MainFormTest, UnlockingARowKeepsItsTextAndAsksAgainOnTheNextLock) {
    Validate(1, "first person");
    // The same button toggles the row: on a validated row the handler unlocks it, on an open row
    // it starts validation.
    Form->LockClick(Form->btnLock1);
    EXPECT_FALSE(Form->Locked(1));
    EXPECT_EQ(Form->edPass1.Text, "first person");
    EXPECT_TRUE(Form->edPass1.Enabled);
    EXPECT_EQ(Form->btnLock1.Text, "Lock 1");
    // Compares addresses, so the focus must be on this very edit box and not on one with equal
    // contents.
    EXPECT_EQ(Screen.Focused, &Form->edPass1);
    EXPECT_EQ(Screen.ConfirmAsked.size(), 1u) << "unlocking asks nothing";

    // Validate used up its own answer, so the second lock needs a new one. Having been validated
    // before does not spare the row the question.
    Screen.ConfirmAnswers.push_back({TModalResult::mrOk, "first person"});
    Form->LockClick(Form->btnLock1);
    EXPECT_TRUE(Form->Locked(1));
    EXPECT_EQ(Screen.ConfirmAsked.size(), 2u);
    EXPECT_EQ(Screen.ConfirmAsked.back().Caption, "Re-enter first passphrase");
    EXPECT_TRUE(Screen.Messages.empty());
}

TEST_F(MainFormTest, KeyFileModeFreezesBothRowsButKeepsTheirState) {
    // One row is validated and the other only filled in, so both kinds of state are present when
    // the key-file mode is switched on and off.
    Validate(1, "first person");
    Form->edPass2.Text = "second person";
    // Setting Checked only changes the field. The handler has to be called by hand, as a click
    // would do, before the window reacts.
    Form->chkKeyFile.Checked = true;
    Form->KeyFileClick(Form->chkKeyFile);
    EXPECT_TRUE(Form->btnGenerate.Enabled);
    EXPECT_TRUE(Form->edKeyName.Enabled);
    // The list mixes edit boxes and buttons, so the loop goes through their common base. The
    // unlock button is frozen too, so a row's state cannot be changed by it while key-file mode is
    // on.
    for (locker::TControl* C : {&Form->edPass1, &Form->edPass2, &Form->btnLock1, &Form->btnLock2}) {
        EXPECT_FALSE(C->Enabled) << C->Name;
    }
    EXPECT_EQ(Form->lblState1.Text, "Validated");
    EXPECT_EQ(Form->lblState2.Text, "Not validated");
    EXPECT_TRUE(Form->Locked(1));

    Form->chkKeyFile.Checked = false;
    Form->KeyFileClick(Form->chkKeyFile);
    EXPECT_FALSE(Form->btnGenerate.Enabled);
    EXPECT_FALSE(Form->edKeyName.Enabled);
    // Leaving the mode must work out each box from its row's own state. Enabling everything again
    // would open the validated first passphrase for editing while its row still counts as locked.
    EXPECT_FALSE(Form->edPass1.Enabled) << "a validated row stays frozen";
    EXPECT_TRUE(Form->edPass2.Enabled);
    EXPECT_TRUE(Form->btnLock1.Enabled);
    EXPECT_TRUE(Form->btnLock2.Enabled);
}

// ---- Picture cache ----------------------------------------------------------

TEST_F(MainFormTest, PicturesAreDecodedOncePerResourceAndSize) {
    // Building the window has already decoded pictures, so new decodes are counted from here.
    const size_t Start = Screen.Decoded.size();
    // Both rows show the same CROSS and UNLOCKED pictures at the same size, so they share the
    // entries: three in all and not five.
    EXPECT_EQ(Form->CachedImages(), 3u) << "LOCKPIC, CROSS and UNLOCKED";
    Validate(1, "first person");
    Validate(2, "second person");
    // Unlocking goes back to CROSS and UNLOCKED, which must come from the cache. Across the four
    // clicks each row changes its two pictures twice, yet only CHECK and LOCKED are new.
    Form->LockClick(Form->btnLock1);
    Form->LockClick(Form->btnLock2);
    EXPECT_EQ(Screen.Decoded.size() - Start, 2u) << "CHECK and LOCKED, once each";
    EXPECT_EQ(Form->CachedImages(), 5u);

    // The size asked for comes from the target control. The state pictures hold CHECK at 24x24,
    // and the icon's 32x32 makes a separate entry.
    Form->LoadResImage(Form->imgIcon, "CHECK");
    EXPECT_EQ(Screen.Decoded.back(), "CHECK@32x32") << "another size is another entry";
    EXPECT_EQ(Form->CachedImages(), 6u);
    EXPECT_EQ(PictureOf(Form->imgIcon), "CHECK@32x32");
    EXPECT_TRUE(Form->imgIcon.Center);
    EXPECT_FALSE(Form->imgIcon.Stretch);
    // The same resource and size again must find the entry made just above, so the count stays at
    // 6.
    Form->LoadResImage(Form->imgIcon, "CHECK");
    EXPECT_EQ(Form->CachedImages(), 6u);
}

// ---- Sizes and names ----------------------------------------------------------

TEST(FormatSize, Table) {
    // The unit is chosen by the exact byte count before rounding. 1048575 is one byte short of a
    // megabyte, so it stays in KB and rounds up to 1024.0. KB and MB have one decimal, GB has two:
    // 5905580032 / 1073741824 is 5.50. GB is the largest unit, so INT64_MAX gives 2^63 / 2^30 =
    // 8589934592. A negative count is printed as plain bytes.
    const std::pair<int64_t, const char*> Cases[] = {
        {-5, "-5 bytes"},
        {0, "0 bytes"},
        {1023, "1023 bytes"},
        {1024, "1.0 KB"},
        {1536, "1.5 KB"},
        {1048575, "1024.0 KB"},
        {1048576, "1.0 MB"},
        {1073741823, "1024.0 MB"},
        {1073741824, "1.00 GB"},
        {5905580032, "5.50 GB"},
        {INT64_MAX, "8589934592.00 GB"},
    };
    for (const auto& [Bytes, Text] : Cases) {
        EXPECT_EQ(locker::FormatSize(Bytes), Text) << Bytes;
    }
}

TEST(ProposeExeName, Table) {
    // One trailing separator is dropped, then only the last extension is cut, so archive.tar.gz
    // keeps its .tar. In .config the last dot comes first and nothing is left before it, which
    // gives the bare "locked", the same as for the root. A dot in a parent folder, as in
    // v1.2/notes, must not cut the name.
    const std::pair<const char*, const char*> Cases[] = {
        {"/home/u/Photos", "Photos-locked"},
        {"/home/u/Photos/", "Photos-locked"},
        {"/home/u/report.pdf", "report-locked"},
        {"archive.tar.gz", "archive.tar-locked"},
        {"/", "locked"},
        {"/home/u/.config", "locked"},
        {"/home/u/v1.2/notes", "notes-locked"},
    };
    for (const auto& [Path, Name] : Cases) {
        EXPECT_EQ(locker::ProposeExeName(Path), Name) << Path;
    }
}

// ---- Source and list --------------------------------------------------------

TEST_F(MainFormTest, LoadingAFolderListsEveryItemWithItsSize) {
    const std::string Photos = Dir / "Photos";
    // 1536 bytes are exactly 1.5 KB. With the 5 bytes of b.txt the total is 1541, which still
    // rounds to 1.5 KB in the info line.
    WriteFile(Photos + "/a.jpg", std::string(1536, 'x'));
    WriteFile(Photos + "/sub/b.txt", "hello");
    // create_directory makes one level only, so it has to follow the writes that brought Photos
    // into being.
    fs::create_directory(Photos + "/empty");
    Form->LoadSourceForShot(Photos);

    EXPECT_EQ(Form->SourcePath(), Photos);
    EXPECT_EQ(Form->edSource.Text, Photos);
    EXPECT_EQ(Form->lblInfo.Text, "2 file(s), 1.5 KB in total.");
    EXPECT_EQ(Form->edExeName.Text, "Photos-locked");
    // The view's row count and the item list have to agree, since rows are fetched by index. An
    // ASSERT stops the test here, before the loop relies on the count.
    ASSERT_EQ(Form->lvFiles.RowCount, static_cast<int64_t>(Form->Items().size()));
    std::vector<std::pair<std::string, std::string>> Rows;
    // The list stores no row texts. Each row is asked for by its index, and FilesData fills in the
    // caption and one further column.
    for (int64_t I = 0; I < Form->lvFiles.RowCount; ++I) {
        locker::TListItem Item;
        Item.Index = I;
        Form->FilesData(Form->lvFiles, Item);
        ASSERT_EQ(Item.SubItems.size(), 1u);
        Rows.emplace_back(Item.Caption, Item.SubItems[0]);
    }
    // The chosen folder itself is the first row, and folders end in a slash. The other rows are
    // searched for, so their order is left open.
    EXPECT_EQ(Rows.front(), (std::pair<std::string, std::string>{"Photos/", "folder"}));
    EXPECT_NE(std::find(Rows.begin(), Rows.end(),
                        std::pair<std::string, std::string>{"Photos/a.jpg", "1.5 KB"}),
              Rows.end());
    EXPECT_NE(std::find(Rows.begin(), Rows.end(),
                        std::pair<std::string, std::string>{"Photos/sub/b.txt", "5 bytes"}),
              Rows.end());
    EXPECT_NE(std::find(Rows.begin(), Rows.end(),
                        std::pair<std::string, std::string>{"Photos/empty/", "folder"}),
              Rows.end());

    // Tries the index just below the first row and the one just past the last. Both must leave the
    // item exactly as it was handed in. The -1 is spelled as int64_t because the values in a
    // braced list must share one type.
    for (const int64_t Outside : {int64_t{-1}, Form->lvFiles.RowCount}) {
        locker::TListItem Item;
        Item.Index = Outside;
        Item.Caption = "untouched";
        Form->FilesData(Form->lvFiles, Item);
        EXPECT_EQ(Item.Caption, "untouched");
        EXPECT_TRUE(Item.SubItems.empty());
    }
}

TEST_F(MainFormTest, FolderWithoutFilesSaysSo) {
    const std::string Only = Dir / "Only";
    fs::create_directories(Only + "/sub");
    Form->LoadSourceForShot(Only);
    EXPECT_EQ(Form->lblInfo.Text, "That folder has no files in it (or none Quorvel may read).");
    // The folder and its subfolder are still listed. The message is about files only, so a source
    // with no files does not mean an empty list.
    EXPECT_EQ(Form->lvFiles.RowCount, 2);
}

TEST_F(MainFormTest, NameBoxIsFilledOnlyWhileEmpty) {
    WriteFile(Dir / "report.pdf", "pdf");
    WriteFile(Dir / "other.txt", "txt");
    // Blanks alone count as an empty name box, so the proposal replaces them.
    Form->edExeName.Text = "   ";
    Form->LoadSourceForShot(Dir / "report.pdf");
    EXPECT_EQ(Form->edExeName.Text, "report-locked");
    // The box now holds the proposal for report.pdf. The window treats it like a typed name and
    // keeps it although the source has changed.
    Form->LoadSourceForShot(Dir / "other.txt");
    EXPECT_EQ(Form->edExeName.Text, "report-locked");
}

TEST_F(MainFormTest, FailedLoadEmptiesTheListAndKeepsTheTypedText) {
    const std::string Good = Dir / "good.txt";
    WriteFile(Good, "x");
    // A good source is loaded first so that there is a path, a list and a proposed name that the
    // failed load could lose or leave behind.
    Form->LoadSourceForShot(Good);
    // A name that would break the message is shown escaped.
    const std::string Missing = Dir / "missing\nname";
    Form->edSource.Text = "typed by hand";

    Form->LoadSourceForShot(Missing);

    ASSERT_EQ(Screen.Messages.size(), 1u);
    const TShownMsg& M = Screen.Messages[0];
    EXPECT_EQ(M.Kind, locker::TMsgKind::mkWarning);
    // The path stands on its own line between the heading and the reason, so its line break must
    // appear as the four characters \x0a. Raw, it would look like a part of the message's layout.
    EXPECT_TRUE(
        M.Text.starts_with("Could not read that location:\n" + Dir / "missing\\x0aname" + "\n\n"))
        << M.Text;
    // The reason follows the last blank line, and adding 2 skips the two line breaks. The info
    // label must show the same reason as the message.
    EXPECT_EQ(M.Text.substr(M.Text.rfind("\n\n") + 2), Form->lblInfo.Text);
    EXPECT_FALSE(Form->lblInfo.Text.empty());
    EXPECT_TRUE(Form->SourcePath().empty());
    EXPECT_TRUE(Form->Items().empty());
    EXPECT_EQ(Form->lvFiles.RowCount, 0);
    EXPECT_EQ(Form->edSource.Text, "typed by hand");
    // Left from the first, successful load: a failed load clears the source but not the proposed
    // name.
    EXPECT_EQ(Form->edExeName.Text, "good-locked");
}

// Linux holds names that differ only in letter case; choosing such a source is
// refused at once, before anyone types a passphrase, since the locked program
// may be opened on Windows.
TEST_F(MainFormTest, ASourceWithNamesDifferingOnlyInCaseIsRefusedWhenChosen) {
    // The two names are separate files only where the file system tells letter case apart.
    // Elsewhere the second write would replace the first and nothing would be refused. The
    // expected text puts README.TXT first although it is written second.
    WriteFile(Dir / "Notes/Readme.txt", "a");
    WriteFile(Dir / "Notes/README.TXT", "b");
    Form->LoadSourceForShot(Dir / "Notes");
    const std::string Refusal = "Two names differ only in letter case, which Windows cannot hold "
                                "in one folder, and the locked program may be opened there: "
                                "Notes/README.TXT and Notes/Readme.txt";
    ASSERT_EQ(Screen.Messages.size(), 1u);
    EXPECT_EQ(Screen.Messages[0].Kind, locker::TMsgKind::mkWarning);
    EXPECT_TRUE(Screen.Messages[0].Text.ends_with("\n\n" + Refusal)) << Screen.Messages[0].Text;
    EXPECT_EQ(Form->lblInfo.Text, Refusal);
    EXPECT_TRUE(Form->SourcePath().empty());
}

TEST_F(MainFormTest, LeavingTheSourceEditReloadsOnlyANewExistingPath) {
    const std::string Data = Dir / "Data";
    WriteFile(Data + "/one", "1");
    Form->LoadSourceForShot(Data);
    WriteFile(Data + "/two", "2"); // seen only when loaded again
    // Two items, the folder and its one file. A reload would also find the second file and give
    // three, so the count alone tells whether the source was read again.
    const size_t Listed = Form->Items().size();

    struct TCase {
        std::string Typed;
        // Whether leaving the box with this text must read the source again.
        bool Reloads;
    };
    // Opening a FIFO for reading normally waits for a writer, so a window that tried to load it
    // could hang.
    ASSERT_EQ(mkfifo((Dir / "fifo").c_str(), 0600), 0);
    // All cases run on the same window with Data loaded, so the order matters. The first four must
    // leave the list untouched and show no message, even for a path that does not exist: leaving
    // the box is quieter than an explicit load.
    const TCase Cases[] = {
        {"  " + Data + "/ ", false}, // the loaded path, trimmed and without separator
        {Dir / "nowhere", false},
        {Dir / "fifo", false}, // exists, but is neither a file nor a folder
        {"", false},
        {Data, true}, // last: reloads and sees the new file
    };
    for (const TCase& C : Cases) {
        if (C.Reloads) {
            // Fails on purpose. It clears the loaded path, and its warning is removed right after
            // so that the check below sees only what SourceExit shows.
            Form->LoadSourceForShot(Dir / "nowhere"); // unload, so the same path is new again
            Screen.Messages.clear();
        }
        Form->edSource.Text = C.Typed;
        Form->SourceExit(Form->edSource);
        EXPECT_EQ(Form->Items().size(), C.Reloads ? Listed + 1 : Listed) << C.Typed;
        EXPECT_TRUE(Screen.Messages.empty()) << C.Typed;
    }
}

// Linux names differ by case: DATA is another folder than Data.
TEST_F(MainFormTest, PathsDifferingInCaseAreDifferentSources) {
    // Needs a file system that tells letter case apart. The folders hold one and two files, so the
    // info line shows which of them was read.
    WriteFile(Dir / "Data/one", "1");
    WriteFile(Dir / "DATA/one", "1");
    WriteFile(Dir / "DATA/two", "2");
    Form->LoadSourceForShot(Dir / "Data");
    Form->edSource.Text = Dir / "DATA";
    Form->SourceExit(Form->edSource);
    EXPECT_EQ(Form->SourcePath(), Dir / "DATA");
    EXPECT_EQ(Form->lblInfo.Text, "2 file(s), 2 bytes in total.");
}

TEST_F(MainFormTest, DropLoadsTheFirstItemOnly) {
    WriteFile(Dir / "Folder/x", "x");
    WriteFile(Dir / "b.txt", "b");
    // The trailing slash is dropped from the loaded path. c.txt was never created, and the lack of
    // a warning shows that items after the first are not looked at.
    Form->WMDropFiles({Dir / "Folder/", Dir / "b.txt", Dir / "c.txt"});
    EXPECT_EQ(Form->SourcePath(), Dir / "Folder");
    // An empty drop must return before the first item is read, and it keeps the source.
    Form->WMDropFiles({});
    EXPECT_EQ(Form->SourcePath(), Dir / "Folder");
    EXPECT_TRUE(Screen.Messages.empty());
}

TEST_F(MainFormTest, SelectionButtonsAskTheirChoosers) {
    WriteFile(Dir / "in/report.pdf", "pdf");
    // The answers are used in order and nullopt stands for a cancelled chooser, so the first click
    // changes nothing and the second loads the file.
    Screen.OpenAnswers = {std::nullopt, Dir / "in/report.pdf"};
    Form->FileClick(Form->btnFile);
    EXPECT_TRUE(Form->SourcePath().empty()) << "cancelled";
    Form->FileClick(Form->btnFile);
    EXPECT_EQ(Form->SourcePath(), Dir / "in/report.pdf");
    EXPECT_EQ(Screen.OpenAsked[0].Title, "Choose the file to lock");
    EXPECT_EQ(Screen.OpenAsked[0].Filter, "All files (*.*)|*.*");

    WriteFile(Dir / "Photos/p.jpg", "jpg");
    Screen.FolderAnswers = {Dir / "Photos/", std::nullopt};
    Form->BrowseClick(Form->btnBrowse);
    EXPECT_EQ(Form->SourcePath(), Dir / "Photos");
    Form->BrowseClick(Form->btnBrowse);
    EXPECT_EQ(Form->SourcePath(), Dir / "Photos");
    ASSERT_EQ(Screen.FolderAsked.size(), 2u);
    EXPECT_EQ(Screen.FolderAsked[0].first, "Choose the folder to lock");
    EXPECT_EQ(Screen.FolderAsked[0].second, Dir / "in/") << "folder of the loaded file";
    // Photos is loaded by now, and the chooser starts in the folder that holds it, not inside it.
    EXPECT_EQ(Screen.FolderAsked[1].second, Dir.Path() + "/");
}

// A locked program is opened as data in the unlock window; the source to lock
// stays what it was.
TEST_F(MainFormTest, OpenAsksForALockedProgramAndHandsItToTheOpener) {
    WriteFile(Dir / "in/report.pdf", "pdf");
    // Loads a source first, so the last checks can show that opening a locked program leaves it
    // alone.
    Form->WMDropFiles({Dir / "in/report.pdf"});
    Screen.OpenAnswers = {std::nullopt, Dir / "Data.exe"};
    Form->OpenClick(Form->btnOpen);
    EXPECT_TRUE(Screen.Opened.empty()) << "cancelled";
    Form->OpenClick(Form->btnOpen);
    // Data.exe does not exist in the test folder. The window hands the chosen path on unchanged
    // and leaves reading it to the opener.
    EXPECT_EQ(Screen.Opened, std::vector<std::string>{Dir / "Data.exe"});
    ASSERT_EQ(Screen.OpenAsked.size(), 2u);
    EXPECT_EQ(Screen.OpenAsked[0].Title, "Open a locked program");
    EXPECT_EQ(Screen.OpenAsked[0].Filter,
              "Locked programs (*.run, *.exe)|*.run;*.exe|All files (*.*)|*.*");
    EXPECT_EQ(Form->SourcePath(), Dir / "in/report.pdf");
    EXPECT_TRUE(Screen.Messages.empty());
}

// ---- Key file --------------------------------------------------------------

TEST_F(MainFormTest, KeyGenerationProposesItsNameAndFolder) {
    Screen.SaveAnswers = {std::nullopt};
    // Called directly, this works although the button is disabled at the start, since only
    // Dispatch looks at Enabled. With no source and no name the proposal falls back to locked.qkey
    // and gives no folder.
    Form->KeyGenClick(Form->btnGenerate);
    WriteFile(Dir / "src/Photos/p.jpg", "jpg");
    Form->LoadSourceForShot(Dir / "src/Photos");
    // The first click used up the earlier answer, so another cancel is queued.
    Screen.SaveAnswers = {std::nullopt};
    Form->KeyGenClick(Form->btnGenerate);

    ASSERT_EQ(Screen.SaveAsked.size(), 2u);
    EXPECT_EQ(Screen.SaveAsked[0].FileName, "locked.qkey");
    EXPECT_EQ(Screen.SaveAsked[0].InitialDir, "");
    EXPECT_EQ(Screen.SaveAsked[1].FileName, "Photos-locked.qkey");
    // The folder that holds the source is proposed, not the source folder itself.
    EXPECT_EQ(Screen.SaveAsked[1].InitialDir, Dir / "src/");
    for (const locker::TFileDialogOptions& O : Screen.SaveAsked) {
        EXPECT_EQ(O.Title, "Save the new key file as");
        EXPECT_EQ(O.Filter, "Quorvel key file (*.qkey)|*.qkey");
        EXPECT_EQ(O.DefaultExt, "qkey");
        EXPECT_FALSE(O.OverwritePrompt) << "the window refuses existing names itself";
    }
    EXPECT_TRUE(Screen.Messages.empty());
    EXPECT_TRUE(Form->KeyPath().empty());
}

TEST_F(MainFormTest, KeyGenerationOutcomes) {
    WriteFile(Dir / "taken.qkey", "keep me");
    struct TCase {
        std::string Chosen;
        std::string Written; // empty: nothing created
        // Without a value the text comes from CreateKeyFile, so only its kind and that it is not
        // empty are checked.
        std::optional<TShownMsg> Message;
    };
    const std::string Created = "Key file created:\n";
    const std::string Advice = "\n\nNow press \"Encrypt and create the locked program\". Keep "
                               "this key file apart from the locked program.";
    // An extension is added only where the name has none: plain becomes plain.qkey and key.bin
    // stays as it is. The test for an existing file must come after that step, or "taken" would
    // pass and then meet taken.qkey. The successes come first so that the refusals have a key to
    // keep.
    const TCase Cases[] = {
        {Dir / "plain", Dir / "plain.qkey", Info(Created + Dir / "plain.qkey" + Advice)},
        {Dir / "key.bin", Dir / "key.bin", Info(Created + Dir / "key.bin" + Advice)},
        {Dir / "taken.qkey", "",
         Warning("That key file already exists and will not be overwritten. Choose a new name.")},
        {Dir / "taken", "", // becomes taken.qkey, which exists
         Warning("That key file already exists and will not be overwritten. Choose a new name.")},
        {Dir / "no/such/folder/k.qkey", "", std::nullopt}, // CreateKeyFile's own error
    };
    // The key of the last success. After a refusal the window must still show this one and not the
    // name just tried.
    std::string LastKey;
    for (const TCase& C : Cases) {
        Screen.Messages.clear();
        Screen.SaveAnswers = {C.Chosen};
        Form->KeyGenClick(Form->btnGenerate);
        ASSERT_EQ(Screen.Messages.size(), 1u) << C.Chosen;
        if (C.Message) {
            EXPECT_EQ(Screen.Messages[0], *C.Message);
        } else {
            EXPECT_EQ(Screen.Messages[0].Kind, locker::TMsgKind::mkError);
            EXPECT_FALSE(Screen.Messages[0].Text.empty());
        }
        if (!C.Written.empty()) {
            LastKey = C.Written;
            EXPECT_EQ(fs::file_size(C.Written), vel::KeyFileNewSize);
        }
        EXPECT_EQ(Form->KeyPath(), LastKey) << C.Chosen;
        EXPECT_EQ(Form->edKeyName.Text, LastKey);
    }
    // Shows that neither refusal touched the existing file, not even by cutting it to zero length.
    EXPECT_EQ(FileText(Dir / "taken.qkey"), "keep me");

    // Ticks the box first, since the key was made without key-file mode and unticking has to be a
    // real change.
    Form->chkKeyFile.Checked = true;
    Form->KeyFileClick(Form->chkKeyFile);
    Form->chkKeyFile.Checked = false;
    Form->KeyFileClick(Form->chkKeyFile);
    EXPECT_EQ(Form->KeyPath(), LastKey) << "unticking keeps the generated key";
}

// ---- Icon ------------------------------------------------------------------

TEST_F(MainFormTest, IconChoiceAndReset) {
    const std::string Ico = std::string(QVEL_ASSETS_DIR) + "/qvel.ico";
    const std::string NotIco = Dir / "fake.ico";
    WriteFile(NotIco, "not an icon at all");

    Screen.OpenAnswers = {std::nullopt, NotIco};
    Form->IconClick(Form->btnIcon);
    EXPECT_TRUE(Screen.Messages.empty()) << "cancelled";
    Form->IconClick(Form->btnIcon);
    ASSERT_EQ(Screen.Messages.size(), 1u);
    // The expected text comes from the same checker, so this test fixes that its message is passed
    // on and shown as a warning, not how it is worded.
    EXPECT_EQ(Screen.Messages[0], Warning(vel::CheckIconFile(NotIco).Message));
    EXPECT_TRUE(Form->IconFile().empty());
    EXPECT_EQ(Form->lblIconName.Text, "Default Icon");
    EXPECT_EQ(Screen.OpenAsked[0].Title, "Choose an icon for the locked program");
    EXPECT_EQ(Screen.OpenAsked[0].Filter, "Icons (*.ico)|*.ico");

    Screen.Messages.clear();
    // The file now passes CheckIconFile but the screen cannot draw it. The choice may take effect
    // only after both steps, so the path and the picture must still be the default.
    Screen.IconPreviewError = "no decoder";
    Screen.OpenAnswers = {Ico};
    Form->IconClick(Form->btnIcon);
    EXPECT_EQ(Screen.Messages,
              std::vector<TShownMsg>{Warning("That icon could not be read: no decoder")});
    EXPECT_TRUE(Form->IconFile().empty());
    EXPECT_EQ(PictureOf(Form->imgIcon), "MAINICON@32");

    Screen.Messages.clear();
    Screen.IconPreviewError.clear();
    Screen.OpenAnswers = {Ico};
    Form->IconClick(Form->btnIcon);
    EXPECT_TRUE(Screen.Messages.empty());
    EXPECT_EQ(Form->IconFile(), Ico);
    EXPECT_EQ(Form->lblIconName.Text, "qvel.ico");
    EXPECT_EQ(PictureOf(Form->imgIcon), "ico:" + Ico);

    // Fails after a success. The path set by the good choice has to stay, so it must not be
    // cleared before the new file has been checked.
    Screen.OpenAnswers = {NotIco};
    Form->IconClick(Form->btnIcon);
    EXPECT_EQ(Form->IconFile(), Ico) << "a failed choice keeps the previous one";

    Form->IconResetClick(Form->imgIcon);
    EXPECT_TRUE(Form->IconFile().empty());
    EXPECT_EQ(Form->lblIconName.Text, "Default Icon");
    EXPECT_EQ(PictureOf(Form->imgIcon), "MAINICON@32");
}

// ---- Events ---------------------------------------------------------------------

// Each control's event reaches the handler the layout table names for it, with
// no toolkit in between: what each handler does first shows it ran.
TEST_F(MainFormTest, EachControlsEventReachesItsHandler) {
    using enum ui::TEventKind;
    using locker::TfrmMain;
    const std::string Folder = TmpDir + "/source";
    WriteFile(Folder + "/a.txt", "a");
    // An unknown name throws, so a misspelled control fails the test instead of leaving a
    // reference to nothing.
    const auto Find = [](const TfrmMain& F, const std::string& Name) -> const locker::TControl& {
        for (const locker::TControl* C : F.Controls()) {
            if (C->Name == Name) {
                return *C;
            }
        }
        throw std::out_of_range(Name);
    };
    using TStep = std::function<void(TFakeScreen & S, TfrmMain & F)>;
    const auto Warned = [](const std::string& Text) -> TStep {
        // The text is captured by value because the step runs long after Warned has returned.
        return [Text](TFakeScreen& S, TfrmMain&) {
            EXPECT_EQ(S.Messages, std::vector<TShownMsg>{Warning(Text)});
        };
    };
    // One control and event, with an optional step to set up the window and a step that checks a
    // trace only that control's handler leaves.
    struct TCase {
        const char* Control;
        ui::TEventKind Event;
        TStep Before;
        TStep Check;
    };
    const TCase Cases[] = {
        {"btnLock1", ekClick, {}, Warned("The first passphrase needs at least 8 characters.")},
        {"btnLock2", ekClick, {}, Warned("The second passphrase needs at least 8 characters.")},
        {"cbPeople", ekClick, [](TFakeScreen&, TfrmMain& F) { F.cbPeople.ItemIndex = 1; },
         [](TFakeScreen&, TfrmMain& F) { EXPECT_EQ(F.People(), 3u); }},
        {"cbNeeded", ekClick,
         [](TFakeScreen&, TfrmMain& F) {
             // The choices for the needed people start at 2, so index 1 means 3. Four people are
             // set first so that 3 is on offer.
             F.SetPeople(4, 2);
             F.cbNeeded.ItemIndex = 1;
         },
         [](TFakeScreen&, TfrmMain& F) { EXPECT_EQ(F.Needed(), 3u); }},
        {"edSource", ekExit, [&](TFakeScreen&, TfrmMain& F) { F.edSource.Text = Folder; },
         [&](TFakeScreen&, TfrmMain& F) { EXPECT_EQ(F.SourcePath(), Folder); }},
        // Enter in the box loads it too.
        {"edSource", ekActivate, [&](TFakeScreen&, TfrmMain& F) { F.edSource.Text = Folder; },
         [&](TFakeScreen&, TfrmMain& F) { EXPECT_EQ(F.SourcePath(), Folder); }},
        {"btnFile", ekClick, [](TFakeScreen& S, TfrmMain&) { S.OpenAnswers = {std::nullopt}; },
         [](TFakeScreen& S, TfrmMain&) {
             EXPECT_EQ(S.OpenAsked.at(0).Title, "Choose the file to lock");
         }},
        {"btnOpen", ekClick, [](TFakeScreen& S, TfrmMain&) { S.OpenAnswers = {std::nullopt}; },
         [](TFakeScreen& S, TfrmMain&) {
             EXPECT_EQ(S.OpenAsked.at(0).Title, "Open a locked program");
         }},
        {"btnBrowse", ekClick, [](TFakeScreen& S, TfrmMain&) { S.FolderAnswers = {std::nullopt}; },
         [](TFakeScreen& S, TfrmMain&) {
             EXPECT_EQ(S.FolderAsked.at(0).first, "Choose the folder to lock");
         }},
        {"chkKeyFile", ekClick, [](TFakeScreen&, TfrmMain& F) { F.chkKeyFile.Checked = true; },
         [](TFakeScreen&, TfrmMain& F) { EXPECT_TRUE(F.btnGenerate.Enabled); }},
        {"btnGenerate", ekClick,
         [](TFakeScreen& S, TfrmMain& F) {
             // The button is disabled until key-file mode is on, and Dispatch ignores disabled
             // controls. Without this step the handler would not run.
             F.chkKeyFile.Checked = true;
             F.KeyFileClick(F.chkKeyFile);
             S.SaveAnswers = {std::nullopt};
         },
         [](TFakeScreen& S, TfrmMain&) {
             EXPECT_EQ(S.SaveAsked.at(0).Title, "Save the new key file as");
         }},
        {"btnIcon", ekClick, [](TFakeScreen& S, TfrmMain&) { S.OpenAnswers = {std::nullopt}; },
         [](TFakeScreen& S, TfrmMain&) {
             EXPECT_EQ(S.OpenAsked.at(0).Title, "Choose an icon for the locked program");
         }},
        {"cbTarget", ekClick, [](TFakeScreen&, TfrmMain& F) { F.cbTarget.ItemIndex = 1; },
         [](TFakeScreen&, TfrmMain& F) { EXPECT_EQ(F.Target(), locker::TTarget::tgWindows); }},
        {"imgIcon", ekDblClick, [](TFakeScreen&, TfrmMain& F) { F.lblIconName.Text = "a.ico"; },
         [](TFakeScreen&, TfrmMain& F) { EXPECT_EQ(F.lblIconName.Text, "Default Icon"); }},
        {"btnEncrypt",
         ekClick,
         {},
         [](TFakeScreen& S, TfrmMain&) {
             // ASSERT returns from this lambda, which works because the lambda returns nothing. It
             // guards the index on the next line.
             ASSERT_EQ(S.Messages.size(), 1u);
             EXPECT_EQ(S.Messages[0].Kind, locker::TMsgKind::mkWarning);
         }},
    };
    // Collects each control and event pair tried below, for the comparison with the window's own
    // handlers at the end.
    std::set<std::pair<std::string, ui::TEventKind>> Covered;
    // The buttons of rows 3 to 9, shown once there are nine people.
    for (int Row = 3; Row <= 9; ++Row) {
        SCOPED_TRACE(Row);
        TFakeScreen S;
        TfrmMain F(S, FormIterations, qvel_test::StillClock);
        // All nine people are set for each row so that its button is shown and takes events.
        F.SetPeople(9, 2);
        const std::string Button = "btnLock" + std::to_string(Row);
        F.Dispatch(Find(F, Button), ekClick);
        EXPECT_EQ(S.Messages,
                  std::vector<TShownMsg>{Warning("The passphrase of Person " + std::to_string(Row) +
                                                 " needs at least 8 characters.")});
        Covered.emplace(Button, ekClick);
    }
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Control);
        // A fresh screen and window for each case keep messages and settings of one case out of
        // the next.
        TFakeScreen S;
        TfrmMain F(S, FormIterations, qvel_test::StillClock);
        // Calling an empty std::function throws, so cases without a setup step are skipped here.
        if (Case.Before) {
            Case.Before(S, F);
        }
        F.Dispatch(Find(F, Case.Control), Case.Event);
        Case.Check(S, F);
        Covered.emplace(Case.Control, Case.Event);
    }

    // The file list's rows come from its own handler.
    TypeSource(Folder);
    // Leaving the box loads the folder, which gives the list a row to ask for. The item below
    // keeps its default index and is expected to be the first row, the folder itself.
    Form->Dispatch(Form->edSource, ekExit);
    locker::TListItem Row;
    Form->DispatchData(Find(*Form, "lvFiles"), Row);
    EXPECT_EQ(Row.Caption, "source/");
    Covered.emplace("lvFiles", ekData);

    // No control has a handler the cases above leave out.
    for (const locker::TControl* C : Form->Controls()) {
        // Works in both directions: a handler without a case fails, and so does a case whose
        // control has no such handler. A new handler therefore needs a case above. ekChange has no
        // case at all, so no control may handle it.
        for (const auto Event : {ekClick, ekChange, ekExit, ekDblClick, ekActivate, ekData}) {
            EXPECT_EQ(Form->Handles(*C, Event), Covered.count({C->Name, Event}) == 1)
                << C->Name << " " << static_cast<int>(Event);
        }
    }
}

// The choice of system sets the program's extension and whether autorun.inf
// can be asked for; a tick made for a Windows program waits while Linux is
// chosen.
TEST_F(MainFormTest, TheChosenSystemSetsTheExtensionAndTheAutorunBox) {
    const struct {
        int Choice;
        locker::TTarget Target;
        const char* Ext;
        bool AutorunOpen;
    } Steps[] = {
        {1, locker::TTarget::tgWindows, ".exe", true},
        {0, locker::TTarget::tgLinux, ".run", false},
        {1, locker::TTarget::tgWindows, ".exe", true},
    };
    // Ticked while Linux is still chosen and the box is disabled. The tick must come through all
    // three steps, so disabling the box may not clear it.
    Form->chkIni.Checked = true;
    for (const auto& Step : Steps) {
        SCOPED_TRACE(Step.Ext);
        // The new index alone has no effect. The click sent next makes the window read it.
        Form->cbTarget.ItemIndex = Step.Choice;
        Form->Dispatch(Form->cbTarget, ui::TEventKind::ekClick);
        EXPECT_EQ(Form->Target(), Step.Target);
        EXPECT_EQ(Form->lblExt.Text, Step.Ext);
        EXPECT_EQ(Form->chkIni.Enabled, Step.AutorunOpen);
        EXPECT_TRUE(Form->chkIni.Checked) << "the tick is kept";
    }
    // Set from outside (the terminal's --for), the choice shows it.
    Form->SetTarget(locker::TTarget::tgLinux);
    EXPECT_EQ(Form->cbTarget.ItemIndex, 0);
    EXPECT_FALSE(Form->chkIni.Enabled);
}

TEST_F(MainFormTest, EventsOfDisabledControlsAreIgnored) {
    // Stops the test if the button is enabled at the start, since the check below would then say
    // nothing about disabled controls.
    ASSERT_FALSE(Form->btnGenerate.Enabled);
    Form->Dispatch(Form->btnGenerate, ui::TEventKind::ekClick);
    EXPECT_TRUE(Screen.SaveAsked.empty());
}

} // namespace
