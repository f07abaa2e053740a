// The locker's rows for any k of n people without a display: the choices of
// how many, a name and a validated passphrase for each row, what a change of
// the number keeps, and the window growing with the rows.
#include "locker/main_form.h"
#include "tests/locker/form_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace qvel_test;
using locker::TModalResult;

class PeopleRows : public TFormFixture {
protected:
    // Three people, two needed, as the choices make it.
    void ThreeOfWhomTwo() {
        Form->cbPeople.ItemIndex = 1;
        Form->PeopleClick(Form->cbPeople);
        ASSERT_EQ(Form->People(), 3u);
        ASSERT_EQ(Form->Needed(), 2u);
    }
    void Name(size_t Row, const std::string& Text) { Form->PassRow(Row).Name.Text = Text; }
};

TEST_F(PeopleRows, TwoOfTwoIsTheTwoPassphraseWindow) {
    EXPECT_EQ(Form->cbPeople.Items,
              (std::vector<std::string>{"2", "3", "4", "5", "6", "7", "8", "9"}));
    EXPECT_EQ(Form->cbPeople.ItemIndex, 0);
    EXPECT_EQ(Form->cbNeeded.Items, std::vector<std::string>{"2"});
    EXPECT_EQ(Form->cbNeeded.ItemIndex, 0);
    EXPECT_EQ(Form->ClientHeight, 454);
    EXPECT_EQ(Form->edPass1.Bounds, (locker::TBounds{114, 16, 322, 25}));
    for (size_t Row = 1; Row <= 9; ++Row) {
        EXPECT_FALSE(Form->PassRow(Row).Name.Visible) << Row;
        EXPECT_EQ(Form->PassRow(Row).Button.Visible, Row <= 2) << Row;
    }
}

// The needed number's choices follow the people's; fewer people than needed
// lower it; the window, the box of rows and everything below them grow by a
// row's height for each row.
TEST_F(PeopleRows, ChoicesShapeTheRowsAndTheWindow) {
    ThreeOfWhomTwo();
    EXPECT_EQ(Form->cbNeeded.Items, (std::vector<std::string>{"2", "3"}));
    EXPECT_EQ(Form->ClientHeight, 484);
    EXPECT_EQ(Form->MinClientHeight, 484);
    EXPECT_EQ(Form->gbPass.Bounds.Height, 130);
    EXPECT_EQ(Form->chkIni.Bounds.Top, 106);
    EXPECT_EQ(Form->btnEncrypt.Bounds.Top, 448);
    EXPECT_EQ(Form->edSource.Bounds.Top, 194);
    for (size_t Row = 1; Row <= 3; ++Row) {
        const auto R = Form->PassRow(Row);
        EXPECT_TRUE(R.Name.Visible && R.Pass.Visible && R.Button.Visible) << Row;
        EXPECT_EQ(R.Name.Text, "Person " + std::to_string(Row));
        EXPECT_EQ(R.Pass.Bounds.Top, 16 + 30 * static_cast<int>(Row - 1));
        EXPECT_GT(R.Pass.Bounds.Left, R.Name.Bounds.Left + R.Name.Bounds.Width);
        EXPECT_EQ(R.Button.Text, "Lock " + std::to_string(Row));
    }
    EXPECT_FALSE(Form->PassRow(4).Button.Visible);

    Form->SetPeople(9, 9);
    EXPECT_EQ(Form->cbNeeded.ItemIndex, 7);
    EXPECT_EQ(Form->ClientHeight, 454 + 7 * 30);
    Form->cbPeople.ItemIndex = 2;
    Form->PeopleClick(Form->cbPeople);
    EXPECT_EQ(Form->People(), 4u);
    EXPECT_EQ(Form->Needed(), 4u) << "as many as there are";
    Form->cbNeeded.ItemIndex = 0;
    Form->NeededClick(Form->cbNeeded);
    EXPECT_EQ(Form->Needed(), 2u);
    EXPECT_EQ(Form->People(), 4u);

    // Back at two of two the name boxes go and the passphrase boxes are whole again.
    Form->SetPeople(2, 2);
    EXPECT_EQ(Form->ClientHeight, 454);
    EXPECT_EQ(Form->btnEncrypt.Bounds.Top, 418);
    EXPECT_EQ(Form->edPass2.Bounds, (locker::TBounds{114, 46, 322, 25}));
    EXPECT_FALSE(Form->edName1.Visible);
}

