#include "ui/gtk/ui_form_view.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace ui {

struct TFormView::TItem {
    TControl* Control = nullptr;
    GtkWidget* Outer = nullptr;
    GtkWidget* Inner = nullptr;
    TPictureRef Shown;
    uint64_t RowsVersion = 0;
    bool RowsShown = false;
    TRowTexts Texts;
    std::function<void(std::string_view)> Changed;
    double FontScale = 1.0;
    bool Quiet = false; // the widget changes without telling the model
    // What the widget shows of the model's box and text style.
    TBounds Placed;
    bool Bold = false;
    int FontHeight = 0;
    TTextTone Tone = TTextTone::ttNormal;
};

// What a box's size-allocate handler needs: the view and the box's model.
struct TFormView::TBoxLink {
    TFormView* View;
    const TControl* Box; // nullptr: the client area
};

namespace {

using THandler = std::function<void()>;

// Space kept between a caption sized to its text and the control after it.
constexpr int TextGap = 2;
// A label holds one line of window text per 17 designed units of height.
constexpr int LabelLineHeight = 17;
constexpr guint PulseMilliseconds = 100;
// Captions shrink at most to this share of the window's face.
constexpr double MinFontScale = 0.8;

void RunHandler(gpointer Data) {
    (*static_cast<THandler*>(Data))();
}

void OnClicked(GtkWidget*, gpointer Data) {
    RunHandler(Data);
}

gboolean OnFocusOutEvent(GtkWidget*, GdkEventFocus*, gpointer Data) {
    RunHandler(Data);
    return FALSE;
}

gboolean OnButtonPress(GtkWidget*, GdkEventButton* Event, gpointer Data) {
    if (Event->type == GDK_2BUTTON_PRESS && Event->button == GDK_BUTTON_PRIMARY) {
        RunHandler(Data);
        return TRUE;
    }
    return FALSE;
}

// The bold, size, colour and shrink settings of a control, as text
// attributes: they win over the stylesheet's window font.
void ApplyFont(GtkWidget* Label, const TControl& C, double Scale) {
    if (Label == nullptr || !GTK_IS_LABEL(Label)) {
        return;
    }
    PangoAttrList* Attrs = pango_attr_list_new();
    if (C.FontBold) {
        pango_attr_list_insert(Attrs, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
    }
    if (C.FontHeight != 0) {
        // A character height in 96-DPI pixels is three quarters of it in points.
        pango_attr_list_insert(Attrs, pango_attr_size_new(C.FontHeight * 3 * PANGO_SCALE / 4));
    }
    if (C.Tone != TTextTone::ttNormal) {
        // Dark red for errors, green for success; Pango's channels run to 65535.
        const guint16 Half = 128 * 257;
        pango_attr_list_insert(Attrs, C.Tone == TTextTone::ttError
                                          ? pango_attr_foreground_new(Half, 0, 0)
                                          : pango_attr_foreground_new(0, Half, 0));
    }
    if (Scale != 1.0) {
        pango_attr_list_insert(Attrs, pango_attr_scale_new(Scale));
    }
    gtk_label_set_attributes(GTK_LABEL(Label), Attrs);
    pango_attr_list_unref(Attrs);
}

GtkWidget* ChildLabel(GtkWidget* Button) {
    return gtk_bin_get_child(GTK_BIN(Button));
}

float XAlignOf(TAlignment Alignment) {
    switch (Alignment) {
    case TAlignment::taRightJustify:
        return 1.0F;
    case TAlignment::taCenter:
        return 0.5F;
    case TAlignment::taLeftJustify:
        break;
    }
    return 0.0F;
}

} // namespace

TFormView::TFormView(const std::vector<TControl*>& Controls, int ClientWidth, int ClientHeight,
                     int Dpi)
    : FDpi(Dpi), FClientWidth(ClientWidth), FClientHeight(ClientHeight),
      FRoot(TGObject<GtkWidget>::Sink(gtk_fixed_new())) {
    gtk_widget_set_size_request(FRoot.Get(), Scale(ClientWidth), Scale(ClientHeight));
    FBoxLinks.push_back(std::make_unique<TBoxLink>(TBoxLink{this, nullptr}));
    Connect(FRoot.Get(), "size-allocate", G_CALLBACK(OnBoxAllocate), FBoxLinks.back().get(), true);
    // A window closed by the user takes its widgets with it: nothing pulses on.
    Connect(FRoot.Get(), "destroy", G_CALLBACK(+[](GtkWidget*, gpointer Self) {
                static_cast<TFormView*>(Self)->StopPulse();
            }),
            this);
    gtk_widget_show(FRoot.Get());
    for (TControl* C : Controls) {
        FItems.push_back(std::make_unique<TItem>());
        TItem& Item = *FItems.back();
        Item.Control = C;
        FByControl[C] = &Item;
        Build(Item);
    }
    Sync();
}

TFormView::~TFormView() {
    StopPulse();
    for (auto& [Widget, Id] : FConnections) {
        if (g_signal_handler_is_connected(Widget.Get(), Id)) {
            g_signal_handler_disconnect(Widget.Get(), Id);
        }
    }
}

void TFormView::Connect(GtkWidget* Widget, const char* Signal, GCallback Callback, gpointer Data,
                        bool After) {
    const gulong Id = g_signal_connect_data(Widget, Signal, Callback, Data, nullptr,
                                            After ? G_CONNECT_AFTER : GConnectFlags{});
    g_object_ref(Widget);
    FConnections.emplace_back(TGObject<GtkWidget>::Adopt(Widget), Id);
}

TFormView::TItem& TFormView::ItemOf(const TControl& Control) const {
    const auto It = FByControl.find(&Control);
    if (It == FByControl.end()) {
        throw std::logic_error("No widget for control " + Control.Name);
    }
    return *It->second;
}

GtkWidget* TFormView::Outer(const TControl& Control) const {
    return ItemOf(Control).Outer;
}

GtkWidget* TFormView::Inner(const TControl& Control) const {
    return ItemOf(Control).Inner;
}

void TFormView::Build(TItem& Item) {
    TControl& C = *Item.Control;
    switch (C.Kind) {
    case TControlKind::ckLabel: {
        Item.Inner = gtk_label_new(C.Text.c_str());
        GtkLabel* L = GTK_LABEL(Item.Inner);
        gtk_label_set_xalign(L, XAlignOf(C.Alignment));
        gtk_label_set_yalign(L, 0.0F);
        if (C.Alignment == TAlignment::taCenter) {
            gtk_label_set_justify(L, GTK_JUSTIFY_CENTER);
        }
        if (C.WordWrap) {
            // Text that does not fit its box ends in an ellipsis instead of
            // pushing the controls below aside; the tooltip shows all of it.
            gtk_label_set_line_wrap(L, TRUE);
            gtk_label_set_line_wrap_mode(L, PANGO_WRAP_WORD_CHAR);
            gtk_label_set_ellipsize(L, PANGO_ELLIPSIZE_MIDDLE);
            gtk_label_set_lines(L, std::max(1, C.Bounds.Height / LabelLineHeight));
            // The box, not the text's length, sets the width asked of the window.
            gtk_label_set_max_width_chars(L, 1);
            if (!C.Text.empty()) {
                gtk_widget_set_tooltip_text(Item.Inner, C.Text.c_str());
            }
        } else if (!C.AutoSize) {
            // Text longer than the box even at the smallest face ends in "...".
            gtk_label_set_ellipsize(L, PANGO_ELLIPSIZE_END);
        }
        Item.Outer = Item.Inner;
        break;
    }
    case TControlKind::ckImage:
        Item.Inner = gtk_image_new();
        Item.Outer = gtk_event_box_new();
        gtk_event_box_set_visible_window(GTK_EVENT_BOX(Item.Outer), FALSE);
        gtk_widget_add_events(Item.Outer, GDK_BUTTON_PRESS_MASK);
        gtk_container_add(GTK_CONTAINER(Item.Outer), Item.Inner);
        break;
    case TControlKind::ckEdit: {
        Item.Inner = gtk_entry_new();
        GtkEntry* Entry = GTK_ENTRY(Item.Inner);
        gtk_entry_set_width_chars(Entry, 1);
        gtk_editable_set_editable(GTK_EDITABLE(Entry), !C.ReadOnly);
        Connect(Item.Inner, "changed", G_CALLBACK(+[](GtkEditable* E, gpointer Data) {
                    auto* Self = static_cast<TItem*>(Data);
                    if (Self->Quiet) {
                        return;
                    }
                    const char* Typed = gtk_entry_get_text(GTK_ENTRY(E));
                    if (Self->Changed) {
                        Self->Changed(Typed);
                    } else {
                        Self->Control->Text = Typed;
                    }
                }),
                &Item);
        Item.Outer = Item.Inner;
        break;
    }
    case TControlKind::ckButton:
        Item.Inner = gtk_button_new_with_label(C.Text.c_str());
        Item.Outer = Item.Inner;
        break;
    case TControlKind::ckCheckBox:
        Item.Inner = gtk_check_button_new_with_label(C.Text.c_str());
        Connect(Item.Inner, "toggled", G_CALLBACK(+[](GtkToggleButton* B, gpointer Data) {
                    static_cast<TItem*>(Data)->Control->Checked =
                        gtk_toggle_button_get_active(B) != FALSE;
                }),
                &Item);
        Item.Outer = Item.Inner;
        break;
    case TControlKind::ckGroupBox:
        Item.Inner = gtk_frame_new(C.Text.c_str());
        Item.Outer = gtk_fixed_new();
        gtk_fixed_put(GTK_FIXED(Item.Outer), Item.Inner, 0, 0);
        gtk_widget_set_size_request(Item.Inner, Scale(C.Bounds.Width), Scale(C.Bounds.Height));
        FBoxLinks.push_back(std::make_unique<TBoxLink>(TBoxLink{this, &C}));
        Connect(Item.Outer, "size-allocate", G_CALLBACK(OnBoxAllocate), FBoxLinks.back().get(),
                true);
        break;
    case TControlKind::ckComboBox:
        Item.Inner = gtk_combo_box_text_new();
        for (const std::string& Choice : C.Items) {
            gtk_combo_box_text_append_text(GTK_COMBO_BOX_TEXT(Item.Inner), Choice.c_str());
        }
        Connect(Item.Inner, "changed", G_CALLBACK(+[](GtkComboBox* Box, gpointer Data) {
                    static_cast<TItem*>(Data)->Control->ItemIndex = gtk_combo_box_get_active(Box);
                }),
                &Item);
        Item.Outer = Item.Inner;
        break;
    case TControlKind::ckListView: {
        Item.Inner = gtk_tree_view_new();
        GtkTreeView* Tree = GTK_TREE_VIEW(Item.Inner);
        for (size_t I = 0; I < C.Columns.size(); ++I) {
            const TListColumn& Col = C.Columns[I];
            GtkCellRenderer* Cell = gtk_cell_renderer_text_new();
            const float XAlign = XAlignOf(Col.Alignment);
            g_object_set(Cell, "xalign", XAlign, "ellipsize", PANGO_ELLIPSIZE_MIDDLE, nullptr);
            GtkTreeViewColumn* Column = gtk_tree_view_column_new_with_attributes(
                Col.Caption.c_str(), Cell, "text", static_cast<gint>(I), nullptr);
            // Fixed widths let the view size rows without building them.
            gtk_tree_view_column_set_sizing(Column, GTK_TREE_VIEW_COLUMN_FIXED);
            gtk_tree_view_column_set_fixed_width(Column, Scale(Col.Width));
            gtk_tree_view_column_set_resizable(Column, TRUE);
            gtk_tree_view_column_set_alignment(Column, XAlign);
            gtk_tree_view_append_column(Tree, Column);
        }
        gtk_tree_view_set_fixed_height_mode(Tree, TRUE);
        gtk_tree_view_set_enable_search(Tree, FALSE);
        Item.Outer = gtk_scrolled_window_new(nullptr, nullptr);
        gtk_scrolled_window_set_shadow_type(GTK_SCROLLED_WINDOW(Item.Outer), GTK_SHADOW_IN);
        gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(Item.Outer), GTK_POLICY_AUTOMATIC,
                                       GTK_POLICY_AUTOMATIC);
        gtk_container_add(GTK_CONTAINER(Item.Outer), Item.Inner);
        break;
    }
    case TControlKind::ckProgressBar:
        Item.Inner = gtk_progress_bar_new();
        Item.Outer = Item.Inner;
        break;
    }
    gtk_widget_set_name(Item.Inner, C.Name.c_str());
    GtkWidget* Parent = C.Parent != nullptr ? ItemOf(*C.Parent).Outer : FRoot.Get();
    gtk_fixed_put(GTK_FIXED(Parent), Item.Outer, Scale(C.Bounds.Left), Scale(C.Bounds.Top));
    if (!C.AutoSize) {
        gtk_widget_set_size_request(Item.Outer, Scale(C.Bounds.Width), Scale(C.Bounds.Height));
    }
    Item.Placed = C.Bounds;
    if (C.ShowHint && !C.Hint.empty()) {
        gtk_widget_set_tooltip_text(Item.Outer, C.Hint.c_str());
    }
    ApplyScale(Item);
    gtk_widget_show_all(Item.Outer);
}

