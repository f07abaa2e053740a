/*
 * Builds GTK 3 widgets for a list of model controls and keeps the two in step. The constructor
 * makes one item per control, puts its widget into a fixed container under its parent, connects
 * the signals that carry user input back to the model, and ends with a first Sync. After that the
 * model leads: code changes a control and calls Sync or SyncControl, which compare widget and
 * model and touch just what differs. Flags shared by the methods keep such updates from being
 * taken for user input. Captions shrink to their room once FitTexts has been called, and when a
 * box is allocated more than its designed size, Relayout moves and stretches its children by their
 * anchors.
 */
#include "ui/gtk/ui_form_view.h"

#include "ui/ui_layout.h"
#include "ui/ui_tone.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace ui {

struct TFormView::TItem {
    TControl* Control = nullptr;
    // Outer is the widget that is placed, sized and made sensitive in the parent; Inner is the one
    // that holds the content. They are the same widget except for images (event box around the
    // image), group boxes (fixed container around the frame) and lists (scroller around the tree).
    GtkWidget* Outer = nullptr;
    GtkWidget* Inner = nullptr;
    TPictureRef Shown;
    // The version of the rows now in the tree. It counts only while RowsShown is set; otherwise a
    // list whose version is still 0 would look shown before it had a model.
    uint64_t RowsVersion = 0;
    bool RowsShown = false;
    TRowTexts Texts;
    // When set, it gets the typed text of an edit in place of the control's Text.
    std::function<void(std::string_view)> Changed;
    // The share of the designed face in use, from 1.0 down to MinFontScale; Fit sets it and
    // ApplyScale puts it on the widget.
    double FontScale = 1.0;
    bool Quiet = false;         // the widget changes without telling the model
    std::string AccessibleName; // as given to the accessibility layer
    int ProgressHeight = 0;     // the bar's designed height, in pixels
    // What the widget shows of the model's box and text style.
    TBounds Placed;
    bool Bold = false;
    int FontHeight = 0;
    TTextTone Tone = TTextTone::ttNormal;
    std::vector<std::string> ItemsShown; // a combo box's choices
};

// What a box's size-allocate handler needs: the view and the box's model.
struct TFormView::TBoxLink {
    TFormView* View;
    const TControl* Box; // nullptr: the client area
};

