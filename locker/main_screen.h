// The locker's main window as its form's screen, on either toolkit: messages,
// the save chooser, the focus and a handler's failure go through the toolkit's
// window calls (ui_window.h) after the window shows its models. A toolkit's view
// adds the window itself, its pictures and the re-enter dialog.
#pragma once

#include "locker/main_form.h"
#include "ui/ui_window.h"

#include <optional>
#include <string>

namespace locker {

class TMainScreen : public ui::TWindowScreen<IMainScreen> {
public:
    void ShowMessage(const std::string& Text, TMsgKind Kind) override {
        SyncWindow();
        ui::ShowMessage(Owner(), Text, Kind);
    }
    std::optional<std::string> SaveFileDialog(const TFileDialogOptions& Options) override {
        SyncWindow();
        return ui::AskSaveFile(Owner(), Options);
    }
    void FocusControl(TControl& Control) override { TakeFocus(Control); }
    // Told as the form's own messages are, so that a screen that answers them
    // hears of it too.
    void ShowError(const std::string& Text) override { ShowMessage(Text, TMsgKind::mkError); }
};

} // namespace locker