TEST_F(PeopleRows, ShapesOutOfRangeAreRefused) {
    struct TCase {
        size_t People, Needed;
        const char* Message;
    };
    const TCase Cases[] = {
        {1, 1, "A lock is for 2 to 9 people."},
        {10, 2, "A lock is for 2 to 9 people."},
        {3, 1, "The people needed must be from 2 to 3."},
        {3, 4, "The people needed must be from 2 to 3."},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Message);
        try {
            Form->SetPeople(C.People, C.Needed);
            ADD_FAILURE() << "accepted";
        } catch (const locker::ELockCheck& E) {
            EXPECT_STREQ(E.what(), C.Message);
        }
        EXPECT_EQ(Form->People(), 2u);
    }
}

// A row's Lock button takes a name first: 1 to 64 bytes of UTF-8 without
// control characters, and no other row's.
TEST_F(PeopleRows, NamesAreCheckedBeforeThePassphrase) {
    ThreeOfWhomTwo();
    const std::string Bad = "Each name needs 1 to 64 bytes of text without control characters.";
    struct TCase {
        const char* What;
        std::string Name;
        std::string Message; // empty: the passphrase is asked again
    };
    const TCase Cases[] = {
        {"empty", "", Bad},
        {"65 bytes", std::string(65, 'a'), Bad},
        {"64 bytes", std::string(64, 'a'), ""},
        {"tab", "Ali\tce", Bad},
        {"DEL", "Alice\x7F", Bad},
        {"C1 control", "Alice\xC2\x85", Bad},
        {"not UTF-8", "Alic\xE9", Bad},
        {"another row's", "Person 2",
         "Two people are named Person 2: each name must be different."},
        {"letters of any script", "Zo\xC3\xAB \xE5\xB1\xB1\xE7\x94\xB0", ""},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.What);
        Screen.Messages.clear();
        Screen.ConfirmAsked.clear();
        Name(1, C.Name);
        Form->edPass1.Text = "alice's words";
        Screen.ConfirmAnswers = {{TModalResult::mrCancel, ""}};
        Form->LockClick(Form->btnLock1);
        if (C.Message.empty()) {
            EXPECT_TRUE(Screen.Messages.empty());
            ASSERT_EQ(Screen.ConfirmAsked.size(), 1u);
            EXPECT_EQ(Screen.ConfirmAsked[0].Caption, "Re-enter the passphrase of " + C.Name);
        } else {
            EXPECT_EQ(Screen.Messages, std::vector<TShownMsg>{Warning(C.Message)});
            EXPECT_TRUE(Screen.ConfirmAsked.empty());
            Screen.ConfirmAnswers.clear();
        }
        EXPECT_FALSE(Form->Locked(1));
    }
}

// Each row runs the two rows' flow, its messages naming its person.
TEST_F(PeopleRows, EachRowIsValidatedByTypingItAgain) {
    ThreeOfWhomTwo();
    Name(3, "Carol");
    Validate(1, "alice's words");
    const auto Press = [&](const std::string& Text, std::vector<TConfirmAnswer> Answers) {
        Screen.Messages.clear();
        Form->PassRow(3).Pass.Text = Text;
        Screen.ConfirmAnswers.assign(Answers.begin(), Answers.end());
        Form->LockClick(Form->PassRow(3).Button);
    };
    Press("carol", {});
    EXPECT_EQ(Screen.Messages, std::vector<TShownMsg>{Warning(
                                   "The passphrase of Carol needs at least 8 characters.")});
    Press("alice's words", {});
    EXPECT_EQ(Screen.Messages,
              std::vector<TShownMsg>{Warning("Two people's passphrases must be different - "
                                             "otherwise one person could stand for two.")});
    Press("carol's words", {{TModalResult::mrOk, "carol's word"}});
    EXPECT_EQ(Screen.Messages,
              std::vector<TShownMsg>{Warning("That did not match the passphrase of Carol.")});
    EXPECT_EQ(Screen.ConfirmAsked.back().Prompt,
              "Re-enter the passphrase of Carol to validate it.");
    EXPECT_FALSE(Form->Locked(3));
    Press("carol's words", {{TModalResult::mrOk, "carol's words"}});
    EXPECT_TRUE(Screen.Messages.empty());
    const auto Row3 = Form->PassRow(3);
    EXPECT_TRUE(Form->Locked(3));
    EXPECT_EQ(Row3.State.Text, "Validated");
    EXPECT_EQ(PictureOf(Row3.LockImg), "LOCKED@24x24");
    EXPECT_EQ(Row3.Button.Text, "Unlock 3");
    EXPECT_FALSE(Row3.Pass.Enabled);

    // Unlocking keeps the text and gives the row's box the focus.
    Form->LockClick(Row3.Button);
    EXPECT_FALSE(Form->Locked(3));
    EXPECT_EQ(Row3.Pass.Text, "carol's words");
    EXPECT_EQ(Screen.Focused, &Row3.Pass);
}

