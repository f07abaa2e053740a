/*
 * Makes one native child window for each control model, keeps the windows in step with the models
 * and carries the user's input back. The constructor builds, fits and orders the windows, then
 * Sync compares each model with what its TItem last showed and sends only the differences.
 * Messages come the other way through HandleMessage, from the parent window or, for controls
 * inside a group box, through BoxProc; Command stores the input in the model or hands it to a
 * handler. FSyncing marks the view's own changes, so that Command does not take them for the
 * user's. Parents must precede their children in the control list.
 */
#include "ui/win32/ui_form_view.h"

#include <commctrl.h>
#include <windowsx.h>

#include "ui/ui_layout.h"
#include "ui/ui_tone.h"

#include <algorithm>
#include <array>
#include <climits>
#include <stdexcept>

namespace ui {

// One control's window, handlers and last shown state. Items are held by unique_ptr, so the
// pointers kept in FByControl, FByHandle and an edit's subclass stay good while FItems grows.
struct TFormView::TItem {
    TControl* Control = nullptr;
    HWND Handle = nullptr;
    int Id = 0;
    // Borrowed from FFonts; a smaller face than the model asks for when Fit has shrunk it.
    HFONT Font = nullptr;
    std::function<void()> Clicked;
    std::function<void()> FocusLost;
    std::function<void()> DoubleClicked;
    std::function<void(std::string_view)> Changed;
    std::function<void()> Activated;
    std::string NameShown;
    bool NameSet = false;
    TRowTexts Texts;
    // What the control shows of its model.
    std::string Shown;
    bool TextShown = false;
    std::string HintShown;
    bool HintSet = false;
    bool Bold = false;
    int FontHeight = -1;
    TTextTone Tone = TTextTone::ttNormal;
    TPictureRef Picture;
    std::vector<std::string> ItemsShown;
    int64_t RowCount = -1;
    uint64_t RowsVersion = 0;
    RECT Placed{}; // in the parent's client area
    // What the control holds as the view last set it or heard the user change
    // it; none until the first Sync. Sync compares the models with these, not
    // with the controls: a pass over models that did not change asks the
    // controls nothing, where under Wine every question is a round trip to its
    // server, and a run brings the window up to date 30 times a second.
    std::optional<TSecretText> EditText;
    std::optional<bool> Enabled;
    std::optional<bool> Visible;
    std::optional<WCHAR> Mask;
    std::optional<bool> ReadOnly;
    std::optional<bool> Checked;
    std::optional<int> ItemIndex;
    std::optional<std::array<int, 3>> Progress; // Min, Max, Position
    // The texts the list view was last given, kept while it paints them.
    std::wstring RowText;
};

namespace {

// Ids run up from here in list order, the third control getting 102, clear of IDOK (1) and
// IDCANCEL (2), which the dialog keys send.
constexpr int FirstId = 100;
// A push button's margin on each side, in 96-DPI units.
constexpr int ButtonPadding = 5;
// The drop-down list of a combo box, in 96-DPI units below its box.
constexpr int DropDownHeight = 120;

DWORD LabelStyle(const TControl& C) {
    // SS_NOTIFY lets a static control take the mouse, which its tooltip needs; SS_NOPREFIX shows
    // an "&" as it is.
    DWORD Style = SS_NOPREFIX | SS_NOTIFY;
    switch (C.Alignment) {
    case TAlignment::taRightJustify:
        Style |= SS_RIGHT;
        break;
    case TAlignment::taCenter:
        Style |= SS_CENTER;
        break;
    case TAlignment::taLeftJustify:
        Style |= SS_LEFT;
        break;
    }
    // A text longer than its box ends in "..."; a word-wrapped label wraps
    // and shows all of its text in its tooltip.
    if (C.WordWrap) {
        Style |= SS_EDITCONTROL;
    } else if (!C.AutoSize) {
        Style |= SS_ENDELLIPSIS;
    }
    return Style;
}

TRgb RgbOf(COLORREF Colour) {
    return {GetRValue(Colour) / 255.0, GetGValue(Colour) / 255.0, GetBValue(Colour) / 255.0};
}

COLORREF ToneColour(TTextTone Tone) {
    const TRgb Wanted =
        Tone == TTextTone::ttError ? TRgb{128 / 255.0, 0, 0} : TRgb{0, 128 / 255.0, 0};
    const TRgb Shown =
        ReadableTone(Wanted, RgbOf(GetSysColor(COLOR_BTNTEXT)), RgbOf(GetSysColor(COLOR_BTNFACE)));
    // Adding a half rounds to the nearest: 128 / 255.0 * 255 may land just under 128, and a bare
    // cast would then give 127.
    const auto Byte = [](double V) {
        return static_cast<BYTE>(std::clamp(V, 0.0, 1.0) * 255 + 0.5);
    };
    return RGB(Byte(Shown.R), Byte(Shown.G), Byte(Shown.B));
}

} // namespace

TFormView::TFormView(HWND Parent, const std::vector<TControl*>& Controls, int ClientWidth,
                     int ClientHeight, int Dpi)
    : FParent(Parent), FDpi(Dpi), FClientWidth(ClientWidth), FClientHeight(ClientHeight),
      FControls(Controls) {
    // TTS_ALWAYSTIP shows tips while the window is inactive too. Without a tooltip window the form
    // still works: SyncHint leaves the tips out.
    FTooltip.Reset(CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                                   WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, CW_USEDEFAULT,
                                   CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, Parent, nullptr,
                                   GetModuleHandleW(nullptr), nullptr));
    if (FTooltip) {
        SendMessageW(FTooltip.Get(), TTM_SETMAXTIPWIDTH, 0, Scale(400));
    }
    // Names for screen readers; a system without the service reads captions.
    if (FAILED(CoCreateInstance(CLSID_AccPropServices, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IAccPropServices, FAccessibility.PutVoid()))) {
        // CoCreateInstance also fails on a thread without COM; SyncAccessibleName then does
        // nothing.
        FAccessibility.Reset();
    }
    for (TControl* C : Controls) {
        FItems.push_back(std::make_unique<TItem>());
        TItem& Item = *FItems.back();
        Item.Control = C;
        Item.Id = FirstId + static_cast<int>(FItems.size()) - 1;
        // Build finds the parent's window through FByControl, so a parent listed after its child
        // ends in ItemOf's logic_error. The handle exists only after Build, and until FByHandle
        // knows it, Command and Notify pass its messages by.
        FByControl[C] = &Item;
        Build(Item);
        FByHandle[Item.Handle] = &Item;
    }
    // A caption's room depends on the controls after it on its row.
    for (const auto& Item : FItems) {
        Fit(*Item);
    }
    SetTabOrder();
    // The windows were made hidden and without a size; this first pass sets their state, shows the
    // visible ones and places them.
    Sync();
}