void TFormView::ClearEntry(TControl& Edit) {
    TItem& Item = ItemOf(Edit);
    Item.Quiet = true;
    gtk_entry_set_text(GTK_ENTRY(Item.Inner), "");
    Item.Quiet = false;
}

void TFormView::OnClick(TControl& Control, std::function<void()> Handler) {
    TItem& Item = ItemOf(Control);
    if (Control.Kind == TControlKind::ckCheckBox) {
        // Only a tick by the user runs the handler, not one that Sync shows.
        FHandlers.push_back(std::make_unique<THandler>([this, H = std::move(Handler)] {
            if (!FSyncing) {
                H();
            }
        }));
        Connect(Item.Inner, "toggled", G_CALLBACK(OnClicked), FHandlers.back().get());
        return;
    }
    FHandlers.push_back(std::make_unique<THandler>(std::move(Handler)));
    Connect(Item.Inner, "clicked", G_CALLBACK(OnClicked), FHandlers.back().get());
}

void TFormView::OnFocusOut(TControl& Control, std::function<void()> Handler) {
    FHandlers.push_back(std::make_unique<THandler>(std::move(Handler)));
    Connect(ItemOf(Control).Inner, "focus-out-event", G_CALLBACK(OnFocusOutEvent),
            FHandlers.back().get());
}

