// GTK widgets for a window's control models, at their designed places: the
// one mirror of both programs' windows. Each box (the client area, each group
// box) is a GtkFixed; every control gets exactly its designed box, and when a
// box grows, its children anchored right or bottom move and those anchored on
// both sides stretch. The view writes what the user types, ticks or picks
// back into the models, and Sync shows the models' state again after a
// handler ran.
#pragma once

#include "ui/gtk/ui_gtk.h"
#include "ui/gtk/ui_list_model.h"
#include "ui/ui_controls.h"
#include "ui/ui_form.h"

#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ui {

// A picture decoded by GdkPixbuf, at Scale device pixels per window pixel
// (2 at 200 %), so that it is drawn sharp.
class TGtkPicture : public TPicture {
public:
    explicit TGtkPicture(TPixbuf APixbuf, int AScale = 1)
        : Pixbuf(std::move(APixbuf)), Scale(AScale) {}
    TPixbuf Pixbuf;
    int Scale;
};

class TFormView {
public:
    // Controls in creation order, parents first. Lengths are of the 96-DPI
    // design and are scaled to Dpi.
    TFormView(const std::vector<TControl*>& Controls, int ClientWidth, int ClientHeight, int Dpi);
    TFormView(const TFormView&) = delete;
    TFormView& operator=(const TFormView&) = delete;
    ~TFormView();

    // The client area, to be put into the window.
    GtkWidget* Root() const { return FRoot.Get(); }
    // What stands in the parent box (an event box, a scrolled window, a box).
    GtkWidget* Outer(const TControl& Control) const;
    // The control itself (the entry, the button, the tree view, the frame).
    GtkWidget* Inner(const TControl& Control) const;
    int Scale(int Value) const { return ui::Scale(Value, FDpi); }

    // Button clicked, check box toggled by the user, image double-clicked (or,
    // once it takes the focus, Enter or Space on it), edit left; never for a
    // change that Sync makes, nor while input is blocked.
    void OnClick(TControl& Control, std::function<void()> Handler);
    // Any of the events above, or Enter in an edit.
    void On(TControl& Control, TEventKind Event, std::function<void()> Handler);
    // What the user typed into an edit goes to Handler instead of straight
    // into the model.
    void OnChange(TControl& Edit, std::function<void(std::string_view Text)> Handler);
    // The rows of a list view, built on request.
    void SetRowTexts(TControl& List, TRowTexts Texts);

    // While a run goes on: the controls that take input (edits, buttons, check
    // and combo boxes, lists) are insensitive, whatever their models say; what
    // shows the run (the bars, the labels, the pictures) stays as it is, since
    // Adwaita draws an insensitive bar's fill as transparent.
    void SetInputBlocked(bool Blocked);
    bool InputBlocked() const { return FInputBlocked; }

    // The designed client area has another size: the window's minimum, and
    // what its controls move and stretch from.
    void SetClientSize(int ClientWidth, int ClientHeight);
    int ClientHeight() const { return FClientHeight; }

    // Shows every model's state.
    void Sync();
    // Shows one control's state.
    void SyncControl(const TControl& Control);
    // Empties an edit on screen while its model keeps the text.
    void ClearEntry(TControl& Edit);
    // Shrinks the face of captions that would overflow their boxes, now and
    // whenever a caption changes; called once the root is in its window, whose
    // style decides the face.
    void FitTexts();

private:
    struct TItem;
    TItem& ItemOf(const TControl& Control) const;
    void Build(TItem& Item);
    void SyncItem(TItem& Item);
    void SyncLabel(TItem& Item);
    void SyncEdit(TItem& Item);
    void SyncProgress(TItem& Item);
    void Fit(TItem& Item);
    void OnFocusOut(TControl& Control, std::function<void()> Handler);
    void OnDoubleClick(TControl& Control, std::function<void()> Handler);
    void OnActivate(TControl& Edit, std::function<void()> Handler);
    void ApplyScale(TItem& Item);
    int NaturalWidth(const TItem& Item) const;
    void Relayout(const TControl* Box, const GtkAllocation& Allocation);
    void SyncAccessibleName(TItem& Item);
    void SyncPicture(TItem& Item);
    void SyncChoices(TItem& Item);
    void ShapeProgress(TItem& Item);
    static void OnBoxAllocate(GtkWidget* Box, GdkRectangle* Allocation, gpointer Data);
    // Connects a signal that is disconnected again when the view goes, so that
    // no widget outliving the view calls into it.
    void Connect(GtkWidget* Widget, const char* Signal, GCallback Callback, gpointer Data,
                 bool After = false);

    int FDpi;
    int FClientWidth;
    int FClientHeight;
    std::vector<TControl*> FControls;
    TGObject<GtkWidget> FRoot;
    std::vector<std::unique_ptr<TItem>> FItems;
    std::map<const TControl*, TItem*> FByControl;
    std::vector<std::unique_ptr<std::function<void()>>> FHandlers;
    struct TBoxLink;
    std::vector<std::unique_ptr<TBoxLink>> FBoxLinks;
    std::vector<std::pair<TGObject<GtkWidget>, gulong>> FConnections;
    bool FSyncing = false;
    bool FInputBlocked = false;
    bool FFitting = false;
};

} // namespace ui