TFormView::~TFormView() {
    // Children first: a group box's controls go with it.
    for (auto It = FItems.rbegin(); It != FItems.rend(); ++It) {
        TItem& Item = **It;
        if (Item.Control->Kind == TControlKind::ckGroupBox) {
            // The subclass data points at the view (at the item for an edit), so the subclass goes
            // before the window, whose destruction sends further messages.
            RemoveWindowSubclass(Item.Handle, &BoxProc, 0);
        }
        if (Item.Control->Kind == TControlKind::ckEdit) {
            RemoveWindowSubclass(Item.Handle, &EditProc, 0);
        }
        // The name is tied to the window handle, so it is cleared while the handle still exists.
        if (FAccessibility && Item.NameSet) {
            MSAAPROPID Name = PROPID_ACC_NAME;
            FAccessibility->ClearHwndProps(Item.Handle, OBJID_CLIENT, CHILDID_SELF, &Name, 1);
        }
        DestroyWindow(Item.Handle);
    }
}

// For controls the view must know: an unknown one throws. ControlOf, asked about any window,
// answers null instead.
TFormView::TItem& TFormView::ItemOf(const TControl& Control) const {
    const auto It = FByControl.find(&Control);
    if (It == FByControl.end()) {
        throw std::logic_error("No window for control " + Control.Name);
    }
    return *It->second;
}

HWND TFormView::Handle(const TControl& Control) const {
    return ItemOf(Control).Handle;
}

TControl* TFormView::ControlOf(HWND Window) const {
    const auto It = FByHandle.find(Window);
    return It != FByHandle.end() ? It->second->Control : nullptr;
}

// Makes each weight and height once. FFonts owns the fonts and the controls borrow them, since
// WM_SETFONT passes no ownership.
HFONT TFormView::FontFor(bool Bold, int Pixels) {
    auto& Font = FFonts[{Bold, Pixels}];
    if (!Font) {
        Font = MakeFont(Pixels, Bold);
    }
    return Font.Get();
}