void TFormView::OnDoubleClick(TControl& Control, std::function<void()> Handler) {
    FHandlers.push_back(std::make_unique<THandler>(std::move(Handler)));
    Connect(ItemOf(Control).Outer, "button-press-event", G_CALLBACK(OnButtonPress),
            FHandlers.back().get());
}

void TFormView::OnChange(TControl& Edit, std::function<void(std::string_view Text)> Handler) {
    ItemOf(Edit).Changed = std::move(Handler);
}

void TFormView::SetRowTexts(TControl& List, TRowTexts Texts) {
    TItem& Item = ItemOf(List);
    Item.Texts = std::move(Texts);
    Item.RowsShown = false;
    SyncItem(Item);
}

void TFormView::Sync() {
    FSyncing = true;
    for (const auto& Item : FItems) {
        SyncItem(*Item);
    }
    FSyncing = false;
}

void TFormView::SyncControl(const TControl& Control) {
    SyncItem(ItemOf(Control));
}

void TFormView::SyncItem(TItem& Item) {
    const TControl& C = *Item.Control;
    if (Item.Placed != C.Bounds) {
        GtkWidget* Parent = gtk_widget_get_parent(Item.Outer);
        gtk_fixed_move(GTK_FIXED(Parent), Item.Outer, Scale(C.Bounds.Left), Scale(C.Bounds.Top));
        if (!C.AutoSize) {
            gtk_widget_set_size_request(Item.Outer, Scale(C.Bounds.Width), Scale(C.Bounds.Height));
        }
        Item.Placed = C.Bounds;
    }
    // The control itself follows its box, so that either tells what is shown.
    for (GtkWidget* W : {Item.Outer, Item.Inner}) {
        if (gtk_widget_get_visible(W) != C.Visible) {
            gtk_widget_set_visible(W, C.Visible);
        }
    }
    if (gtk_widget_get_sensitive(Item.Outer) != C.Enabled) {
        gtk_widget_set_sensitive(Item.Outer, C.Enabled);
    }
    if (Item.Bold != C.FontBold || Item.FontHeight != C.FontHeight || Item.Tone != C.Tone) {
        ApplyScale(Item);
    }
    switch (C.Kind) {
    case TControlKind::ckLabel:
        SyncLabel(Item);
        break;
    case TControlKind::ckImage:
        if (Item.Shown != C.Picture) {
            const auto* Picture = dynamic_cast<const TGtkPicture*>(C.Picture.get());
            gtk_image_set_from_pixbuf(GTK_IMAGE(Item.Inner),
                                      Picture != nullptr ? Picture->Pixbuf.Get() : nullptr);
            Item.Shown = C.Picture;
        }
        break;
    case TControlKind::ckEdit:
        SyncEdit(Item);
        break;
    case TControlKind::ckButton:
    case TControlKind::ckCheckBox:
        if (std::strcmp(gtk_button_get_label(GTK_BUTTON(Item.Inner)), C.Text.c_str()) != 0) {
            gtk_button_set_label(GTK_BUTTON(Item.Inner), C.Text.c_str());
            Fit(Item);
        }
        if (C.Kind == TControlKind::ckCheckBox &&
            (gtk_toggle_button_get_active(GTK_TOGGLE_BUTTON(Item.Inner)) != FALSE) != C.Checked) {
            gtk_toggle_button_set_active(GTK_TOGGLE_BUTTON(Item.Inner), C.Checked);
        }
        break;
    case TControlKind::ckGroupBox:
        if (std::strcmp(gtk_frame_get_label(GTK_FRAME(Item.Inner)), C.Text.c_str()) != 0) {
            gtk_frame_set_label(GTK_FRAME(Item.Inner), C.Text.c_str());
        }
        break;
    case TControlKind::ckComboBox:
        if (gtk_combo_box_get_active(GTK_COMBO_BOX(Item.Inner)) != C.ItemIndex) {
            gtk_combo_box_set_active(GTK_COMBO_BOX(Item.Inner), C.ItemIndex);
        }
        break;
    case TControlKind::ckListView:
        if (Item.Texts && (!Item.RowsShown || Item.RowsVersion != C.RowsVersion)) {
            // A new model replaces the rows as a whole; nothing is built until shown.
            GtkTreeModel* Model = NewListModel(C.RowCount, Item.Texts);
            gtk_tree_view_set_model(GTK_TREE_VIEW(Item.Inner), Model);
            g_object_unref(Model);
            Item.RowsVersion = C.RowsVersion;
            Item.RowsShown = true;
        }
        break;
    case TControlKind::ckProgressBar:
        SyncProgress(Item);
        break;
    }
}

