/*
 * Shows the form's controls as GTK widgets and hands the user's actions back to the form. Build
 * makes one widget per control and ties the two together in a binding, whose address is also the
 * data of that widget's signal handlers. From then on Clicked and Changed carry events to the
 * form, and Sync copies the model onto the widgets, touching only what differs. Closing the window
 * is put off while the form is busy; Clicked then carries it out once the run is over.
 */
#include "stub/stub_view.h"

#include "platform/plat_res.h"
#include "platform/plat_shell.h"

#include <algorithm>
#include <stdexcept>

namespace vel {

namespace {

// A label holds one line of window text per 17 designed units of height.
constexpr int LabelLineHeight = 17;

constexpr guint PulseMilliseconds = 100;

// The caller owns the list and must unref it. Each attribute spans the whole text, whatever its
// length, so the list stays right when the label's text changes later.
PangoAttrList* LabelAttributes(const TControl& Control) {
    PangoAttrList* List = pango_attr_list_new();
    if (Control.Bold) {
        pango_attr_list_insert(List, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
    }
    // Zero points leaves the size to the theme. Pango counts in 1/1024 of a point, so 9 points
    // become 9216.
    if (Control.FontPoints > 0) {
        pango_attr_list_insert(List, pango_attr_size_new(Control.FontPoints * PANGO_SCALE));
    }
    if (Control.Color) {
        // Pango colours run from 0 to 65535: 257 times the 8-bit value.
        pango_attr_list_insert(
            List, pango_attr_foreground_new(static_cast<guint16>(Control.Color->R * 257),
                                            static_cast<guint16>(Control.Color->G * 257),
                                            static_cast<guint16>(Control.Color->B * 257)));
    }
    return List;
}

} // namespace

// An empty AOpenPath opens the file by the path the user knows. FExePath has to be declared ahead
// of FOwnFile, because it is read here after AExePath has been moved from.
TStubView::TStubView(std::string AExePath, const std::string& AOpenPath)
    : FExePath(std::move(AExePath)), FOwnFile(AOpenPath.empty() ? FExePath : AOpenPath, FExePath) {}

TStubView::~TStubView() {
    // The timer holds a bare pointer to this view and would fire on it after its end.
    if (FPulseSource != 0) {
        g_source_remove(FPulseSource);
    }
    if (!FWindow) {
        return;
    }
    // The window goes with the view, and none of its signals may reach the
    // half-destroyed view on the way.
    g_signal_handlers_disconnect_by_data(FWindow->Widget(), this);
    // Once the window has been destroyed its child widgets are gone with it, so their pointers in
    // the bindings may be used only while it still stands.
    if (!FDestroyed) {
        for (const std::unique_ptr<TBinding>& Binding : FBindings) {
            g_signal_handlers_disconnect_by_data(Binding->Widget, Binding.get());
        }
    }
    FWindow.reset();
}

void TStubView::Build(TStubForm& AForm, std::function<void()> AOnClosed) {
    FForm = &AForm;
    FOnClosed = std::move(AOnClosed);
    FWindow = std::make_unique<plat::TTopWindow>(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    GtkWindow* Win = FWindow->Window();
    gtk_window_set_title(Win, FForm->Caption().c_str());
    // With resizing off, the window takes its size from the size request of FFixed below.
    gtk_window_set_resizable(Win, FALSE);
    gtk_window_set_position(Win, GTK_WIN_POS_CENTER);
    try {
        plat::SetWindowIcons(Win, plat::MainIconPixbufs(FOwnFile.Resources()));
    } catch (const std::runtime_error&) {
        // A damaged icon group leaves the desktop's own icon, as a missing one does.
    }
    // These handlers carry the view as their data and the controls' handlers carry their binding;
    // the destructor disconnects them by exactly these pointers.
    g_signal_connect(Win, "delete-event", G_CALLBACK(DeleteEvent), this);
    g_signal_connect(Win, "destroy", G_CALLBACK(Destroyed), this);
    g_signal_connect(Win, "realize", G_CALLBACK(Realized), this);

    FFixed = gtk_fixed_new();
    gtk_widget_set_size_request(FFixed, FForm->Scale(FForm->ClientWidth()),
                                FForm->Scale(FForm->ClientHeight()));
    gtk_container_add(GTK_CONTAINER(Win), FFixed);

    GList* FocusChain = nullptr;
    for (const std::unique_ptr<TControl>& Control : FForm->Controls()) {
        // Each binding lives on the heap because its address goes to GTK as signal data. It must
        // stay put when FBindings grows, and must live as long as the handlers do.
        auto Binding = std::make_unique<TBinding>();
        Binding->View = this;
        Binding->Control = Control.get();
        Binding->Widget = NewWidget(*Control);
        gtk_widget_set_name(Binding->Widget, Control->Name.c_str());
        // The position is only provisional: the first Sync moves the widget to its bounds.
        gtk_fixed_put(GTK_FIXED(FFixed), Binding->Widget, 0, 0);
        if (Control->Kind == TControlKind::ckButton) {
            g_signal_connect(Binding->Widget, "clicked", G_CALLBACK(Clicked), Binding.get());
        }
        if (Control->Kind == TControlKind::ckEdit) {
            g_signal_connect(Binding->Widget, "changed", G_CALLBACK(Changed), Binding.get());
        }
        if (Control->Kind == TControlKind::ckEdit || Control->Kind == TControlKind::ckButton) {
            FocusChain = g_list_append(FocusChain, Binding->Widget);
        }
        FBindings.push_back(std::move(Binding));
    }
    // The tab order is the order in which the controls were made, wherever
    // the layouts moved them.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_container_set_focus_chain(GTK_CONTAINER(FFixed), FocusChain);
    // The container has copied the chain, so the list itself is freed here; the widgets in it are
    // not owned by it.
    G_GNUC_END_IGNORE_DEPRECATIONS
    g_list_free(FocusChain);

    GtkWidget* Default = WidgetOf(FForm->DefaultButton());
    // GTK accepts a widget as the window's default only if it can be one, so this comes first.
    gtk_widget_set_can_default(Default, TRUE);
    gtk_window_set_default(Win, Default);

    // GTK widgets start hidden. Sync shows just those the model has visible, and does so before
    // the window appears, so the user never sees the controls piled up at 0,0.
    Sync();
    gtk_widget_show(FFixed);
    gtk_widget_show(GTK_WIDGET(Win));
}

// Sets only what stays fixed for the widget's life. Text, colours, masking and bounds follow in
// Sync, which compares them with the model each time.
GtkWidget* TStubView::NewWidget(const TControl& Control) {
    switch (Control.Kind) {
    case TControlKind::ckLabel: {
        GtkWidget* Label = gtk_label_new(nullptr);
        GtkLabel* L = GTK_LABEL(Label);
        gtk_label_set_xalign(L, Control.Centered ? 0.5F : 0.0F);
        gtk_label_set_yalign(L, 0.0F);
        gtk_label_set_justify(L, Control.Centered ? GTK_JUSTIFY_CENTER : GTK_JUSTIFY_LEFT);
        if (Control.WordWrap) {
            // Text that does not fit its box ends in an ellipsis instead of
            // pushing the controls below aside; the tooltip shows all of it.
            gtk_label_set_line_wrap(L, TRUE);
            gtk_label_set_line_wrap_mode(L, PANGO_WRAP_WORD_CHAR);
            gtk_label_set_ellipsize(L, PANGO_ELLIPSIZE_MIDDLE);
            // Whole lines that fit the height the control has now: 51 units give 3 lines, and
            // anything under 17 still gives 1.
            gtk_label_set_lines(L, std::max(1, Control.Bounds.Height / LabelLineHeight));
            // The box, not the text's length, sets the width asked of the window.
            gtk_label_set_max_width_chars(L, 1);
        }
        return Label;
    }
    case TControlKind::ckEdit: {
        GtkWidget* Entry = gtk_entry_new();
        GtkEntry* E = GTK_ENTRY(Entry);
        gtk_entry_set_invisible_char(E, '*');
        gtk_entry_set_activates_default(E, TRUE);
        // An entry otherwise asks for a default width of its own, which would override a narrower
        // box.
        gtk_entry_set_width_chars(E, 1);
        return Entry;
    }
    case TControlKind::ckButton:
        return gtk_button_new_with_label(Control.Text.c_str());
    case TControlKind::ckImage:
        // The picture is taken up here and nowhere else, so LoadPicture has to succeed before
        // Build for it to be seen.
        return FPicture ? gtk_image_new_from_pixbuf(FPicture.Get()) : gtk_image_new();
    case TControlKind::ckProgress:
        return gtk_progress_bar_new();
    }
    throw std::logic_error("Unknown control kind");
}

void TStubView::Sync() {
    if (!Alive()) {
        return;
    }
    for (const std::unique_ptr<TBinding>& Binding : FBindings) {
        SyncControl(*Binding);
    }
}

void TStubView::SyncControl(TBinding& Binding) {
    const TControl& C = *Binding.Control;
    GtkWidget* W = Binding.Widget;
    // Placed forces the first pass through, even for a control whose bounds equal those of a fresh
    // binding. The binding keeps unscaled bounds; scaling happens only on the way to GTK.
    if (!Binding.Placed || Binding.Bounds != C.Bounds) {
        gtk_fixed_move(GTK_FIXED(FFixed), W, FForm->Scale(C.Bounds.Left),
                       FForm->Scale(C.Bounds.Top));
        gtk_widget_set_size_request(W, FForm->Scale(C.Bounds.Width), FForm->Scale(C.Bounds.Height));
        Binding.Bounds = C.Bounds;
        Binding.Placed = true;
    }
    if (gtk_widget_get_visible(W) != C.Visible) {
        gtk_widget_set_visible(W, C.Visible);
    }
    if (gtk_widget_get_sensitive(W) != C.Enabled) {
        gtk_widget_set_sensitive(W, C.Enabled);
    }
    switch (C.Kind) {
    case TControlKind::ckLabel:
        SyncLabel(Binding);
        break;
    case TControlKind::ckEdit:
        SyncEdit(Binding);
        break;
    case TControlKind::ckButton:
        if (C.Text != gtk_button_get_label(GTK_BUTTON(W))) {
            gtk_button_set_label(GTK_BUTTON(W), C.Text.c_str());
        }
        break;
    case TControlKind::ckProgress:
        SyncProgress(Binding);
        break;
    case TControlKind::ckImage:
        break;
    }
}

void TStubView::SyncLabel(TBinding& Binding) {
    const TControl& C = *Binding.Control;
    GtkLabel* L = GTK_LABEL(Binding.Widget);
    if (C.Text != gtk_label_get_text(L)) {
        gtk_label_set_text(L, C.Text.c_str());
        if (C.WordWrap) {
            gtk_widget_set_tooltip_text(Binding.Widget, C.Text.empty() ? nullptr : C.Text.c_str());
        }
    }
    // The style last applied is kept in the binding, so the attribute list is rebuilt only after a
    // change. Styled makes the first pass apply it in any case.
    if (!Binding.Styled || Binding.Bold != C.Bold || Binding.FontPoints != C.FontPoints ||
        Binding.Color != C.Color) {
        PangoAttrList* Attributes = LabelAttributes(C);
        gtk_label_set_attributes(L, Attributes);
        // The label holds its own reference; this drops ours.
        pango_attr_list_unref(Attributes);
        Binding.Bold = C.Bold;
        Binding.FontPoints = C.FontPoints;
        Binding.Color = C.Color;
        Binding.Styled = true;
    }
}

void TStubView::SyncEdit(const TBinding& Binding) {
    const TControl& C = *Binding.Control;
    GtkEntry* E = GTK_ENTRY(Binding.Widget);
    // Visibility is the opposite of Masked, so the two being equal means the entry is out of step
    // with the model.
    if (gtk_entry_get_visibility(E) == C.Masked) {
        gtk_entry_set_visibility(E, !C.Masked);
        gtk_entry_set_input_purpose(E, C.Masked ? GTK_INPUT_PURPOSE_PASSWORD
                                                : GTK_INPUT_PURPOSE_FREE_FORM);
    }
    const gchar* Hint = gtk_entry_get_placeholder_text(E);
    if (C.Hint != (Hint != nullptr ? Hint : "")) {
        gtk_entry_set_placeholder_text(E, C.Hint.empty() ? nullptr : C.Hint.c_str());
    }
    if (C.Text != gtk_entry_get_text(E)) {
        // Setting the text emits "changed" before the call returns. The flag makes Changed ignore
        // it, so the form does not take its own text for the user's typing.
        FSyncing = true;
        gtk_entry_set_text(E, C.Text.c_str());
        FSyncing = false;
    }
}

void TStubView::SyncProgress(const TBinding& Binding) {
    const TControl& C = *Binding.Control;
    if (C.Marquee) {
        // Sync comes by here many times during a run, and only the first pass may start the timer:
        // a second one would overwrite the id needed to stop the first. The single id also means
        // that the view serves one progress bar.
        if (FPulseSource == 0) {
            FPulsing = Binding.Widget;
            gtk_progress_bar_pulse(GTK_PROGRESS_BAR(FPulsing));
            FPulseSource = g_timeout_add(PulseMilliseconds, Pulse, this);
        }
        return;
    }
    if (FPulseSource != 0) {
        g_source_remove(FPulseSource);
        FPulseSource = 0;
        FPulsing = nullptr;
    }
    // A Max of zero shows an empty bar instead of dividing by it. The cast comes before the
    // division, so 25 of 100 gives 0.25.
    const double Fraction = C.Max > 0 ? static_cast<double>(C.Position) / C.Max : 0.0;
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(Binding.Widget), Fraction);
}

// Compares addresses, not names: the argument must be the form's own control object, as a copy of
// it finds nothing.
TStubView::TBinding* TStubView::BindingOf(const TControl& Control) const {
    for (const std::unique_ptr<TBinding>& Binding : FBindings) {
        if (Binding->Control == &Control) {
            return Binding.get();
        }
    }
    return nullptr;
}

GtkWindow* TStubView::Window() const {
    return Alive() ? FWindow->Window() : nullptr;
}

GtkWidget* TStubView::WidgetOf(const TControl& Control) const {
    const TBinding* Binding = BindingOf(Control);
    return Binding != nullptr && Alive() ? Binding->Widget : nullptr;
}

std::string TStubView::OwnPath() {
    return FExePath;
}

plat::TStream& TStubView::OwnFile() {
    return FOwnFile.Stream();
}

std::optional<TBytes> TStubView::OwnRawResource(const std::string& Name) {
    return plat::FindResource(FOwnFile.Resources(), plat::RT_RCDATA, plat::TResName::Named(Name));
}

int TStubView::PixelsPerInch() {
    return plat::ScreenDpi();
}

// Only stores the picture and needs no window, so it can run before Build. When decoding throws,
// FPicture keeps what it held.
bool TStubView::LoadPicture(const TBytes& Png, int Width, int Height) {
    try {
        FPicture = plat::PixbufFromPng(Png, Width, Height);
        return true;
    } catch (const std::runtime_error&) {
        return false;
    }
}

std::optional<std::string> TStubView::ChooseFile(const std::string& Title,
                                                 const std::string& Filter) {
    return plat::ChooseOpenFile(Window(), Title, plat::ParseFileFilter(Filter));
}

std::optional<std::string> TStubView::ChooseFolder(const std::string& Title,
                                                   const std::string& Start) {
    return plat::ChooseFolder(Window(), Title, Start);
}

void TStubView::OpenFolder(const std::string& Folder) {
    plat::ReapChildWhenDone(plat::ShellOpenFolder(Folder));
}

void TStubView::RepaintNow(const TControl& Control) {
    TBinding* Binding = BindingOf(Control);
    if (Binding == nullptr || !Alive()) {
        return;
    }
    SyncControl(*Binding);
    GdkWindow* GdkWin = gtk_widget_get_window(GTK_WIDGET(FWindow->Window()));
    // There is no GdkWindow until the window is realized, and then nothing to paint on; the widget
    // has been brought up to date all the same.
    if (GdkWin != nullptr) {
        // Paints now, before a long step that lets no event through.
        gtk_widget_queue_draw(Binding->Widget);
        G_GNUC_BEGIN_IGNORE_DEPRECATIONS
        gdk_window_process_updates(GdkWin, TRUE);
        G_GNUC_END_IGNORE_DEPRECATIONS
    }
}

// Sync goes first, so that the events handled next paint the current model. Clicks and a request
// to close can arrive inside this call, so a caller in the middle of a run must expect the form's
// handlers to be entered again.
void TStubView::ProcessMessages() {
    Sync();
    plat::ProcessPendingEvents();
}

void TStubView::SetBusyCursor(bool Busy) {
    if (Alive()) {
        plat::SetBusyCursor(GTK_WIDGET(FWindow->Window()), Busy);
    }
}

void TStubView::Clicked(GtkButton*, gpointer Data) {
    auto* Binding = static_cast<TBinding*>(Data);
    TStubView* View = Binding->View;
    // Click may carry out a whole run before it returns, and the window may be gone by then; hence
    // the Alive tests in Sync and below.
    View->FForm->Click(*Binding->Control);
    View->Sync();
    // Carries out a close that DeleteEvent put off. Busy is tested too, because a click handled in
    // the middle of a run gets here while that run is still going on further up the stack.
    if (View->FCloseWhenIdle && !View->FForm->Busy() && View->Alive()) {
        gtk_widget_destroy(GTK_WIDGET(View->FWindow->Window()));
    }
}

void TStubView::Changed(GtkEditable* Editable, gpointer Data) {
    auto* Binding = static_cast<TBinding*>(Data);
    if (!Binding->View->FSyncing) {
        Binding->View->FForm->EditChanged(*Binding->Control,
                                          gtk_entry_get_text(GTK_ENTRY(Editable)));
    }
}

gboolean TStubView::DeleteEvent(GtkWidget*, GdkEvent*, gpointer Data) {
    auto* View = static_cast<TStubView*>(Data);
    // Closing in the middle of a run would cut a file short: the window
    // closes once the run has ended.
    if (View->FForm->Busy()) {
        View->FCloseWhenIdle = true;
        return TRUE;
    }
    // FALSE lets GTK go on to destroy the window, which leads to Destroyed; TRUE above keeps it
    // open.
    return FALSE;
}

void TStubView::Destroyed(GtkWidget*, gpointer Data) {
    auto* View = static_cast<TStubView*>(Data);
    // Set before FOnClosed is called, so that whatever it does already finds the window marked as
    // gone. The timer is stopped here as well, since its progress bar does not outlive the window.
    View->FDestroyed = true;
    if (View->FPulseSource != 0) {
        g_source_remove(View->FPulseSource);
        View->FPulseSource = 0;
    }
    if (View->FOnClosed) {
        View->FOnClosed();
    }
}

// Connected to "realize" because the GdkWindow that takes these hints does not exist earlier.
void TStubView::Realized(GtkWidget* Window, gpointer) {
    // A window of fixed size: it can be moved, minimised and closed, not
    // maximised.
    gdk_window_set_functions(
        gtk_widget_get_window(Window),
        static_cast<GdkWMFunction>(GDK_FUNC_MOVE | GDK_FUNC_MINIMIZE | GDK_FUNC_CLOSE));
}

// Runs until its source is removed, by SyncProgress when the marquee ends, or by Destroyed or the
// destructor; FPulsing is set before the timer starts.
gboolean TStubView::Pulse(gpointer Data) {
    auto* View = static_cast<TStubView*>(Data);
    gtk_progress_bar_pulse(GTK_PROGRESS_BAR(View->FPulsing));
    return G_SOURCE_CONTINUE;
}

} // namespace vel