// Creates the window with the styles of its kind, then does what needs a handle: subclassing,
// columns, font. Size, visibility and most of the state are left to Place and SyncItem.
void TFormView::Build(TItem& Item) {
    TControl& C = *Item.Control;
    const wchar_t* Class = WC_STATICW;
    DWORD Style = WS_CHILD | WS_CLIPSIBLINGS;
    DWORD ExStyle = 0;
    std::wstring Text;
    switch (C.Kind) {
    case TControlKind::ckLabel:
        Style |= LabelStyle(C);
        Text = Wide(C.Text.View());
        break;
    case TControlKind::ckImage:
        Style |= SS_OWNERDRAW | SS_NOTIFY;
        break;
    case TControlKind::ckEdit:
        Class = WC_EDITW;
        Style |= ES_AUTOHSCROLL | WS_TABSTOP;
        ExStyle = WS_EX_CLIENTEDGE;
        if (C.PasswordChar != 0) {
            Style |= ES_PASSWORD;
        }
        break;
    case TControlKind::ckButton:
        Class = WC_BUTTONW;
        Style |= BS_PUSHBUTTON | WS_TABSTOP;
        Text = Wide(C.Text.View());
        break;
    case TControlKind::ckCheckBox:
        Class = WC_BUTTONW;
        Style |= BS_AUTOCHECKBOX | WS_TABSTOP;
        Text = Wide(C.Text.View());
        break;
    case TControlKind::ckGroupBox:
        Class = WC_BUTTONW;
        // WS_CLIPCHILDREN keeps BoxProc's fill off the controls inside the box.
        Style |= BS_GROUPBOX | WS_CLIPCHILDREN;
        // Tab and the arrow keys walk into the box's own controls.
        ExStyle = WS_EX_CONTROLPARENT;
        Text = Wide(C.Text.View());
        break;
    case TControlKind::ckComboBox:
        Class = WC_COMBOBOXW;
        Style |= CBS_DROPDOWNLIST | WS_VSCROLL | WS_TABSTOP;
        break;
    case TControlKind::ckListView:
        Class = WC_LISTVIEWW;
        // LVS_OWNERDATA stores no rows: the list asks for each text by LVN_GETDISPINFOW, answered
        // in Notify.
        Style |= LVS_REPORT | LVS_OWNERDATA | LVS_SINGLESEL | LVS_SHOWSELALWAYS | WS_TABSTOP;
        ExStyle = WS_EX_CLIENTEDGE;
        break;
    case TControlKind::ckProgressBar:
        Class = PROGRESS_CLASSW;
        break;
    }
    // Controls in a group box are its real children, so their positions are relative to it and
    // their notifications go to it, not to FParent.
    const HWND Parent = C.Parent != nullptr ? ItemOf(*C.Parent).Handle : FParent;
    Item.Handle = CreateWindowExW(ExStyle, Class, Text.c_str(), Style, 0, 0, 0, 0, Parent,
                                  reinterpret_cast<HMENU>(static_cast<INT_PTR>(Item.Id)),
                                  GetModuleHandleW(nullptr), nullptr);
    if (Item.Handle == nullptr) {
        throw std::runtime_error("The control " + C.Name + " cannot be made");
    }
    // An edit's text may be secret, and Shown is ordinary memory; SyncText sends that text and
    // keeps it in EditText instead.
    if (C.Kind != TControlKind::ckEdit) {
        Item.Shown = C.Text.Str();
        Item.TextShown = true;
    }
    switch (C.Kind) {
    case TControlKind::ckGroupBox:
        // The box's controls tell the box what happens; the view hears it.
        SetWindowSubclass(Item.Handle, &BoxProc, 0, reinterpret_cast<DWORD_PTR>(this));
        break;
    case TControlKind::ckEdit:
        if (C.PasswordChar != 0) {
            SendMessageW(Item.Handle, EM_SETPASSWORDCHAR, static_cast<WPARAM>(C.PasswordChar), 0);
        }
        SetWindowSubclass(Item.Handle, &EditProc, 0, reinterpret_cast<DWORD_PTR>(&Item));
        break;
    case TControlKind::ckListView: {
        ListView_SetExtendedListViewStyle(Item.Handle, LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
        int Index = 0;
        for (const TListColumn& Column : C.Columns) {
            std::wstring Caption = Wide(Column.Caption);
            LVCOLUMNW Col{};
            Col.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT | LVCF_SUBITEM;
            Col.fmt = Column.Alignment == TAlignment::taRightJustify ? LVCFMT_RIGHT
                      : Column.Alignment == TAlignment::taCenter     ? LVCFMT_CENTER
                                                                     : LVCFMT_LEFT;
            Col.cx = Scale(Column.Width);
            Col.pszText = Caption.data();
            Col.iSubItem = Index;
            SendMessageW(Item.Handle, LVM_INSERTCOLUMNW, static_cast<WPARAM>(Index),
                         reinterpret_cast<LPARAM>(&Col));
            ++Index;
        }
        break;
    }
    default:
        break;
    }
    SyncFont(Item);
}

void TFormView::SetTabOrder() {
    // Within each parent, controls with a tab position come first in its
    // order, the others keep their order of creation, and pictures lie under
    // everything: a picture's transparent margin never hides a control.
    std::vector<TItem*> Order;
    for (const auto& Item : FItems) {
        Order.push_back(Item.get());
    }
    const auto Key = [](const TItem* Item) {
        const TControl& C = *Item->Control;
        if (C.TabOrder >= 0) {
            return C.TabOrder;
        }
        // Tab positions 1, none, picture without one, 0 come out as 0, 1, none, picture: INT_MAX -
        // 1 sorts the unnumbered behind the numbered, INT_MAX the pictures last.
        return C.Kind == TControlKind::ckImage ? INT_MAX : INT_MAX - 1;
    };
    std::stable_sort(Order.begin(), Order.end(),
                     [&Key](const TItem* A, const TItem* B) { return Key(A) < Key(B); });
    // Tab follows the z-order among siblings, so each control goes right behind the last one
    // placed under the same parent; the first goes on top.
    std::map<const TControl*, HWND> Last;
    for (TItem* Item : Order) {
        const TControl* Parent = Item->Control->Parent;
        const auto It = Last.find(Parent);
        SetWindowPos(Item->Handle, It != Last.end() ? It->second : HWND_TOP, 0, 0, 0, 0,
                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
        Last[Parent] = Item->Handle;
    }
}

void TFormView::OnClick(TControl& Control, std::function<void()> Handler) {
    On(Control, TEventKind::ekClick, std::move(Handler));
}

// Keeps one handler per event: a new one replaces the old, and an empty one takes it away, as each
// is tested before it is called. Click, exit, double click and activate are accepted; another
// event throws.
void TFormView::On(TControl& Control, TEventKind Event, std::function<void()> Handler) {
    TItem& Item = ItemOf(Control);
    std::function<void()>* Slot = Event == TEventKind::ekClick      ? &Item.Clicked
                                  : Event == TEventKind::ekExit     ? &Item.FocusLost
                                  : Event == TEventKind::ekDblClick ? &Item.DoubleClicked
                                  : Event == TEventKind::ekActivate ? &Item.Activated
                                                                    : nullptr;
    if (Slot == nullptr) {
        throw std::logic_error("No such event of control " + Control.Name);
    }
    *Slot = std::move(Handler);
}

// With a handler set, Command no longer writes the typed text to the model; the handler must do
// that, or the next Sync puts the model's old text back.
void TFormView::OnChange(TControl& Edit, std::function<void(std::string_view Text)> Handler) {
    ItemOf(Edit).Changed = std::move(Handler);
}

void TFormView::SetRowTexts(TControl& List, TRowTexts Texts) {
    TItem& Item = ItemOf(List);
    Item.Texts = std::move(Texts);
    // The new source may give other texts under the same count and version, so force SyncList to
    // repaint.
    Item.RowCount = -1;
    SyncList(Item);
}

// Brings every control up to date, then places them all. FSyncing gets its earlier value back
// rather than false, so a pass nested in another does not unmute Command too soon.
void TFormView::Sync() {
    const bool Was = FSyncing;
    FSyncing = true;
    for (const auto& Item : FItems) {
        SyncItem(*Item);
    }
    FSyncing = Was;
    Relayout();
}

// As Sync, for a single control; the others are not moved.
void TFormView::SyncControl(const TControl& Control) {
    const bool Was = FSyncing;
    FSyncing = true;
    TItem& Item = ItemOf(Control);
    SyncItem(Item);
    FSyncing = Was;
    Place(Item);
}

// Empties the edit without the change reaching its handler or model. EditText becomes empty, not
// unset, so a model that is empty too needs no further call; one still holding text puts it back
// at the next Sync.
void TFormView::ClearEntry(TControl& Edit) {
    const bool Was = FSyncing;
    FSyncing = true;
    TItem& Item = ItemOf(Edit);
    SetWindowTextW(Item.Handle, L"");
    Item.EditText.emplace();
    FSyncing = Was;
}

void TFormView::SyncItem(TItem& Item) {
    const TControl& C = *Item.Control;
    const HWND H = Item.Handle;
    SyncFont(Item);
    // SyncText comes before SyncHint: a new label text clears HintSet, and a word-wrapped label's
    // tooltip is then made from that text.
    SyncText(Item);
    SyncHint(Item);
    SyncAccessibleName(Item);
    // With input switched off, only the kinds TakesInput names are disabled; the others keep their
    // model's state.
    const bool Enabled = C.Enabled && (FInputEnabled || !TakesInput(C.Kind));
    if (Item.Enabled != Enabled) {
        EnableWindow(H, Enabled ? TRUE : FALSE);
        Item.Enabled = Enabled;
    }
    if (Item.Tone != C.Tone) {
        Item.Tone = C.Tone;
        // The colour is picked in ColourOf while the control paints, so a repaint is all a new
        // tone needs.
        InvalidateRect(H, nullptr, TRUE);
    }
    switch (C.Kind) {
    case TControlKind::ckEdit: {
        const WCHAR Mask = static_cast<WCHAR>(static_cast<unsigned char>(C.PasswordChar));
        if (Item.Mask != Mask) {
            SendMessageW(H, EM_SETPASSWORDCHAR, Mask, 0);
            InvalidateRect(H, nullptr, TRUE);
            Item.Mask = Mask;
        }
        if (Item.ReadOnly != C.ReadOnly) {
            SendMessageW(H, EM_SETREADONLY, C.ReadOnly ? TRUE : FALSE, 0);
            Item.ReadOnly = C.ReadOnly;
        }
        break;
    }
    case TControlKind::ckCheckBox:
        if (Item.Checked != C.Checked) {
            Button_SetCheck(H, C.Checked ? BST_CHECKED : BST_UNCHECKED);
            Item.Checked = C.Checked;
        }
        break;
    case TControlKind::ckComboBox:
        if (Item.ItemsShown != C.Items) {
            ComboBox_ResetContent(H);
            for (const std::string& Choice : C.Items) {
                ComboBox_AddString(H, Wide(Choice).c_str());
            }
            Item.ItemsShown = C.Items;
            Item.ItemIndex = -1; // the choices went with the old list
        }
        // After a refill ItemIndex is -1, so a model still at 2 selects 2 again though its index
        // did not change. CB_SETCURSEL sends no CBN_SELCHANGE.
        if (Item.ItemIndex != C.ItemIndex) {
            ComboBox_SetCurSel(H, C.ItemIndex);
            Item.ItemIndex = C.ItemIndex;
        }
        break;
    case TControlKind::ckListView:
        SyncList(Item);
        break;
    case TControlKind::ckProgressBar:
        SyncProgress(Item);
        break;
    case TControlKind::ckImage:
        if (Item.Picture != C.Picture) {
            Item.Picture = C.Picture;
            InvalidateRect(H, nullptr, TRUE);
        }
        break;
    default:
        break;
    }
    // Shown last, once its text and state are right; SW_SHOWNA shows it without activating it.
    if (Item.Visible != C.Visible) {
        ShowWindow(H, C.Visible ? SW_SHOWNA : SW_HIDE);
        Item.Visible = C.Visible;
    }
}

void TFormView::SyncText(TItem& Item) {
    const TControl& C = *Item.Control;
    if (C.Kind == TControlKind::ckEdit) {
        // What the user typed is what the edit holds, so typing the model
        // already holds sets nothing and leaves the caret where it is.
        if (!Item.EditText || !(*Item.EditText == C.Text)) {
            SetWindowTextW(Item.Handle, Wide(C.Text.View()).c_str());
            Item.EditText = C.Text;
            if (C.ReadOnly) {
                // A path shown, not typed: its end, the file's name, is what
                // must be seen when it is longer than the box.
                const LRESULT End = GetWindowTextLengthW(Item.Handle);
                SendMessageW(Item.Handle, EM_SETSEL, static_cast<WPARAM>(End), End);
                SendMessageW(Item.Handle, EM_SCROLLCARET, 0, 0);
            }
        }
        return;
    }
    if (C.Kind == TControlKind::ckImage || C.Kind == TControlKind::ckComboBox ||
        C.Kind == TControlKind::ckListView || C.Kind == TControlKind::ckProgressBar) {
        return;
    }
    if (!Item.TextShown || Item.Shown != C.Text.View()) {
        SetWindowTextW(Item.Handle, Wide(C.Text.View()).c_str());
        Item.Shown = C.Text.Str();
        Item.TextShown = true;
        Item.HintSet = false; // a word-wrapped label's tooltip is its text
        // A new caption may need a smaller face, or fit its designed one again.
        Fit(Item);
    }
}

void TFormView::SyncFont(TItem& Item) {
    const TControl& C = *Item.Control;
    // Compares the model's settings, not the font handle: Fit may have put a smaller face on the
    // control, and comparing handles would undo that at each Sync.
    if (Item.Font != nullptr && Item.Bold == C.FontBold && Item.FontHeight == C.FontHeight) {
        return;
    }
    Item.Bold = C.FontBold;
    Item.FontHeight = C.FontHeight;
    Item.Font = FontFor(C.FontBold, FontPixels(FDpi, C.FontHeight));
    SendMessageW(Item.Handle, WM_SETFONT, reinterpret_cast<WPARAM>(Item.Font), TRUE);
    Fit(Item);
    if (C.Kind == TControlKind::ckComboBox) {
        // The closed box is as high as its design; the list drops below it.
        const int Border = GetSystemMetricsForDpi(SM_CYEDGE, static_cast<UINT>(FDpi)) * 3;
        SendMessageW(Item.Handle, CB_SETITEMHEIGHT, static_cast<WPARAM>(-1),
                     std::max(1, Scale(C.Bounds.Height) - Border));
    }
}

void TFormView::SyncHint(TItem& Item) {
    const TControl& C = *Item.Control;
    // A word-wrapped label's tip is its whole text, whatever Hint says. Other controls show Hint
    // when ShowHint is set; an edit shows it whenever there is one.
    const std::string& Hint = C.WordWrap ? C.Text.Str() : C.Hint;
    const bool Show = C.Kind == TControlKind::ckEdit ? !Hint.empty() : C.WordWrap || C.ShowHint;
    if (Item.HintSet && Item.HintShown == (Show ? Hint : std::string())) {
        return;
    }
    Item.HintSet = true;
    Item.HintShown = Show ? Hint : std::string();
    std::wstring Text = Wide(Item.HintShown);
    if (C.Kind == TControlKind::ckEdit) {
        // A hint inside the edit while it is empty, focused or not.
        SendMessageW(Item.Handle, EM_SETCUEBANNER, TRUE, reinterpret_cast<LPARAM>(Text.c_str()));
        return;
    }
    if (!FTooltip) {
        return;
    }
    TOOLINFOW Tool{};
    Tool.cbSize = sizeof(Tool);
    Tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    // A tool is known by hwnd and uId together, so both must match for the old one to be found. It
    // is deleted before the new text is added, and an empty text adds none back.
    Tool.hwnd = GetParent(Item.Handle);
    Tool.uId = reinterpret_cast<UINT_PTR>(Item.Handle);
    SendMessageW(FTooltip.Get(), TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&Tool));
    if (!Text.empty()) {
        Tool.lpszText = Text.data();
        SendMessageW(FTooltip.Get(), TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&Tool));
    }
}