void TFormView::SyncLabel(TItem& Item) {
    const TControl& C = *Item.Control;
    if (std::strcmp(gtk_label_get_text(GTK_LABEL(Item.Inner)), C.Text.c_str()) == 0) {
        return;
    }
    gtk_label_set_text(GTK_LABEL(Item.Inner), C.Text.c_str());
    if (C.WordWrap) {
        gtk_widget_set_tooltip_text(Item.Inner, C.Text.empty() ? nullptr : C.Text.c_str());
    }
    Fit(Item);
}

void TFormView::SyncEdit(TItem& Item) {
    const TControl& C = *Item.Control;
    GtkEntry* E = GTK_ENTRY(Item.Inner);
    const bool Masked = C.PasswordChar != 0;
    if (gtk_entry_get_visibility(E) == Masked) {
        gtk_entry_set_visibility(E, !Masked);
        if (Masked) {
            gtk_entry_set_invisible_char(E, static_cast<gunichar>(C.PasswordChar));
        }
        gtk_entry_set_input_purpose(E, Masked ? GTK_INPUT_PURPOSE_PASSWORD
                                              : GTK_INPUT_PURPOSE_FREE_FORM);
    }
    const gchar* Hint = gtk_entry_get_placeholder_text(E);
    if (C.Hint != (Hint != nullptr ? Hint : "")) {
        gtk_entry_set_placeholder_text(E, C.Hint.empty() ? nullptr : C.Hint.c_str());
    }
    if (std::strcmp(gtk_entry_get_text(E), C.Text.c_str()) != 0) {
        Item.Quiet = true;
        gtk_entry_set_text(E, C.Text.c_str());
        Item.Quiet = false;
    }
}

