/*
 * Carries toolkit signals to the form's handlers. Event goes through Run, which guards the
 * handler, then updates the window, the focus and a pending close in that order; Change and
 * RowTexts call the form directly, without that update.
 */
#include "ui/ui_form_host.h"

#include <exception>

namespace ui {

void TFormHost::Run(const std::function<void()>& Handler) {
    ++FDepth;
    try {
        Handler();
    } catch (const std::exception& E) {
        // Nothing may unwind into the toolkit's or the system's code that called in.
        FWindow.ShowError(E.what());
    }
    --FDepth;
    FWindow.SyncWindow();
    // Focus follows the sync so that a control the handler has just enabled or shown can already
    // take it.
    if (const TControl* Next = FForm.TakeFocusRequest()) {
        FWindow.TakeFocus(*Next);
    }
    if (FForm.TakeCloseRequest()) {
        FWindow.CloseWindow();
    }
}

void TFormHost::Event(const TControl& Sender, TEventKind Event) {
    if (Event == TEventKind::ekExit && (FDepth > 0 || !FWindow.WindowActive())) {
        return;
    }
    Run([&] { FForm.Dispatch(Sender, Event); });
}

void TFormHost::Change(const TControl& Edit, std::string_view Text) {
    FForm.DispatchChange(Edit, Text);
}

void TFormHost::RowTexts(const TControl& List, int64_t Index, std::string& Caption,
                         std::string& SubItem) {
    TListItem Item;
    Item.Index = Index;
    FForm.DispatchData(List, Item);
    ++FRowsBuilt;
    Caption = std::move(Item.Caption);
    // The view has one sub-item column, so further entries are dropped.
    SubItem = Item.SubItems.empty() ? std::string() : std::move(Item.SubItems.front());
}

bool TFormHost::EscapeKey() {
    if (!FForm.Busy()) {
        return false;
    }
    FForm.EscapeQuery();
    return true;
}

} // namespace ui