void TFormView::SyncAccessibleName(TItem& Item) {
    const std::string& Name = Item.Control->AccessibleName;
    // With no name set and none wanted nothing is sent, so a screen reader goes on reading the
    // caption. Clearing an earlier name returns to that.
    if (!FAccessibility || (Item.NameSet && Item.NameShown == Name) ||
        (!Item.NameSet && Name.empty())) {
        return;
    }
    MSAAPROPID Property = PROPID_ACC_NAME;
    if (Name.empty()) {
        FAccessibility->ClearHwndProps(Item.Handle, OBJID_CLIENT, CHILDID_SELF, &Property, 1);
    } else {
        const std::wstring Text = Wide(Name);
        FAccessibility->SetHwndPropStr(Item.Handle, OBJID_CLIENT, CHILDID_SELF, Property,
                                       Text.c_str());
    }
    Item.NameShown = Name;
    Item.NameSet = !Name.empty();
}

void TFormView::SyncList(TItem& Item) {
    const TControl& C = *Item.Control;
    if (Item.RowCount == C.RowCount && Item.RowsVersion == C.RowsVersion) {
        return;
    }
    // The control counts rows in an int, so a larger count is cut to INT_MAX below; the model's
    // own count is kept for the comparison.
    Item.RowCount = C.RowCount;
    Item.RowsVersion = C.RowsVersion;
    // Rows are asked for when they are painted; nothing is kept per row.
    ListView_SetItemCountEx(Item.Handle, static_cast<int>(std::min<int64_t>(C.RowCount, INT_MAX)),
                            LVSICF_NOINVALIDATEALL);
    // A new RowsVersion can change texts under the same count, so the whole list is repainted.
    InvalidateRect(Item.Handle, nullptr, TRUE);
}

