// A window's screen as both toolkits give it: the choosers, questions and
// messages that belong to one top-level window, and its pending events, in the
// same calls on GTK and Win32 (gtk/ui_window.cpp, win32/ui_window.cpp). Every
// view's screen asks its dialogs here, after showing the window's models.
#pragma once

#include "ui/ui_form_host.h"
#include "ui/ui_pace.h"
#include "ui/ui_screen.h"

#include <optional>
#include <string>

namespace ui {

// A top-level window of the toolkit: a GtkWindow* or an HWND; null for none.
struct TWindowRef {
    void* Handle = nullptr;
};

std::optional<std::string> AskOpenFile(TWindowRef Owner, const TFileDialogOptions& Options);
std::optional<std::string> AskSaveFile(TWindowRef Owner, const TFileDialogOptions& Options);
std::optional<std::string> AskFolder(TWindowRef Owner, const std::string& Title,
                                     const std::string& DefaultFolder);
// Yes and No, No by default; true for Yes.
bool AskYesNo(TWindowRef Owner, const std::string& Caption, const std::string& Question);
// A modal message with one "OK" button, captioned for its kind; returns when it
// is dismissed.
void ShowMessage(TWindowRef Owner, const std::string& Text, TMessageKind Kind);
// Handles the pending events, and paints what they changed.
void ProcessPending(TWindowRef Window);
// Asks Window to close as its close button does, through the toolkit's events.
void CloseWindow(TWindowRef Window);
// The same inside a run: the pending events only, never waiting for a paint;
// the toolkit paints among them when a frame is due.
void ProcessRunPending(TWindowRef Window);

// IScreen's dialogs and pending events for a view whose window is Owner(): each
// shows the window's models first. TScreen is the window's own screen interface.
template <class TScreen>
class TWindowScreen : public TScreen, public IFormWindow {
public:
    std::optional<std::string> OpenFileDialog(const TFileDialogOptions& Options) override {
        SyncWindow();
        return ui::AskOpenFile(Owner(), Options);
    }
    std::optional<std::string> PickFolderDialog(const std::string& Title,
                                                const std::string& DefaultFolder) override {
        SyncWindow();
        return ui::AskFolder(Owner(), Title, DefaultFolder);
    }
    void ProcessMessages() override {
        SyncWindow();
        ui::ProcessPending(Owner());
    }
    void ProcessRunMessages() override {
        if (!FPace.Due()) {
            return;
        }
        if (FShowPace.Due()) {
            SyncWindow();
        }
        ui::ProcessRunPending(Owner());
    }
    bool AskStop(const std::string& Question) override {
        SyncWindow();
        // With no window there is nobody to ask: the run goes on.
        return Owner().Handle != nullptr && ui::AskYesNo(Owner(), "Quorvel", Question);
    }
    void ShowError(const std::string& Text) override {
        SyncWindow();
        ui::ShowMessage(Owner(), Text, TMessageKind::mkError);
    }
    void CloseWindow() override { ui::CloseWindow(Owner()); }

protected:
    // The window the dialogs belong to; null while there is none.
    virtual TWindowRef Owner() const = 0;

private:
    TProgressPace FPace;
    TProgressPace FShowPace{TProgressPace::ShowGap};
};

} // namespace ui