void TFormView::SyncProgress(TItem& Item) {
    const TControl& C = *Item.Control;
    GtkProgressBar* Bar = GTK_PROGRESS_BAR(Item.Inner);
    if (C.Marquee) {
        if (FPulseSource == 0) {
            FPulsing = Item.Inner;
            gtk_progress_bar_pulse(Bar);
            FPulseSource = g_timeout_add(PulseMilliseconds, Pulse, this);
        }
        return;
    }
    if (FPulsing == Item.Inner) {
        StopPulse();
    }
    const int Range = C.Max - C.Min;
    const double Fraction =
        Range > 0 ? static_cast<double>(std::clamp(C.Position, C.Min, C.Max) - C.Min) / Range : 0.0;
    if (gtk_progress_bar_get_fraction(Bar) != Fraction) {
        gtk_progress_bar_set_fraction(Bar, Fraction);
    }
}

void TFormView::StopPulse() {
    if (FPulseSource != 0) {
        g_source_remove(FPulseSource);
        FPulseSource = 0;
    }
    FPulsing = nullptr;
}

gboolean TFormView::Pulse(gpointer Data) {
    auto* View = static_cast<TFormView*>(Data);
    gtk_progress_bar_pulse(GTK_PROGRESS_BAR(View->FPulsing));
    return G_SOURCE_CONTINUE;
}

