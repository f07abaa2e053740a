// The re-enter dialog: a person proves a passphrase by typing it again, unseen.
#pragma once

#include "ui/ui_controls.h"
#include "ui/ui_secret.h"

#include <string>
#include <vector>

namespace locker {

using ui::akBottom;
using ui::akLeft;
using ui::akRight;
using ui::akTop;
using ui::TAlignment;
using ui::TAnchors;
using ui::TBounds;
using ui::TControl;
using ui::TControlKind;
using ui::TListColumn;
using ui::TListItem;
using ui::TPicture;
using ui::TPictureRef;

enum class TModalResult { mrNone, mrOk, mrCancel };

class TfrmConfirm {
public:
    TfrmConfirm();
    TfrmConfirm(const TfrmConfirm&) = delete;
    TfrmConfirm& operator=(const TfrmConfirm&) = delete;

    // In creation order, for the view.
    std::vector<TControl*> Controls();

    std::string Caption = "Re-enter passphrase";
    int ClientWidth = 480;
    int ClientHeight = 110;
    int FontHeight = 12;

    TControl lblPrompt;
    TControl edConfirm;
    TControl btnSubmit; // default button: Enter submits
    TControl btnCancel; // cancel button: Esc cancels
};

// What can show the dialog modally on top of itself.
class IConfirmOwner {
public:
    virtual ~IConfirmOwner() = default;
    // Returns mrOk when submitted; edConfirm then holds the typed text.
    virtual TModalResult ShowConfirmModal(TfrmConfirm& Dialog) = 0;
};

// True with the typed text in Value when the user submits; false with Value
// empty otherwise.
bool ConfirmPassphrase(IConfirmOwner& Owner, const std::string& Caption, const std::string& Prompt,
                       ui::TSecretText& Value);

} // namespace locker