namespace {

using THandler = std::function<void()>;

// Captions shrink at most to this share of the window's face.
constexpr double MinFontScale = MinFontPercent / 100.0;

void RunHandler(gpointer Data) {
    (*static_cast<THandler*>(Data))();
}

TRgb RgbOf(const GdkRGBA& C) {
    // The alpha channel is dropped: a tone is treated as opaque.
    return {C.red, C.green, C.blue};
}

// The theme's colour Name for the label, as the style knows it; Fallback
// when the theme defines none.
TRgb ThemeColor(GtkWidget* Label, const char* Name, const TRgb& Fallback) {
    GdkRGBA Color{};
    if (gtk_style_context_lookup_color(gtk_widget_get_style_context(Label), Name, &Color)) {
        return RgbOf(Color);
    }
    return Fallback;
}

// The theme's colour for a tone, made to read on the window's background.
TRgb ToneColor(GtkWidget* Label, TTextTone Tone) {
    // A theme that names neither colour is taken as black text on white.
    const TRgb Text = ThemeColor(Label, "theme_fg_color", {0.0, 0.0, 0.0});
    const TRgb Background = ThemeColor(Label, "theme_bg_color", {1.0, 1.0, 1.0});
    // Tones other than ttError get the success colour, so callers must sort out ttNormal first, as
    // ApplyFont does.
    const TRgb Wanted = Tone == TTextTone::ttError
                            ? ThemeColor(Label, "error_color", {0.8, 0.0, 0.0})
                            : ThemeColor(Label, "success_color", {0.2, 0.82, 0.48});
    return ReadableTone(Wanted, Text, Background);
}

guint16 PangoChannel(double Channel) {
    // Pango wants 16-bit channels: 0.8 becomes 52428. The clamp comes first because a value above
    // 1.0 would not fit and would wrap round to a dark channel.
    return static_cast<guint16>(std::lround(std::clamp(Channel, 0.0, 1.0) * 65535.0));
}

// Fits signals that pass nothing but the widget and return nothing; the view uses it for
// "clicked", "toggled", "changed" and "activate".
void OnClicked(GtkWidget*, gpointer Data) {
    RunHandler(Data);
}

gboolean OnFocusOutEvent(GtkWidget*, GdkEventFocus*, gpointer Data) {
    RunHandler(Data);
    // FALSE lets the widget's own focus-out handling run as well; an entry needs it to put its
    // cursor away.
    return FALSE;
}

gboolean OnButtonPress(GtkWidget*, GdkEventButton* Event, gpointer Data) {
    // GTK reports the plain presses of a double-click as events of their own. Those fall through
    // to FALSE and go on to other handlers; the double press itself is used up here.
    if (Event->type == GDK_2BUTTON_PRESS && Event->button == GDK_BUTTON_PRIMARY) {
        RunHandler(Data);
        return TRUE;
    }
    return FALSE;
}

// The bold, size, colour and shrink settings of a control, as text
// attributes: they win over the stylesheet's window font.
void ApplyFont(GtkWidget* Label, const TControl& C, double Scale) {
    // A button's child may be missing or be something other than a label, so what ChildLabel
    // returns is checked here and not by the callers.
    if (Label == nullptr || !GTK_IS_LABEL(Label)) {
        return;
    }
    // The list is built anew each time and replaces the label's old one, so a setting that went
    // back to its default disappears by being left out.
    PangoAttrList* Attrs = pango_attr_list_new();
    if (C.FontBold) {
        pango_attr_list_insert(Attrs, pango_attr_weight_new(PANGO_WEIGHT_BOLD));
    }
    // Pango sizes are in 1024ths of a point. A height of 16 gives 16 * 3 * 1024 / 4 = 12288, or 12
    // points; multiplying before dividing keeps fractions, so 13 gives 9984, or 9.75 points. Zero
    // leaves the size to the stylesheet.
    if (C.FontHeight != 0) {
        // A character height in 96-DPI pixels is three quarters of it in points.
        pango_attr_list_insert(Attrs, pango_attr_size_new(C.FontHeight * 3 * PANGO_SCALE / 4));
    }
    if (C.Tone != TTextTone::ttNormal) {
        // The theme's error or success colour, so that it reads on dark
        // themes too.
        const TRgb Color = ToneColor(Label, C.Tone);
        pango_attr_list_insert(Attrs, pango_attr_foreground_new(PangoChannel(Color.R),
                                                                PangoChannel(Color.G),
                                                                PangoChannel(Color.B)));
    }
    if (Scale != 1.0) {
        pango_attr_list_insert(Attrs, pango_attr_scale_new(Scale));
    }
    // The label takes its own reference to the list, so ours is given up right after.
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

// The items keep the bare control pointers, so the controls must outlive the view. A parent has to
// come before its children in Controls, because Build looks up the parent's item and throws when
// there is none yet.
TFormView::TFormView(const std::vector<TControl*>& Controls, int ClientWidth, int ClientHeight,
                     int Dpi)
    : FDpi(Dpi), FClientWidth(ClientWidth), FClientHeight(ClientHeight), FControls(Controls),
      FRoot(TGObject<GtkWidget>::Sink(gtk_fixed_new())) {
    gtk_widget_set_size_request(FRoot.Get(), Scale(ClientWidth), Scale(ClientHeight));
    // Links, items and handlers are held through unique_ptr because GTK is given their addresses:
    // the vectors may grow and move the pointers, but the objects stay where they are.
    FBoxLinks.push_back(std::make_unique<TBoxLink>(TBoxLink{this, nullptr}));
    // Connected to run after the container's own allocation, which puts the children at their
    // designed places; Relayout then has the last word.
    Connect(FRoot.Get(), "size-allocate", G_CALLBACK(OnBoxAllocate), FBoxLinks.back().get(), true);
    // Another theme brings other tone colours.
    Connect(FRoot.Get(), "style-updated", G_CALLBACK(+[](GtkWidget*, gpointer Self) {
                auto* View = static_cast<TFormView*>(Self);
                for (const auto& Item : View->FItems) {
                    if (Item->Control->Tone != TTextTone::ttNormal) {
                        View->ApplyScale(*Item);
                    }
                }
            }),
            this);
    gtk_widget_show(FRoot.Get());
    for (TControl* C : Controls) {
        FItems.push_back(std::make_unique<TItem>());
        TItem& Item = *FItems.back();
        Item.Control = C;
        // Registered before Build, which may need the item through ItemOf.
        FByControl[C] = &Item;
        Build(Item);
    }
    // Build leaves some of the state unset, such as hidden or disabled controls, an edit's text, a
    // tick or a picture. This first pass brings them in.
    Sync();
}

// The handlers carry bare pointers to the view and to objects it owns, while a widget can live on
// if someone else holds a reference. Cutting the connections first keeps a late signal from
// reaching freed memory.
TFormView::~TFormView() {
    for (auto& [Widget, Id] : FConnections) {
        // A widget that was destroyed in the meantime has dropped its handlers already, and
        // disconnecting one twice makes GLib complain. The reference kept with the connection
        // makes the pointer valid for this question.
        if (g_signal_handler_is_connected(Widget.Get(), Id)) {
            g_signal_handler_disconnect(Widget.Get(), Id);
        }
    }
}

void TFormView::Connect(GtkWidget* Widget, const char* Signal, GCallback Callback, gpointer Data,
                        bool After) {
    const gulong Id = g_signal_connect_data(Widget, Signal, Callback, Data, nullptr,
                                            After ? G_CONNECT_AFTER : GConnectFlags{});
    // Adopt takes over a reference without adding one, so one is added here for it.
    g_object_ref(Widget);
    FConnections.emplace_back(TGObject<GtkWidget>::Adopt(Widget), Id);
}

// Finds the item by the control's address, not by its name. A control that was not in the
// constructor's list is a programming error and throws.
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
            // As many whole lines as the box holds, and at least one: a box two and a half lines
            // high gets 2. GTK heeds the line limit only when wrapping and ellipsizing are both
            // on.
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
        // A GtkImage has no window of its own to receive button presses, so an event box takes
        // them. Its window is kept invisible so that it paints no background behind the picture.
        Item.Outer = gtk_event_box_new();
        gtk_event_box_set_visible_window(GTK_EVENT_BOX(Item.Outer), FALSE);
        gtk_widget_add_events(Item.Outer, GDK_BUTTON_PRESS_MASK);
        gtk_container_add(GTK_CONTAINER(Item.Outer), Item.Inner);
        break;
    case TControlKind::ckEdit: {
        Item.Inner = gtk_entry_new();
        GtkEntry* Entry = GTK_ENTRY(Item.Inner);
        // An entry asks for a fair number of characters by default, which would push it beyond a
        // narrow designed box; with 1 the size request below decides.
        gtk_entry_set_width_chars(Entry, 1);
        gtk_editable_set_editable(GTK_EDITABLE(Entry), !C.ReadOnly);
        Connect(Item.Inner, "changed", G_CALLBACK(+[](GtkEditable* E, gpointer Data) {
                    auto* Self = static_cast<TItem*>(Data);
                    if (Self->Quiet) {
                        return;
                    }
                    const char* Typed = gtk_entry_get_text(GTK_ENTRY(E));
                    // Without an OnChange handler the typed text goes straight into the model;
                    // with one, the model's Text is left alone here and the handler decides what
                    // happens to the text.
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
        // Sync ticking the box comes through here too, but then it writes back the value it has
        // just read from the model.
        Connect(Item.Inner, "toggled", G_CALLBACK(+[](GtkToggleButton* B, gpointer Data) {
                    static_cast<TItem*>(Data)->Control->Checked =
                        gtk_toggle_button_get_active(B) != FALSE;
                }),
                &Item);
        Item.Outer = Item.Inner;
        break;
    case TControlKind::ckGroupBox:
        Item.Inner = gtk_frame_new(C.Text.c_str());
        // The children of the group go into this fixed container beside the frame, not into the
        // frame, so that they are placed by designed coordinates like those of the client area.
        // The frame is put in first and so lies behind them.
        Item.Outer = gtk_fixed_new();
        gtk_fixed_put(GTK_FIXED(Item.Outer), Item.Inner, 0, 0);
        gtk_widget_set_size_request(Item.Inner, Scale(C.Bounds.Width), Scale(C.Bounds.Height));
        FBoxLinks.push_back(std::make_unique<TBoxLink>(TBoxLink{this, &C}));
        Connect(Item.Outer, "size-allocate", G_CALLBACK(OnBoxAllocate), FBoxLinks.back().get(),
                true);
        break;
    case TControlKind::ckComboBox:
        Item.Inner = gtk_combo_box_text_new();
        // Filled before "changed" is connected. The active choice is set later, by SyncItem.
        SyncChoices(Item);
        Connect(Item.Inner, "changed", G_CALLBACK(+[](GtkComboBox* Box, gpointer Data) {
                    auto* Self = static_cast<TItem*>(Data);
                    if (!Self->Quiet) {
                        Self->Control->ItemIndex = gtk_combo_box_get_active(Box);
                    }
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
        // GTK accepts fixed height mode only if every column has fixed sizing, so this must come
        // after the loop above.
        gtk_tree_view_set_fixed_height_mode(Tree, TRUE);
        // Otherwise typing in the list would open GTK's own search box.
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
        ShapeProgress(Item);
        break;
    }
    gtk_widget_set_name(Item.Inner, C.Name.c_str());
    // Children go into the parent's Outer, which must be a fixed container: among the kinds built
    // here, that of a group box. A control without a parent goes straight into the client area.
    GtkWidget* Parent = C.Parent != nullptr ? ItemOf(*C.Parent).Outer : FRoot.Get();
    gtk_fixed_put(GTK_FIXED(Parent), Item.Outer, Scale(C.Bounds.Left), Scale(C.Bounds.Top));
    // An AutoSize control gets no size request and keeps the natural size of its content.
    if (!C.AutoSize) {
        gtk_widget_set_size_request(Item.Outer, Scale(C.Bounds.Width), Scale(C.Bounds.Height));
    }
    Item.Placed = C.Bounds;
    if (C.ShowHint && !C.Hint.empty()) {
        gtk_widget_set_tooltip_text(Item.Outer, C.Hint.c_str());
    }
    ApplyScale(Item);
    // This shows hidden controls as well; the Sync that follows in the constructor hides them
    // again.
    gtk_widget_show_all(Item.Outer);
}

// A bar that fills its designed box: the theme's trough is a thin line.
void TFormView::ShapeProgress(TItem& Item) {
    const int Height = Scale(Item.Control->Bounds.Height);
    // ProgressHeight starts at 0, so a bar of any other height gets its rule on the first call,
    // and later calls add a new one only when the scaled height has changed.
    if (Height == Item.ProgressHeight) {
        return;
    }
    Item.ProgressHeight = Height;
    // Trough and fill each keep their 1-pixel border inside the box.
    const int Inside = std::max(1, Height - 2);
    // A bar scaled to 20 pixels gets min-height 18, and one of 2 pixels or less still gets 1.
    const std::string Css =
        "progressbar trough, progressbar progress { min-height: " + std::to_string(Inside) +
        "px; }";
    TGObject<GtkCssProvider> Provider = TGObject<GtkCssProvider>::Adopt(gtk_css_provider_new());
    gtk_css_provider_load_from_data(Provider.Get(), Css.c_str(), -1, nullptr);
    // Each node of the bar has a style context of its own: the rule goes to
    // the bar, which passes it on to the nodes below it.
    gtk_style_context_add_provider(gtk_widget_get_style_context(Item.Inner),
                                   GTK_STYLE_PROVIDER(Provider.Get()),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 2);
}

// Empties the widget without telling the model or the OnChange handler. SyncEdit compares the
// entry with the model's Text, so a Text that is not empty comes back with the next sync.
void TFormView::ClearEntry(TControl& Edit) {
    TItem& Item = ItemOf(Edit);
    Item.Quiet = true;
    gtk_entry_set_text(GTK_ENTRY(Item.Inner), "");
    Item.Quiet = false;
}

void TFormView::OnClick(TControl& Control, std::function<void()> Handler) {
    TItem& Item = ItemOf(Control);
    if (Control.Kind == TControlKind::ckCheckBox || Control.Kind == TControlKind::ckComboBox) {
        // Only a tick or a choice by the user runs the handler, not one that
        // Sync shows; the box's own handler has put it into the model first.
        FHandlers.push_back(std::make_unique<THandler>([this, H = std::move(Handler)] {
            // FSyncing is read when the signal arrives, not when the handler is connected.
            if (!FSyncing) {
                H();
            }
        }));
        Connect(Item.Inner, Control.Kind == TControlKind::ckCheckBox ? "toggled" : "changed",
                G_CALLBACK(OnClicked), FHandlers.back().get());
        return;
    }
    FHandlers.push_back(std::make_unique<THandler>(std::move(Handler)));
    // The "clicked" signal exists on buttons, so the remaining controls given here must be of that
    // kind.
    Connect(Item.Inner, "clicked", G_CALLBACK(OnClicked), FHandlers.back().get());
}

void TFormView::On(TControl& Control, TEventKind Event, std::function<void()> Handler) {
    switch (Event) {
    case TEventKind::ekClick:
        OnClick(Control, std::move(Handler));
        break;
    case TEventKind::ekExit:
        OnFocusOut(Control, std::move(Handler));
        break;
    case TEventKind::ekDblClick:
        OnDoubleClick(Control, std::move(Handler));
        break;
    case TEventKind::ekActivate:
        OnActivate(Control, std::move(Handler));
        break;
    default:
        throw std::logic_error("No such event of control " + Control.Name);
    }
}

void TFormView::OnFocusOut(TControl& Control, std::function<void()> Handler) {
    FHandlers.push_back(std::make_unique<THandler>(std::move(Handler)));
    Connect(ItemOf(Control).Inner, "focus-out-event", G_CALLBACK(OnFocusOutEvent),
            FHandlers.back().get());
}

void TFormView::OnDoubleClick(TControl& Control, std::function<void()> Handler) {
    FHandlers.push_back(std::make_unique<THandler>([this, H = std::move(Handler)] {
        // The state is read at the moment of the event, so a block set long after connecting still
        // counts, for the mouse and for the keys below alike.
        if (!FInputBlocked) {
            H();
        }
    }));
    GtkWidget* Outer = ItemOf(Control).Outer;
    Connect(Outer, "button-press-event", G_CALLBACK(OnButtonPress), FHandlers.back().get());
    // The same from the keyboard: the picture takes the focus, shows it, and
    // Enter or Space act as the double-click.
    gtk_widget_set_can_focus(Outer, TRUE);
    Connect(Outer, "key-press-event",
            G_CALLBACK(+[](GtkWidget*, GdkEventKey* Event, gpointer Data) -> gboolean {
                switch (Event->keyval) {
                case GDK_KEY_Return:
                case GDK_KEY_KP_Enter:
                case GDK_KEY_ISO_Enter:
                case GDK_KEY_space:
                case GDK_KEY_KP_Space:
                    RunHandler(Data);
                    return TRUE;
                default:
                    return FALSE;
                }
            }),
            FHandlers.back().get());
    // Runs after the box has drawn its picture, so the focus frame lies on top; FALSE lets the
    // drawing go on as usual.
    Connect(Outer, "draw", G_CALLBACK(+[](GtkWidget* Box, cairo_t* Cr, gpointer) -> gboolean {
                if (gtk_widget_has_visible_focus(Box)) {
                    gtk_render_focus(gtk_widget_get_style_context(Box), Cr, 0, 0,
                                     gtk_widget_get_allocated_width(Box),
                                     gtk_widget_get_allocated_height(Box));
                }
                return FALSE;
            }),
            nullptr, true);
}

// Replaces an earlier handler instead of adding one. An empty function brings back the direct
// writing into the model's Text.
void TFormView::OnChange(TControl& Edit, std::function<void(std::string_view Text)> Handler) {
    ItemOf(Edit).Changed = std::move(Handler);
}

void TFormView::OnActivate(TControl& Edit, std::function<void()> Handler) {
    FHandlers.push_back(std::make_unique<THandler>([this, H = std::move(Handler)] {
        if (!FInputBlocked) {
            H();
        }
    }));
    Connect(ItemOf(Edit).Inner, "activate", G_CALLBACK(OnClicked), FHandlers.back().get());
}

void TFormView::SetInputBlocked(bool Blocked) {
    // Nothing is done when the state stays the same; on a change, Sync works out again which
    // widgets are sensitive.
    if (FInputBlocked != Blocked) {
        FInputBlocked = Blocked;
        Sync();
    }
}

void TFormView::SetRowTexts(TControl& List, TRowTexts Texts) {
    TItem& Item = ItemOf(List);
    Item.Texts = std::move(Texts);
    // New texts need a new row model even if the list's RowsVersion has not moved, so the rows are
    // marked as not shown.
    Item.RowsShown = false;
    SyncItem(Item);
}

void TFormView::Sync() {
    // Setting a tick or a choice from the model emits the same signal as the user's click; the
    // flag lets the wrappers made in OnClick tell them apart.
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
    // Compares with the designed bounds last applied, not with the widget's real place, which
    // Relayout may have moved or stretched.
    if (Item.Placed != C.Bounds) {
        if (C.Kind == TControlKind::ckProgressBar) {
            ShapeProgress(Item);
        }
        GtkWidget* Parent = gtk_widget_get_parent(Item.Outer);
        gtk_fixed_move(GTK_FIXED(Parent), Item.Outer, Scale(C.Bounds.Left), Scale(C.Bounds.Top));
        if (!C.AutoSize) {
            gtk_widget_set_size_request(Item.Outer, Scale(C.Bounds.Width), Scale(C.Bounds.Height));
        }
        Item.Placed = C.Bounds;
    }
    // The control itself follows its box, so that either tells what is shown.
    if (gtk_widget_get_visible(Item.Outer) != C.Visible) {
        // Inner has to be set too where it is a separate widget, since hiding a container leaves
        // the visible flag of its child as it was.
        for (GtkWidget* W : {Item.Outer, Item.Inner}) {
            gtk_widget_set_visible(W, C.Visible);
        }
        // A hidden caption measures nothing: it is fitted once it shows.
        if (C.Visible) {
            Fit(Item);
        }
    }
    // Blocking never overrides the model's Enabled: a control disabled there stays so when the
    // block ends, and kinds that take no input keep their look during it.
    const bool Sensitive = C.Enabled && !(FInputBlocked && TakesInput(C.Kind));
    if ((gtk_widget_get_sensitive(Item.Outer) != FALSE) != Sensitive) {
        gtk_widget_set_sensitive(Item.Outer, Sensitive);
    }
    SyncAccessibleName(Item);
    // ApplyScale records the three values it applied, so this is true once per change.
    if (Item.Bold != C.FontBold || Item.FontHeight != C.FontHeight || Item.Tone != C.Tone) {
        ApplyScale(Item);
    }
    switch (C.Kind) {
    case TControlKind::ckLabel:
        SyncLabel(Item);
        break;
    case TControlKind::ckImage:
        SyncPicture(Item);
        break;
    case TControlKind::ckEdit:
        SyncEdit(Item);
        break;
    case TControlKind::ckButton:
    case TControlKind::ckCheckBox:
        if (std::strcmp(gtk_button_get_label(GTK_BUTTON(Item.Inner)), C.Text.c_str()) != 0) {
            gtk_button_set_label(GTK_BUTTON(Item.Inner), C.Text.c_str());
            // The new caption may be longer or shorter, so its face is worked out again from full
            // size.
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
        // The choices must be in the box before the index is set, as the index points into them.
        // Refilling leaves the box with no choice, so the model's ItemIndex is set again right
        // after.
        SyncChoices(Item);
        if (gtk_combo_box_get_active(GTK_COMBO_BOX(Item.Inner)) != C.ItemIndex) {
            gtk_combo_box_set_active(GTK_COMBO_BOX(Item.Inner), C.ItemIndex);
        }
        break;
    case TControlKind::ckListView:
        // A list without row texts stays without a model until SetRowTexts supplies them. After
        // that, raising RowsVersion is what makes changed rows appear; a new RowCount alone is not
        // noticed.
        if (Item.Texts && (!Item.RowsShown || Item.RowsVersion != C.RowsVersion)) {
            // A new model replaces the rows as a whole; nothing is built until shown.
            GtkTreeModel* Model = NewListModel(C.RowCount, Item.Texts);
            gtk_tree_view_set_model(GTK_TREE_VIEW(Item.Inner), Model);
            // The tree view holds its own reference, so it becomes the sole owner of the model.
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

// A box's choices as the model has them; emptying the box to fill it again
// chooses nothing for a moment, which the model never sees.
void TFormView::SyncChoices(TItem& Item) {
    const TControl& C = *Item.Control;
    // Refilling is skipped for equal lists, so an ordinary sync leaves the box and its present
    // choice alone.
    if (Item.ItemsShown == C.Items) {
        return;
    }
    GtkComboBoxText* Box = GTK_COMBO_BOX_TEXT(Item.Inner);
    // Emptying the box emits "changed" with no active row; without Quiet the handler would write
    // -1 into ItemIndex, and the real choice would be lost.
    Item.Quiet = true;
    gtk_combo_box_text_remove_all(Box);
    for (const std::string& Choice : C.Items) {
        gtk_combo_box_text_append_text(Box, Choice.c_str());
    }
    Item.Quiet = false;
    Item.ItemsShown = C.Items;
}

// The stored size is also what Relayout measures growth against, so it must change together with
// the size request.
void TFormView::SetClientSize(int ClientWidth, int ClientHeight) {
    FClientWidth = ClientWidth;
    FClientHeight = ClientHeight;
    gtk_widget_set_size_request(FRoot.Get(), Scale(ClientWidth), Scale(ClientHeight));
}

void TFormView::SyncPicture(TItem& Item) {
    const TControl& C = *Item.Control;
    if (Item.Shown == C.Picture) {
        return;
    }
    Item.Shown = C.Picture;
    // Gives nullptr for a control without a picture and for a picture of another class; both clear
    // the image.
    const auto* Picture = dynamic_cast<const TGtkPicture*>(C.Picture.get());
    if (Picture == nullptr || Picture->Scale <= 1) {
        gtk_image_set_from_pixbuf(GTK_IMAGE(Item.Inner),
                                  Picture != nullptr ? Picture->Pixbuf.Get() : nullptr);
        return;
    }
    // A surface that knows its scale is drawn pixel for pixel on the screen,
    // where a pixbuf would be stretched from the window's pixels.
    cairo_surface_t* Surface = gdk_cairo_surface_create_from_pixbuf(
        Picture->Pixbuf.Get(), Picture->Scale, gtk_widget_get_window(Item.Inner));
    // The surface carries its scale: a pixbuf 64 pixels wide with scale 2 takes up 32 window
    // pixels. The image keeps its own reference, so ours is dropped next.
    gtk_image_set_from_surface(GTK_IMAGE(Item.Inner), Surface);
    cairo_surface_destroy(Surface);
}

// What a screen reader says for the control: its own name, or an edit's
// hint; captions of buttons, boxes and labels are their names already.
void TFormView::SyncAccessibleName(TItem& Item) {
    const TControl& C = *Item.Control;
    const std::string& Name =
        !C.AccessibleName.empty() || C.Kind != TControlKind::ckEdit ? C.AccessibleName : C.Hint;
    // An empty name leaves the accessible name as it is, so that GTK can go on deriving it from
    // the caption.
    if (Name.empty() || Name == Item.AccessibleName) {
        return;
    }
    Item.AccessibleName = Name;
    // Set as a property: the locked program links no accessibility library
    // of its own, GTK brings it.
    for (GtkWidget* W : {Item.Inner, Item.Outer}) {
        // Both widgets get the name, because a screen reader may come upon the container or the
        // content.
        g_object_set(gtk_widget_get_accessible(W), "accessible-name", Name.c_str(), nullptr);
    }
}

void TFormView::SyncLabel(TItem& Item) {
    const TControl& C = *Item.Control;
    if (std::strcmp(gtk_label_get_text(GTK_LABEL(Item.Inner)), C.Text.c_str()) == 0) {
        return;
    }
    gtk_label_set_text(GTK_LABEL(Item.Inner), C.Text.c_str());
    // The tooltip repeats the whole text of a wrapped label, so it has to follow the text; nullptr
    // removes it.
    if (C.WordWrap) {
        gtk_widget_set_tooltip_text(Item.Inner, C.Text.empty() ? nullptr : C.Text.c_str());
    }
    Fit(Item);
}

void TFormView::SyncEdit(TItem& Item) {
    const TControl& C = *Item.Control;
    GtkEntry* E = GTK_ENTRY(Item.Inner);
    const bool Masked = C.PasswordChar != 0;
    // Visibility is the opposite of masking, so equal values mean that the entry is in the wrong
    // mode.
    if (gtk_entry_get_visibility(E) == Masked) {
        gtk_entry_set_visibility(E, !Masked);
        if (Masked) {
            gtk_entry_set_invisible_char(E, static_cast<gunichar>(C.PasswordChar));
        }
        gtk_entry_set_input_purpose(E, Masked ? GTK_INPUT_PURPOSE_PASSWORD
                                              : GTK_INPUT_PURPOSE_FREE_FORM);
        if (Masked) {
            // A dropped file's address would silently become the passphrase.
            gtk_drag_dest_unset(Item.Inner);
        }
    }
    // GTK gives nullptr when there is no placeholder; it is taken as empty, so that an edit
    // without a hint is not set again on each sync.
    const gchar* Hint = gtk_entry_get_placeholder_text(E);
    if (C.Hint != (Hint != nullptr ? Hint : "")) {
        gtk_entry_set_placeholder_text(E, C.Hint.empty() ? nullptr : C.Hint.c_str());
    }
    if (std::strcmp(gtk_entry_get_text(E), C.Text.c_str()) != 0) {
        // Without Quiet the model's own text would be reported as if the user had typed it.
        Item.Quiet = true;
        gtk_entry_set_text(E, C.Text.c_str());
        Item.Quiet = false;
        if (C.ReadOnly) {
            // A path shown, not typed: its end, the file's name, is what must
            // be seen when it is longer than the box.
            gtk_editable_set_position(GTK_EDITABLE(E), -1);
        }
    }
}

void TFormView::SyncProgress(TItem& Item) {
    const TControl& C = *Item.Control;
    GtkProgressBar* Bar = GTK_PROGRESS_BAR(Item.Inner);
    // With Min 0 and Max 200, position 50 shows 0.25 and position 250 is held at 1.0. A range of
    // zero or less shows an empty bar instead of dividing by it.
    const int Range = C.Max - C.Min;
    const double Fraction =
        Range > 0 ? static_cast<double>(std::clamp(C.Position, C.Min, C.Max) - C.Min) / Range : 0.0;
    if (gtk_progress_bar_get_fraction(Bar) != Fraction) {
        gtk_progress_bar_set_fraction(Bar, Fraction);
    }
}

void TFormView::FitTexts() {
    // Stays set from here on: until the first call Fit returns at once, and afterwards SyncItem
    // refits a caption whenever its text changes or it is shown.
    FFitting = true;
    for (const auto& Item : FItems) {
        Fit(*Item);
    }
}

// The width a control would take for its text, whatever its box.
int TFormView::NaturalWidth(const TItem& Item) const {
    const TControl& C = *Item.Control;
    // The size request is a lower limit for what GTK reports, so a short text in a wide box would
    // measure as wide as the box. It is lifted for the measurement and put back below, except for
    // AutoSize controls, which have none.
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
    // Edits, lists, group boxes, pictures and bars keep their face.
    if (!FFitting || !HasText) {
        return;
    }
    const int Room = Scale(RoomFor(C, FControls, FClientWidth));
    // Starts from full size each time, so that a caption that got shorter, or got more room, can
    // grow back.
    Item.FontScale = 1.0;
    ApplyScale(Item);
    // Shrinking is not linear in the face's hinting: measure again each time.
    for (int Pass = 0; Pass < 4; ++Pass) {
        const int Natural = NaturalWidth(Item);
        if (Natural <= Room || Item.FontScale <= MinFontScale) {
            break;
        }
        // With Room 100 and a natural width of 125, the first pass gives 1.0 * 100 / 125 - 0.01 =
        // 0.79, or MinFontScale if that is larger. If the text then measures 102, the next pass
        // gives about 0.76. The extra hundredth helps the text land inside the room instead of
        // just beyond it. FontScale comes first in the product, so the division is not an integer
        // one.
        Item.FontScale = std::max(MinFontScale, Item.FontScale * Room / Natural - 0.01);
        ApplyScale(Item);
    }
}

void TFormView::ApplyScale(TItem& Item) {
    const TControl& C = *Item.Control;
    // Recorded for every kind, also those whose face is not changed below; otherwise SyncItem
    // would see a difference on each sync.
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
        // A combo box draws its text through cell renderers and has no label to give attributes
        // to, so the scale goes to them. Here bold, height and tone have no effect.
        GList* Cells = gtk_cell_layout_get_cells(GTK_CELL_LAYOUT(Item.Inner));
        for (GList* Cell = Cells; Cell != nullptr; Cell = Cell->next) {
            if (GTK_IS_CELL_RENDERER_TEXT(Cell->data)) {
                g_object_set(Cell->data, "scale", Item.FontScale, "scale-set",
                             Item.FontScale != 1.0, nullptr);
            }
        }
        // The list is ours to free, but the renderers in it belong to the box.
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
    // How far the box now exceeds its designed size, in scaled pixels. A null Box stands for the
    // client area, whose designed size is kept in the view.
    const int Dx =
        Growth(Allocation.width, Scale(Box != nullptr ? Box->Bounds.Width : FClientWidth));
    const int Dy =
        Growth(Allocation.height, Scale(Box != nullptr ? Box->Bounds.Height : FClientHeight));
    if (Box != nullptr) {
        // The frame fills its whole group box but is no item of its own, so the loop below would
        // not reach it. GTK wants a pointer it may write to, hence the copy.
        GtkAllocation Frame = Allocation;
        gtk_widget_size_allocate(ItemOf(*Box).Inner, &Frame);
    }
    for (const auto& Item : FItems) {
        const TControl& C = *Item->Control;
        // A null Parent matches a null Box, so the client area takes the controls without a
        // parent. Grandchildren are left to the allocation of their own box.
        if (C.Parent != Box || !gtk_widget_get_visible(Item->Outer)) {
            continue;
        }
        GtkRequisition Natural{};
        // GTK expects a widget to be measured before it is given a size, so this is asked for each
        // child, even though only AutoSize ones use the result.
        gtk_widget_get_preferred_size(Item->Outer, nullptr, &Natural);
        const TBounds& B = C.Bounds;
        const auto [X, Y, W, H] =
            Anchored(C.Anchors,
                     {Scale(B.Left), Scale(B.Top), C.AutoSize ? Natural.width : Scale(B.Width),
                      C.AutoSize ? Natural.height : Scale(B.Height)},
                     Dx, Dy);
        // A fixed container has no window of its own by default, so a child's place counts from
        // the window around it: in a box at x 10, a child at X 5 goes to 15.
        GtkAllocation Child{Allocation.x + X, Allocation.y + Y, W, H};
        // If the child is a group box, this emits its "size-allocate" in turn, and Relayout runs
        // for the controls inside it with the new size.
        gtk_widget_size_allocate(Item->Outer, &Child);
    }
}

} // namespace ui