// Rows that stay keep their passphrase and validation; a row that goes has
// its passphrase wiped and comes back empty, as "Person N".
TEST_F(PeopleRows, ChangingTheNumberKeepsTheRowsThatStay) {
    Validate(1, "alice's words");
    Validate(2, "bob's own words");
    ThreeOfWhomTwo();
    EXPECT_TRUE(Form->Locked(1) && Form->Locked(2)) << "the two rows stay validated";
    Name(3, "Carol");
    Validate(3, "carol's words");
    Form->SetPeople(4, 3);
    EXPECT_TRUE(Form->Locked(1) && Form->Locked(2) && Form->Locked(3));
    EXPECT_FALSE(Form->Locked(4));

    Form->cbPeople.ItemIndex = 0;
    Form->PeopleClick(Form->cbPeople);
    EXPECT_EQ(Form->Needed(), 2u);
    EXPECT_TRUE(Form->Locked(1) && Form->Locked(2));
    EXPECT_EQ(Form->edPass2.Text, "bob's own words");
    const auto Row3 = Form->PassRow(3);
    EXPECT_TRUE(Row3.Pass.Text.empty());
    EXPECT_FALSE(Form->Locked(3));
    EXPECT_FALSE(Row3.Button.Visible);

    ThreeOfWhomTwo();
    EXPECT_EQ(Row3.Name.Text, "Person 3");
    EXPECT_TRUE(Row3.Pass.Text.empty());
    EXPECT_EQ(Row3.Button.Text, "Lock 3");
}

TEST_F(PeopleRows, KeyFileModeFreezesEveryRowAndTheChoices) {
    ThreeOfWhomTwo();
    Form->chkKeyFile.Checked = true;
    Form->KeyFileClick(Form->chkKeyFile);
    EXPECT_FALSE(Form->cbPeople.Enabled);
    EXPECT_FALSE(Form->cbNeeded.Enabled);
    for (size_t Row = 1; Row <= 3; ++Row) {
        const auto R = Form->PassRow(Row);
        EXPECT_FALSE(R.Name.Enabled || R.Pass.Enabled || R.Button.Enabled) << Row;
    }
    Form->chkKeyFile.Checked = false;
    Form->KeyFileClick(Form->chkKeyFile);
    EXPECT_TRUE(Form->cbPeople.Enabled && Form->PassRow(3).Button.Enabled);
}

// The lock starts only once every row is validated under a name of its own.
TEST_F(PeopleRows, LockIsRefusedUntilEveryRowIsValidated) {
    WriteFile(TmpDir + "/Data/a.txt", "a");
    TypeSource(TmpDir + "/Data");
    ThreeOfWhomTwo();
    Name(1, "Alice");
    Name(2, "Bob");
    Name(3, "Carol");
    Validate(1, "alice's words");
    Validate(3, "carol's words");
    Form->EncryptClick(Form->btnEncrypt);
    EXPECT_EQ(Screen.Messages, std::vector<TShownMsg>{Warning(
                                   "Every passphrase must be validated first: Bob's is not yet.")});
    Validate(2, "bob's own words");
    Name(3, "Alice");
    Screen.Messages.clear();
    Form->EncryptClick(Form->btnEncrypt);
    EXPECT_EQ(Screen.Messages, std::vector<TShownMsg>{Warning(
                                   "Two people are named Alice: each name must be different.")});
    EXPECT_TRUE(Screen.SaveAsked.empty()) << "nothing is asked before the rows are ready";
}

} // namespace
