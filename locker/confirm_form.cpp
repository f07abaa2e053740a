/*
 * Builds the re-enter dialog's controls and runs one round of it. ConfirmPassphrase hands a fresh
 * form to its owner to show, and passes the typed text on only when the owner answers mrOk. The
 * form lives on the stack for that one call, with a guard that clears the edit box.
 */
#include "locker/confirm_form.h"

namespace locker {

namespace {

void Place(TControl& C, const char* Name, TControlKind Kind, int Left, int Top, int Width,
           int Height, const char* Text, int TabOrder) {
    C.Name = Name;
    C.Kind = Kind;
    C.Bounds = {Left, Top, Width, Height};
    C.Text = Text;
    C.TabOrder = TabOrder;
}

// Clears the typed text when the dialog goes, on every path.
class TClearOnExit {
public:
    explicit TClearOnExit(TControl& AEdit) : FEdit(AEdit) {}
    TClearOnExit(const TClearOnExit&) = delete;
    TClearOnExit& operator=(const TClearOnExit&) = delete;
    ~TClearOnExit() { FEdit.Text.Clear(); }

private:
    TControl& FEdit;
};

} // namespace

TfrmConfirm::TfrmConfirm() {
    using enum TControlKind;
    Place(lblPrompt, "lblPrompt", ckLabel, 16, 12, 440, 15,
          "Re-enter the passphrase to validate it.", -1);
    Place(edConfirm, "edConfirm", ckEdit, 16, 36, 340, 25, "", 0);
    edConfirm.PasswordChar = '*';
    Place(btnSubmit, "btnSubmit", ckButton, 364, 35, 100, 27, "Submit", 1);
    Place(btnCancel, "btnCancel", ckButton, 364, 68, 100, 27, "Cancel", 2);
}

std::vector<TControl*> TfrmConfirm::Controls() {
    return {&lblPrompt, &edConfirm, &btnSubmit, &btnCancel};
}

bool ConfirmPassphrase(IConfirmOwner& Owner, const std::string& Caption, const std::string& Prompt,
                       ui::TSecretText& Value) {
    // Emptied first, so a cancel or an exception from the owner leaves no earlier text in Value.
    Value.Clear();
    TfrmConfirm Dialog;
    // Declared after Dialog, so it is destroyed first, while edConfirm still exists.
    TClearOnExit Clear(Dialog.edConfirm);
    Dialog.Caption = Caption;
    Dialog.lblPrompt.Text = Prompt;
    const bool Ok = Owner.ShowConfirmModal(Dialog) == TModalResult::mrOk;
    if (Ok) {
        Value = Dialog.edConfirm.Text;
    }
    return Ok;
}

} // namespace locker