void TFormView::SyncProgress(TItem& Item) {
    const TControl& C = *Item.Control;
    const std::array<int, 3> Want{C.Min, C.Max, C.Position};
    if (Item.Progress == Want) {
        return;
    }
    // The range goes first, as the bar clamps a position to the range it has: going from 0-100 to
    // 0-500 at 300, the reverse order would leave it at 100.
    if (!Item.Progress || (*Item.Progress)[0] != C.Min || (*Item.Progress)[1] != C.Max) {
        SendMessageW(Item.Handle, PBM_SETRANGE32, static_cast<WPARAM>(C.Min), C.Max);
    }
    SendMessageW(Item.Handle, PBM_SETPOS, static_cast<WPARAM>(C.Position), 0);
    Item.Progress = Want;
}

// The width a caption may take: the designed room less the control's own parts.
int TFormView::RoomFor(const TItem& Item) const {
    const TControl& C = *Item.Control;
    const TBounds& B = C.Bounds;
    switch (C.Kind) {
    case TControlKind::ckButton:
        // At 96 DPI a button designed 75 wide leaves 75 - 10 = 65 for its caption.
        return Scale(B.Width) - Scale(2 * ButtonPadding);
    case TControlKind::ckCheckBox:
        // The check mark's metric is already in pixels at FDpi, so it is not scaled again.
        return Scale(B.Width) - GetSystemMetricsForDpi(SM_CXMENUCHECK, static_cast<UINT>(FDpi)) -
               Scale(ButtonPadding);
    default:
        return Scale(ui::RoomFor(C, FControls, FClientWidth));
    }
}

