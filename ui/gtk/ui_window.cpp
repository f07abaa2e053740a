/*
 * Implements the toolkit-neutral window calls on top of the GTK helpers. GtkOf turns the window
 * reference into the GtkWindow they take, and the dialog calls also unpack the options, filter
 * text or message kind. The dialogs pass a null handle on as a null parent, while the
 * pending-event and close calls do nothing for one.
 */
#include "ui/ui_window.h"

#include "ui/gtk/ui_gtk.h"

namespace ui {

namespace {

// The cast is unchecked: Handle has to hold a GtkWindow pointer or null.
GtkWindow* GtkOf(TWindowRef Window) {
    return static_cast<GtkWindow*>(Window.Handle);
}

GtkMessageType TypeOf(TMessageKind Kind) {
    switch (Kind) {
    case TMessageKind::mkWarning:
        return GTK_MESSAGE_WARNING;
    case TMessageKind::mkError:
        return GTK_MESSAGE_ERROR;
    case TMessageKind::mkInformation:
        break;
    }
    return GTK_MESSAGE_INFO;
}

} // namespace

std::optional<std::string> AskOpenFile(TWindowRef Owner, const TFileDialogOptions& Options) {
    return ChooseOpenFile(GtkOf(Owner), Options.Title, ParseFileFilter(Options.Filter));
}

std::optional<std::string> AskSaveFile(TWindowRef Owner, const TFileDialogOptions& Options) {
    return ChooseSaveFile(GtkOf(Owner), Options.Title, ParseFileFilter(Options.Filter),
                          Options.FileName, Options.InitialDir, Options.DefaultExt,
                          Options.OverwritePrompt, Options.FinalName);
}

std::optional<std::string> AskFolder(TWindowRef Owner, const std::string& Title,
                                     const std::string& DefaultFolder) {
    return ChooseFolder(GtkOf(Owner), Title, DefaultFolder);
}

bool AskYesNo(TWindowRef Owner, const std::string& Caption, const std::string& Question) {
    // The GtkWindow pointer selects the helper's overload; this function does not call itself.
    return AskYesNo(GtkOf(Owner), Caption, Question);
}

void ShowMessage(TWindowRef Owner, const std::string& Text, TMessageKind Kind) {
    ShowMessage(GtkOf(Owner), CaptionOf(Kind), Text, TypeOf(Kind));
}

void ProcessPending(TWindowRef Window) {
    if (Window.Handle != nullptr) {
        ProcessAndPaint(GTK_WIDGET(GtkOf(Window)));
    }
}

void CloseWindow(TWindowRef Window) {
    if (Window.Handle != nullptr) {
        // Acts like the close button, so a delete-event handler can still keep the window open.
        gtk_window_close(GtkOf(Window));
    }
}

void ProcessRunPending(TWindowRef Window) {
    if (Window.Handle != nullptr) {
        ProcessPendingEvents();
    }
}

} // namespace ui
