/*
 * Turns the confirm form into a modal GTK dialog and its answer into a TModalResult. A TFormView
 * lays out the form's controls in the content area, the two buttons answer with response codes,
 * and gtk_dialog_run blocks in a nested loop until one arrives.
 */
#include "locker/gtk/confirm_view.h"

#include "locker/gtk/locker_style.h"
#include "ui/gtk/ui_form_view.h"

namespace locker {

namespace {

// Positive, because GTK's own responses, such as the close box's, are negative and must not be
// mistaken for a button.
constexpr gint ResponseSubmit = 1;
constexpr gint ResponseCancel = 2;

} // namespace

TModalResult ShowConfirmDialog(GtkWindow* Owner, TfrmConfirm& Dialog, int Dpi) {
    ui::TTopWindow Window(gtk_dialog_new());
    GtkDialog* Box = GTK_DIALOG(Window.Widget());
    gtk_window_set_title(Window.Window(), Dialog.Caption.c_str());
    gtk_window_set_transient_for(Window.Window(), Owner);
    gtk_window_set_modal(Window.Window(), TRUE);
    gtk_window_set_position(Window.Window(), GTK_WIN_POS_CENTER_ON_PARENT);
    gtk_window_set_resizable(Window.Window(), FALSE);
    gtk_window_set_type_hint(Window.Window(), GDK_WINDOW_TYPE_HINT_DIALOG);
    StyleLockerWindow(Window.Widget());

    ui::TFormView View(Dialog.Controls(), Dialog.ClientWidth, Dialog.ClientHeight, Dpi);
    GtkWidget* Content = gtk_dialog_get_content_area(Box);
    gtk_container_set_border_width(GTK_CONTAINER(Content), 0);
    gtk_box_pack_start(GTK_BOX(Content), View.Root(), TRUE, TRUE, 0);
    View.FitTexts();

    View.OnClick(Dialog.btnSubmit, [Box] { gtk_dialog_response(Box, ResponseSubmit); });
    View.OnClick(Dialog.btnCancel, [Box] { gtk_dialog_response(Box, ResponseCancel); });
    GtkWidget* Submit = View.Inner(Dialog.btnSubmit);
    // A widget must be allowed to be the default before it can grab that role; Enter in the entry
    // then presses it.
    gtk_widget_set_can_default(Submit, TRUE);
    gtk_widget_grab_default(Submit);
    gtk_entry_set_activates_default(GTK_ENTRY(View.Inner(Dialog.edConfirm)), TRUE);
    gtk_widget_grab_focus(View.Inner(Dialog.edConfirm));

    // Esc and the close box answer with a response of their own: a cancel.
    // The model has followed every keystroke; the screen forgets the text.
    const gint Response = gtk_dialog_run(Box);
    View.ClearEntry(Dialog.edConfirm);
    if (Response == ResponseSubmit) {
        return TModalResult::mrOk;
    }
    // mrNone covers the responses GTK makes itself; ConfirmPassphrase accepts only mrOk, so it
    // ends like mrCancel.
    return Response == ResponseCancel ? TModalResult::mrCancel : TModalResult::mrNone;
}

} // namespace locker
