// Answers to the modal dialogs a window under test opens, given while their
// own main loop runs.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

namespace qvel_test {

// Runs Step on the dialog titled Title as soon as it is shown; the main loop
// that its modal run keeps going calls it. A dialog that Step leaves without
// an answer (buttons and Escape answer a moment later) is closed after a
// minute as a failure, and one that never appears is given up after two, so
// that no test waits for ever, and a slow machine fails none.
inline void OnDialog(std::string Title, std::function<void(GtkWindow*)> Step) {
    struct TPending {
        std::string Title;
        std::function<void(GtkWindow*)> Step;
        int Ticks = 0;
        GtkWindow* Dialog = nullptr;
        bool Answered = false;
    };
    constexpr int WaitTicks = 3000;
    g_timeout_add(
        20,
        [](gpointer Data) -> gboolean {
            auto* P = static_cast<TPending*>(Data);
            ++P->Ticks;
            if (P->Dialog != nullptr) {
                if (!P->Answered && P->Ticks < WaitTicks) {
                    return G_SOURCE_CONTINUE;
                }
                g_signal_handlers_disconnect_by_data(P->Dialog, &P->Answered);
                if (!P->Answered) {
                    ADD_FAILURE() << "the dialog \"" << P->Title << "\" stayed open";
                    gtk_dialog_response(GTK_DIALOG(P->Dialog), GTK_RESPONSE_DELETE_EVENT);
                }
                g_object_unref(P->Dialog);
                delete P;
                return G_SOURCE_REMOVE;
            }
            GList* Windows = gtk_window_list_toplevels();
            for (GList* L = Windows; L != nullptr; L = L->next) {
                GtkWindow* W = GTK_WINDOW(L->data);
                const gchar* T = gtk_window_get_title(W);
                if (GTK_IS_DIALOG(W) && gtk_widget_get_mapped(GTK_WIDGET(W)) && T != nullptr &&
                    P->Title == T) {
                    P->Dialog = W;
                }
            }
            g_list_free(Windows);
            if (P->Dialog == nullptr) {
                if (P->Ticks < 2 * WaitTicks) {
                    return G_SOURCE_CONTINUE;
                }
                ADD_FAILURE() << "no dialog \"" << P->Title << "\" appeared";
                delete P;
                return G_SOURCE_REMOVE;
            }
            g_object_ref(P->Dialog);
            g_signal_connect(P->Dialog, "response",
                             G_CALLBACK(+[](GtkDialog*, gint, gpointer Flag) {
                                 *static_cast<bool*>(Flag) = true;
                             }),
                             &P->Answered);
            P->Ticks = 0;
            P->Step(P->Dialog);
            return G_SOURCE_CONTINUE;
        },
        new TPending{std::move(Title), std::move(Step)});
}

// The text a message dialog shows.
inline std::string DialogText(GtkWindow* Dialog) {
    gchar* Text = nullptr;
    g_object_get(Dialog, "text", &Text, nullptr);
    std::string Out = Text != nullptr ? Text : "";
    g_free(Text);
    return Out;
}

// Presses the dialog's button labelled Label.
inline void PressButton(GtkWindow* Dialog, const char* Label) {
    std::vector<GtkWidget*> Todo{GTK_WIDGET(Dialog)};
    for (size_t I = 0; I < Todo.size(); ++I) {
        if (GTK_IS_BUTTON(Todo[I])) {
            const gchar* Text = gtk_button_get_label(GTK_BUTTON(Todo[I]));
            if (Text != nullptr && std::string(Text) == Label) {
                gtk_button_clicked(GTK_BUTTON(Todo[I]));
                return;
            }
        }
        if (GTK_IS_CONTAINER(Todo[I])) {
            gtk_container_forall(
                GTK_CONTAINER(Todo[I]),
                [](GtkWidget* W, gpointer List) {
                    static_cast<std::vector<GtkWidget*>*>(List)->push_back(W);
                },
                &Todo);
        }
    }
    ADD_FAILURE() << "no button " << Label;
}

} // namespace qvel_test
