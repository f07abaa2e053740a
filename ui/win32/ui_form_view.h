// Win32 controls for a window's control models, at their designed places: the
// one mirror of both programs' windows on Windows. Every control gets its
// designed 96-DPI box scaled to the window's DPI; a group box is a real parent
// of its controls; when a box grows, its children anchored right or bottom
// move and those anchored on both sides stretch. Siblings take the focus in
// their tab order. The view writes what the user types, ticks or picks back
// into the models, and Sync shows the models' state again after a handler ran.
#pragma once

#include "ui/ui_controls.h"
#include "ui/ui_form.h"
#include "ui/win32/ui_win32.h"

#include <windows.h>

#include <oleacc.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

class TFormView {
public:
    // Controls in creation order, parents first, made as children of Parent
    // (a top-level window whose messages the view is given by Handle).
    // Lengths are of the 96-DPI design and are scaled to Dpi.
    TFormView(HWND Parent, const std::vector<TControl*>& Controls, int ClientWidth,
              int ClientHeight, int Dpi);
    TFormView(const TFormView&) = delete;
    TFormView& operator=(const TFormView&) = delete;
    ~TFormView();

    // The window's control of a model.
    HWND Handle(const TControl& Control) const;
    // The model of a window's control, or null.
    TControl* ControlOf(HWND Window) const;
    int Scale(int Value) const { return ui::Scale(Value, FDpi); }
    int Dpi() const { return FDpi; }
    // The controls' boxes and fonts for a new DPI.
    void SetDpi(int Dpi);

    // Button clicked, check box ticked by the user, image double-clicked,
    // edit left; never for a change that Sync makes. Enter pressed in an edit
    // without a handler presses the default button, as in any dialog.
    void OnClick(TControl& Control, std::function<void()> Handler);
    // Any of the events above, or Enter in an edit.
    void On(TControl& Control, TEventKind Event, std::function<void()> Handler);
    // What the user typed into an edit goes to Handler instead of straight
    // into the model.
    void OnChange(TControl& Edit, std::function<void(std::string_view Text)> Handler);
    // The rows of a list view, built on request.
    void SetRowTexts(TControl& List, TRowTexts Texts);

    // Shows every model's state.
    void Sync();
    // Shows one control's state.
    void SyncControl(const TControl& Control);
    // Empties an edit on screen while its model keeps the text.
    void ClearEntry(TControl& Edit);
    // While false, every control that takes input is disabled whatever its
    // model says; labels, pictures and the bar keep their look, so what shows
    // a run stays readable.
    void SetInputEnabled(bool Enabled);
    // Places every control for the parent's current client size.
    void Relayout();
    // The designed client area has another size, which the controls move and
    // stretch from.
    void SetClientSize(int ClientWidth, int ClientHeight) {
        FClientWidth = ClientWidth;
        FClientHeight = ClientHeight;
    }
    int ClientHeight() const { return FClientHeight; }

    // The messages of the parent window (and of the group boxes, which pass
    // theirs on) that concern the controls; a value is the answer.
    std::optional<LRESULT> HandleMessage(UINT Message, WPARAM W, LPARAM L);

private:
    struct TItem;
    TItem& ItemOf(const TControl& Control) const;
    void Build(TItem& Item);
    void SetTabOrder();
    void SyncItem(TItem& Item);
    void SyncText(TItem& Item);
    void SyncFont(TItem& Item);
    void SyncHint(TItem& Item);
    void SyncAccessibleName(TItem& Item);
    void SyncList(TItem& Item);
    void SyncProgress(TItem& Item);
    void Place(TItem& Item);
    SIZE TextSize(const TItem& Item, HFONT Font) const;
    HFONT FontFor(bool Bold, int Pixels);
    int RoomFor(const TItem& Item) const;
    void Fit(TItem& Item);
    std::optional<LRESULT> Command(HWND Control, UINT Code);
    std::optional<LRESULT> Notify(const NMHDR& Header, LPARAM L);
    LRESULT ColourOf(HDC Dc, HWND Control);
    void DrawImage(const DRAWITEMSTRUCT& Draw);
    static LRESULT CALLBACK EditProc(HWND Edit, UINT Message, WPARAM W, LPARAM L, UINT_PTR Id,
                                     DWORD_PTR Data);
    static LRESULT CALLBACK BoxProc(HWND Box, UINT Message, WPARAM W, LPARAM L, UINT_PTR Id,
                                    DWORD_PTR Data);

    HWND FParent;
    int FDpi;
    int FClientWidth;
    int FClientHeight;
    std::vector<TControl*> FControls;
    std::vector<std::unique_ptr<TItem>> FItems;
    std::map<const TControl*, TItem*> FByControl;
    std::map<HWND, TItem*> FByHandle;
    std::map<std::pair<bool, int>, TFontHandle> FFonts;
    TWindowHandle FTooltip;
    TComPtr<IAccPropServices> FAccessibility;
    bool FSyncing = false;
    bool FInputEnabled = true;
};

} // namespace ui
