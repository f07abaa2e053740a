// The re-enter dialog and ConfirmPassphrase over a scripted owner.
#include "locker/confirm_form.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using locker::TModalResult;

// Types Typed into the dialog and closes it with Result; keeps what it saw.
class TScriptedOwner : public locker::IConfirmOwner {
public:
    TScriptedOwner(TModalResult AResult, std::string ATyped)
        : Result(AResult), Typed(std::move(ATyped)) {}
    // Notes the edit's state before typing into it; the other way round, EmptyAtStart would
    // describe the scripted text. No button is pressed: the result is simply returned, as if the
    // dialog had closed with it.
    TModalResult ShowConfirmModal(locker::TfrmConfirm& Dialog) override {
        Caption = Dialog.Caption;
        Prompt = Dialog.lblPrompt.Text;
        EmptyAtStart = Dialog.edConfirm.Text.empty();
        Dialog.edConfirm.Text = Typed;
        return Result;
    }
    TModalResult Result;
    std::string Typed;
    std::string Caption;
    std::string Prompt;
    bool EmptyAtStart = false;
};

TEST(ConfirmForm, DesignedLayout) {
    locker::TfrmConfirm D;
    EXPECT_EQ(D.Caption, "Re-enter passphrase");
    EXPECT_EQ(D.ClientWidth, 480);
    EXPECT_EQ(D.ClientHeight, 110);
    EXPECT_EQ(D.lblPrompt.Text, "Re-enter the passphrase to validate it.");
    EXPECT_EQ(D.edConfirm.PasswordChar, '*');
    EXPECT_EQ(D.btnSubmit.Text, "Submit");
    EXPECT_EQ(D.btnCancel.Text, "Cancel");
    // Checks the right and bottom edges only, against the designed client size rather than a
    // window on the screen.
    for (const locker::TControl* C : D.Controls()) {
        EXPECT_LE(C->Bounds.Left + C->Bounds.Width, D.ClientWidth) << C->Name;
        EXPECT_LE(C->Bounds.Top + C->Bounds.Height, D.ClientHeight) << C->Name;
    }
}

TEST(ConfirmForm, ReturnsTheTextOnlyWhenSubmitted) {
    struct TCase {
        TModalResult Result;
        std::string Typed;
        bool Ok;
        std::string Value;
    };
    // An empty text that was submitted still counts as an answer, so success cannot be judged from
    // the text alone. Text typed before a cancel or a plain close must not come through.
    const TCase Cases[] = {
        {TModalResult::mrOk, "typed again", true, "typed again"},
        {TModalResult::mrOk, "", true, ""},
        {TModalResult::mrCancel, "typed then cancelled", false, ""},
        {TModalResult::mrNone, "closed by the close box", false, ""},
    };
    for (const TCase& C : Cases) {
        TScriptedOwner Owner(C.Result, C.Typed);
        // Starts out filled, so the cases expecting an empty value show that ConfirmPassphrase
        // clears it on a cancel instead of leaving it untouched.
        ui::TSecretText Value = "left over";
        EXPECT_EQ(locker::ConfirmPassphrase(Owner, "Re-enter first passphrase",
                                            "Re-enter the first passphrase to validate it.", Value),
                  C.Ok);
        EXPECT_EQ(Value.Str(), C.Value);
        EXPECT_EQ(Owner.Caption, "Re-enter first passphrase");
        EXPECT_EQ(Owner.Prompt, "Re-enter the first passphrase to validate it.");
        // The edit has to be empty when the dialog appears, so that the passphrase really is typed
        // a second time.
        EXPECT_TRUE(Owner.EmptyAtStart);
    }
}

} // namespace