// A caption wider than its room takes a smaller face, down to a share of the
// designed one: a system whose face is wider than the design's still shows
// the whole caption.
void TFormView::Fit(TItem& Item) {
    const TControl& C = *Item.Control;
    const bool Fits = (C.Kind == TControlKind::ckLabel && !C.WordWrap) ||
                      C.Kind == TControlKind::ckButton || C.Kind == TControlKind::ckCheckBox;
    if (!Fits || Item.Font == nullptr || C.Text.empty()) {
        return;
    }
    const int Base = FontPixels(FDpi, C.FontHeight);
    const int Room = RoomFor(Item);
    HFONT Font = FontFor(C.FontBold, Base);
    // Starts from the designed height each time, so a shorter caption gets its full size back.
    // With a base of 15 and a MinFontPercent of 80 it tries 15, 14, 13 and 12; if none fits, 12
    // stays.
    for (int Pixels = Base; Pixels * 100 >= Base * MinFontPercent; --Pixels) {
        Font = FontFor(C.FontBold, Pixels);
        if (TextSize(Item, Font).cx <= Room) {
            break;
        }
    }
    if (Font != Item.Font) {
        Item.Font = Font;
        SendMessageW(Item.Handle, WM_SETFONT, reinterpret_cast<WPARAM>(Font), TRUE);
        if (C.AutoSize) {
            // An auto-sized box follows its text, so make the next Place set it again.
            Item.Placed = {};
        }
    }
}

// The caption's size on one line in Font.
SIZE TFormView::TextSize(const TItem& Item, HFONT Font) const {
    SIZE Size{};
    const HDC Dc = GetDC(Item.Handle);
    if (Dc == nullptr) {
        // A zero width counts as fitting, so without a device context Fit keeps the designed face.
        return Size;
    }
    const HGDIOBJ Old = SelectObject(Dc, Font);
    const std::wstring Text = Wide(Item.Control->Text.View());
    RECT Box{};
    DrawTextW(Dc, Text.c_str(), static_cast<int>(Text.size()), &Box,
              DT_CALCRECT | DT_NOPREFIX | DT_SINGLELINE);
    SelectObject(Dc, Old);
    ReleaseDC(Item.Handle, Dc);
    return {Box.right - Box.left, Box.bottom - Box.top};
}

void TFormView::Place(TItem& Item) {
    const TControl& C = *Item.Control;
    RECT Parent{};
    int DesignW = FClientWidth;
    int DesignH = FClientHeight;
    if (C.Parent != nullptr) {
        // The parent's recorded box is used, so the parent must be placed first. Moved to the
        // origin it gives child coordinates: a box at 10, 20 of 200 by 100 becomes 0, 0, 200, 100.
        Parent = ItemOf(*C.Parent).Placed;
        OffsetRect(&Parent, -Parent.left, -Parent.top);
        DesignW = C.Parent->Bounds.Width;
        DesignH = C.Parent->Bounds.Height;
    } else {
        GetClientRect(FParent, &Parent);
    }
    const TBounds& B = C.Bounds;
    TPlacedBox Design{Scale(B.Left), Scale(B.Top), Scale(B.Width), Scale(B.Height)};
    if (C.AutoSize) {
        const SIZE Text = TextSize(Item, Item.Font);
        Design.W = Text.cx;
        Design.H = Text.cy;
    }
    // Both sizes passed to Growth are in pixels at FDpi, for example 500 now against a scaled
    // design of 400; the anchors decide what the difference does to the box.
    const auto [X, Y, W, H] =
        Anchored(C.Anchors, Design, Growth(static_cast<int>(Parent.right), Scale(DesignW)),
                 Growth(static_cast<int>(Parent.bottom), Scale(DesignH)));
    const RECT Box{X, Y, X + W, Y + H};
    if (EqualRect(&Box, &Item.Placed)) {
        return;
    }
    Item.Placed = Box;
    // A closed drop-down list is as high as its design; the window's height
    // includes the list it drops.
    const int WindowH = C.Kind == TControlKind::ckComboBox ? H + Scale(DropDownHeight) : H;
    SetWindowPos(Item.Handle, nullptr, X, Y, W, WindowH,
                 SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOOWNERZORDER);
}