int TFormView::RoomFor(const TControl& C) const {
    const TBounds& B = C.Bounds;
    if (!C.AutoSize) {
        return Scale(B.Width);
    }
    // Text sized to itself may run up to the next control on its row.
    int Right = C.Parent != nullptr ? C.Parent->Bounds.Width : FClientWidth;
    for (const auto& Other : FItems) {
        const TControl& O = *Other->Control;
        const TBounds& OB = O.Bounds;
        if (&O == &C || O.Parent != C.Parent || O.AutoSize || OB.Left <= B.Left ||
            OB.Top >= B.Top + 20 || OB.Top + OB.Height <= B.Top) {
            continue;
        }
        Right = std::min(Right, OB.Left - TextGap);
    }
    return Scale(Right - B.Left);
}

void TFormView::FitTexts() {
    FFitting = true;
    for (const auto& Item : FItems) {
        Fit(*Item);
    }
}

// The width a control would take for its text, whatever its box.
int TFormView::NaturalWidth(const TItem& Item) const {
    const TControl& C = *Item.Control;
    gtk_widget_set_size_request(Item.Outer, -1, -1);
    int Natural = 0;
    gtk_widget_get_preferred_width(Item.Outer, nullptr, &Natural);
    if (!C.AutoSize) {
        gtk_widget_set_size_request(Item.Outer, Scale(C.Bounds.Width), Scale(C.Bounds.Height));
    }
    return Natural;
}