void TFormView::Relayout() {
    // Parents come before their children, so each child sees its box's size.
    for (const auto& Item : FItems) {
        Place(*Item);
    }
}

// Switches input for the whole form without touching the models, so each control's own Enabled
// applies again once input is back on.
void TFormView::SetInputEnabled(bool Enabled) {
    if (FInputEnabled != Enabled) {
        FInputEnabled = Enabled;
        Sync();
    }
}

void TFormView::SetDpi(int Dpi) {
    if (Dpi == FDpi) {
        return;
    }
    // Set before the rest, because FontPixels and RoomFor work from it.
    FDpi = Dpi;
    FFonts.clear();
    for (const auto& Item : FItems) {
        // Clearing Font and Placed makes SyncFont and Place do their work although the models have
        // not changed.
        Item->Font = nullptr;
        Item->Placed = {};
        SyncFont(*Item);
        if (Item->Control->Kind == TControlKind::ckListView) {
            int Index = 0;
            for (const TListColumn& Column : Item->Control->Columns) {
                // Place does not reach the columns, so their designed widths are set here,
                // replacing any the user dragged.
                ListView_SetColumnWidth(Item->Handle, Index, Scale(Column.Width));
                ++Index;
            }
        }
    }
    if (FTooltip) {
        SendMessageW(FTooltip.Get(), TTM_SETMAXTIPWIDTH, 0, Scale(400));
    }
    Relayout();
}

// Handles one control's notification. nullopt leaves the message to the caller's default; it is
// also the answer while FSyncing is set, as setting an edit's text sends EN_CHANGE just like
// typing.
std::optional<LRESULT> TFormView::Command(HWND Control, UINT Code) {
    const auto It = FByHandle.find(Control);
    if (It == FByHandle.end() || FSyncing) {
        return std::nullopt;
    }
    TItem& Item = *It->second;
    TControl& C = *Item.Control;
    switch (C.Kind) {
    case TControlKind::ckButton:
        if (Code == BN_CLICKED && Item.Clicked) {
            Item.Clicked();
        }
        return 0;
    case TControlKind::ckCheckBox:
        if (Code == BN_CLICKED) {
            // BS_AUTOCHECKBOX has already flipped the box, so its state is read, not toggled.
            // Model and item both take it before the handler runs, which therefore sees the new
            // value, and the next Sync has nothing to set.
            C.Checked = Button_GetCheck(Control) == BST_CHECKED;
            Item.Checked = C.Checked;
            if (Item.Clicked) {
                Item.Clicked();
            }
        }
        return 0;
    case TControlKind::ckEdit:
        if (Code == EN_CHANGE) {
            TSecretText Typed = WindowText(Control);
            // Recorded before the handler runs: if it stores the same text and calls Sync,
            // SyncText finds no difference and the caret stays put.
            Item.EditText = Typed;
            if (Item.Changed) {
                Item.Changed(Typed.View());
            } else {
                C.Text = Typed;
            }
        } else if (Code == EN_KILLFOCUS && Item.FocusLost) {
            Item.FocusLost();
        }
        return 0;
    case TControlKind::ckComboBox:
        if (Code == CBN_SELCHANGE) {
            C.ItemIndex = ComboBox_GetCurSel(Control);
            Item.ItemIndex = C.ItemIndex;
            if (Item.Clicked) {
                Item.Clicked();
            }
        }
        return 0;
    case TControlKind::ckImage:
        if (Code == STN_DBLCLK && Item.DoubleClicked) {
            Item.DoubleClicked();
        }
        return 0;
    default:
        return std::nullopt;
    }
}

// Supplies a virtual list's row texts as it paints. Unlike Command it does not look at FSyncing,
// since a list may ask for its texts during a sync.
std::optional<LRESULT> TFormView::Notify(const NMHDR& Header, LPARAM L) {
    const auto It = FByHandle.find(Header.hwndFrom);
    if (It == FByHandle.end() || Header.code != LVN_GETDISPINFOW) {
        return std::nullopt;
    }
    TItem& Item = *It->second;
    auto* Info = reinterpret_cast<NMLVDISPINFOW*>(L);
    if ((Info->item.mask & LVIF_TEXT) == 0 || !Item.Texts || Info->item.cchTextMax <= 0) {
        return 0;
    }
    std::string Caption;
    std::string SubItem;
    Item.Texts(Info->item.iItem, Caption, SubItem);
    Item.RowText = Wide(Info->item.iSubItem == 0 ? Caption : SubItem);
    // cchTextMax counts the closing null: with 260, at most 259 characters are copied and a longer
    // text is cut.
    const size_t Room = static_cast<size_t>(Info->item.cchTextMax) - 1;
    const size_t Length = std::min(Item.RowText.size(), Room);
    std::copy_n(Item.RowText.c_str(), Length, Info->item.pszText);
    Info->item.pszText[Length] = L'\0';
    return 0;
}

// Sets the text colour for a control about to paint and returns the brush for its background. The
// brush belongs to the system and is not to be deleted.
LRESULT TFormView::ColourOf(HDC Dc, HWND Control) {
    const auto It = FByHandle.find(Control);
    SetBkMode(Dc, TRANSPARENT);
    if (It != FByHandle.end()) {
        const TControl& C = *It->second->Control;
        HIGHCONTRASTW Contrast{};
        Contrast.cbSize = sizeof(Contrast);
        // Asked at each paint, so a switch of contrast mode shows at the next one; if the call
        // fails the flags stay 0 and the normal colours are used.
        SystemParametersInfoW(SPI_GETHIGHCONTRAST, sizeof(Contrast), &Contrast, 0);
        const bool HighContrast = (Contrast.dwFlags & HCF_HIGHCONTRASTON) != 0;
        // Dark red for errors and green for success, made readable on the
        // system's face colour, unless the user asked for the system's
        // high-contrast colours.
        if (C.Tone != TTextTone::ttNormal && !HighContrast && IsWindowEnabled(Control)) {
            SetTextColor(Dc, ToneColour(C.Tone));
        } else if (IsWindowEnabled(Control)) {
            SetTextColor(Dc, GetSysColor(COLOR_BTNTEXT));
        } else {
            SetTextColor(Dc, GetSysColor(COLOR_GRAYTEXT));
        }
    }
    return reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_BTNFACE));
}

void TFormView::DrawImage(const DRAWITEMSTRUCT& Draw) {
    const auto It = FByHandle.find(Draw.hwndItem);
    // The face goes down first, so it shows through transparent parts, and alone when there is no
    // picture or it is no TWinPicture.
    FillRect(Draw.hDC, &Draw.rcItem, GetSysColorBrush(COLOR_BTNFACE));
    if (It == FByHandle.end()) {
        return;
    }
    const TControl& C = *It->second->Control;
    if (const auto* Picture = dynamic_cast<const TWinPicture*>(C.Picture.get())) {
        DrawPicture(Draw.hDC, Draw.rcItem, *Picture, C);
    }
}

// Takes the messages of the parent window and, through BoxProc, of the group boxes. An answer ends
// the handling; nullopt asks the caller to go on with its default.
std::optional<LRESULT> TFormView::HandleMessage(UINT Message, WPARAM W, LPARAM L) {
    switch (Message) {
    case WM_COMMAND:
        // Menus and accelerators send L as 0; a control sends its handle.
        if (L != 0) {
            return Command(reinterpret_cast<HWND>(L), HIWORD(W));
        }
        break;
    case WM_NOTIFY:
        return Notify(*reinterpret_cast<const NMHDR*>(L), L);
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
        if (FByHandle.count(reinterpret_cast<HWND>(L)) != 0) {
            const TControl* C = ControlOf(reinterpret_cast<HWND>(L));
            // Edits that are read-only or disabled ask here too: they keep
            // the system's colours.
            if (C->Kind == TControlKind::ckEdit) {
                break;
            }
            return ColourOf(reinterpret_cast<HDC>(W), reinterpret_cast<HWND>(L));
        }
        break;
    case WM_DRAWITEM: {
        const auto* Draw = reinterpret_cast<const DRAWITEMSTRUCT*>(L);
        if (Draw->CtlType == ODT_STATIC) {
            DrawImage(*Draw);
            return TRUE;
        }
        break;
    }
    case WM_SIZE:
        // BoxProc does not forward WM_SIZE, so this is the parent's own size; Relayout covers the
        // controls in boxes as well.
        Relayout();
        break;
    default:
        break;
    }
    return std::nullopt;
}

LRESULT CALLBACK TFormView::EditProc(HWND Edit, UINT Message, WPARAM W, LPARAM L, UINT_PTR,
                                     DWORD_PTR Data) {
    auto& Item = *reinterpret_cast<TItem*>(Data);
    // Tested at each message, so a handler may be set after the edit is built; without one, Enter
    // goes the dialog's usual way.
    if (Item.Activated) {
        // Enter is the edit's own: the dialog keys leave it to the edit.
        if (Message == WM_GETDLGCODE && L != 0 &&
            reinterpret_cast<const MSG*>(L)->message == WM_KEYDOWN &&
            reinterpret_cast<const MSG*>(L)->wParam == VK_RETURN) {
            // Keeps IsDialogMessage from turning Enter into a press of the default button, so that
            // WM_KEYDOWN below gets it.
            return DefSubclassProc(Edit, Message, W, L) | DLGC_WANTALLKEYS;
        }
        if (Message == WM_KEYDOWN && W == VK_RETURN) {
            Item.Activated();
            return 0;
        }
        if (Message == WM_CHAR && (W == L'\r' || W == L'\n')) {
            return 0; // no beep
        }
    }
    return DefSubclassProc(Edit, Message, W, L);
}

// A group box is the parent window of its controls, so it receives their notifications and colour
// requests and passes them to the view. What HandleMessage leaves unanswered goes on to the
// button's own procedure.
LRESULT CALLBACK TFormView::BoxProc(HWND Box, UINT Message, WPARAM W, LPARAM L, UINT_PTR,
                                    DWORD_PTR Data) {
    switch (Message) {
    case WM_ERASEBKGND: {
        // A group box paints only its frame: the face under its controls is
        // the window's.
        RECT Client{};
        GetClientRect(Box, &Client);
        FillRect(reinterpret_cast<HDC>(W), &Client, GetSysColorBrush(COLOR_BTNFACE));
        return TRUE;
    }
    case WM_COMMAND:
    case WM_NOTIFY:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
    case WM_DRAWITEM:
        if (const std::optional<LRESULT> Answer =
                reinterpret_cast<TFormView*>(Data)->HandleMessage(Message, W, L)) {
            return *Answer;
        }
        break;
    default:
        break;
    }
    return DefSubclassProc(Box, Message, W, L);
}

} // namespace ui