void TFormView::Fit(TItem& Item) {
    const TControl& C = *Item.Control;
    const bool HasText = C.Kind == TControlKind::ckLabel || C.Kind == TControlKind::ckButton ||
                         C.Kind == TControlKind::ckCheckBox || C.Kind == TControlKind::ckComboBox;
    if (!FFitting || !HasText) {
        return;
    }
    const int Room = RoomFor(C);
    Item.FontScale = 1.0;
    ApplyScale(Item);
    // Shrinking is not linear in the face's hinting: measure again each time.
    for (int Pass = 0; Pass < 4; ++Pass) {
        const int Natural = NaturalWidth(Item);
        if (Natural <= Room || Item.FontScale <= MinFontScale) {
            break;
        }
        Item.FontScale = std::max(MinFontScale, Item.FontScale * Room / Natural - 0.01);
        ApplyScale(Item);
    }
}

void TFormView::ApplyScale(TItem& Item) {
    const TControl& C = *Item.Control;
    Item.Bold = C.FontBold;
    Item.FontHeight = C.FontHeight;
    Item.Tone = C.Tone;
    switch (C.Kind) {
    case TControlKind::ckLabel:
        ApplyFont(Item.Inner, C, Item.FontScale);
        break;
    case TControlKind::ckButton:
    case TControlKind::ckCheckBox:
        ApplyFont(ChildLabel(Item.Inner), C, Item.FontScale);
        break;
    case TControlKind::ckComboBox: {
        GList* Cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(Item.Inner));
        for (GList* Cell = Cells; Cell != nullptr; Cell = Cell->next) {
            if (GTK_IS_CELL_RENDERER_TEXT(Cell->data)) {
                g_object_set(Cell->data, "scale", Item.FontScale, "scale-set",
                             Item.FontScale != 1.0, nullptr);
            }
        }
        g_list_free(Cells);
        // The box measures its rows again only when told that they changed.
        GtkTreeModel* Model = gtk_combo_box_get_model(GTK_COMBO_BOX(Item.Inner));
        GtkTreeIter Iter;
        for (gboolean More = Model != nullptr && gtk_tree_model_get_iter_first(Model, &Iter); More;
             More = gtk_tree_model_iter_next(Model, &Iter)) {
            GtkTreePath* Path = gtk_tree_model_get_path(Model, &Iter);
            gtk_tree_model_row_changed(Model, Path, &Iter);
            gtk_tree_path_free(Path);
        }
        break;
    }
    default:
        break;
    }
}

void TFormView::OnBoxAllocate(GtkWidget*, GdkRectangle* Allocation, gpointer Data) {
    const auto* Link = static_cast<const TBoxLink*>(Data);
    Link->View->Relayout(Link->Box, *Allocation);
}

// Moves and stretches the children of one box by how much the box outgrew its
// designed size.
void TFormView::Relayout(const TControl* Box, const GtkAllocation& Allocation) {
    const int Dx = Allocation.width - Scale(Box != nullptr ? Box->Bounds.Width : FClientWidth);
    const int Dy = Allocation.height - Scale(Box != nullptr ? Box->Bounds.Height : FClientHeight);
    if (Box != nullptr) {
        GtkAllocation Frame = Allocation;
        gtk_widget_size_allocate(ItemOf(*Box).Inner, &Frame);
    }
    for (const auto& Item : FItems) {
        const TControl& C = *Item->Control;
        if (C.Parent != Box || !gtk_widget_get_visible(Item->Outer)) {
            continue;
        }
        GtkRequisition Natural{};
        gtk_widget_get_preferred_size(Item->Outer, nullptr, &Natural);
        int X = Scale(C.Bounds.Left);
        int Y = Scale(C.Bounds.Top);
        int W = C.AutoSize ? Natural.width : Scale(C.Bounds.Width);
        int H = C.AutoSize ? Natural.height : Scale(C.Bounds.Height);
        if ((C.Anchors & akRight) != 0) {
            ((C.Anchors & akLeft) != 0 ? W : X) += Dx;
        }
        if ((C.Anchors & akBottom) != 0) {
            ((C.Anchors & akTop) != 0 ? H : Y) += Dy;
        }
        GtkAllocation Child{Allocation.x + X, Allocation.y + Y, W, H};
        gtk_widget_size_allocate(Item->Outer, &Child);
    }
}

} // namespace ui
