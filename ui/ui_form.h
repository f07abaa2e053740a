// A window's form as its view sees it: the controls, and the handler of each
// control's events, kept in a table the form fills from its layout. A view only
// forwards its toolkit's signals here; which handler runs is the form's.
#pragma once

#include "ui/ui_controls.h"

#include <map>
#include <string_view>
#include <vector>

namespace ui {

enum class TEventKind {
    ekClick,    // a button pressed, a check box ticked by the user
    ekChange,   // text typed into an edit, which goes to the form, not into the model
    ekExit,     // the focus left an edit for another control of the window
    ekDblClick, // a picture double-clicked, or Enter or Space on it
    ekActivate, // Enter in an edit
    ekData,     // a row of a virtual list view is to be shown
};

class IForm {
public:
    IForm() = default;
    IForm(const IForm&) = delete;
    IForm& operator=(const IForm&) = delete;
    virtual ~IForm() = default;

    // Every control in creation order (parents before their children).
    virtual const std::vector<TControl*>& Controls() const = 0;
    // Whether a handler waits for this event of Control: a view connects those only.
    virtual bool Handles(const TControl& Control, TEventKind Event) const = 0;
    // A click, exit, double-click or Enter reaches the control's handler. Events of
    // hidden or disabled controls are ignored, as the toolkit would never deliver them.
    virtual void Dispatch(const TControl& Sender, TEventKind Event) = 0;
    virtual void DispatchChange(const TControl& Edit, std::string_view Text) = 0;
    virtual void DispatchData(const TControl& List, TListItem& Item) = 0;

    // A run is going on: the controls take no input.
    virtual bool Busy() const = 0;
    // The window is asked to close; true when it may. During a run the form asks
    // whether to stop it, and the window stays until the run has ended.
    virtual bool CloseQuery() = 0;
    // Escape during a run: the form asks whether to stop it; the window stays.
    virtual void EscapeQuery() { CloseQuery(); }
    // Whether the window is to close now that a run stopped by its close button
    // has cleaned up; true once.
    virtual bool TakeCloseRequest() { return false; }
    // The control that is to take the keyboard focus, once; nullptr when the focus
    // stays where it is.
    virtual const TControl* TakeFocusRequest() { return nullptr; }
};

// The handlers of one control, as a column of a form's layout table.
template <class TForm>
struct TEvents {
    void (TForm::*OnClick)(const TControl& Sender) = nullptr;
    void (TForm::*OnChange)(const TControl& Sender, std::string_view Text) = nullptr;
    void (TForm::*OnExit)(const TControl& Sender) = nullptr;
    void (TForm::*OnDblClick)(const TControl& Sender) = nullptr;
    void (TForm::*OnActivate)(const TControl& Sender) = nullptr;
    void (TForm::*OnData)(const TControl& Sender, TListItem& Item) = nullptr;
};

// IForm's dispatch over a table of each control's handlers; TForm derives from it.
template <class TForm>
class TFormEvents : public IForm {
public:
    bool Handles(const TControl& Control, TEventKind Event) const override {
        const TEvents<TForm>* E = Find(Control);
        if (E == nullptr) {
            return false;
        }
        switch (Event) {
        case TEventKind::ekChange:
            return E->OnChange != nullptr;
        case TEventKind::ekData:
            return E->OnData != nullptr;
        default:
            return Plain(*E, Event) != nullptr;
        }
    }

    void Dispatch(const TControl& Sender, TEventKind Event) override {
        const TEvents<TForm>* E = Find(Sender);
        if (E != nullptr && Sender.Visible && Sender.Enabled) {
            if (const auto Handler = Plain(*E, Event)) {
                (Self().*Handler)(Sender);
            }
        }
    }

    void DispatchChange(const TControl& Edit, std::string_view Text) override {
        const TEvents<TForm>* E = Find(Edit);
        if (E != nullptr && E->OnChange != nullptr && Edit.Visible && Edit.Enabled) {
            (Self().*E->OnChange)(Edit, Text);
        }
    }

    // Rows are shown whatever the list's state.
    void DispatchData(const TControl& List, TListItem& Item) override {
        const TEvents<TForm>* E = Find(List);
        if (E != nullptr && E->OnData != nullptr) {
            (Self().*E->OnData)(List, Item);
        }
    }

protected:
    void SetEvents(const TControl& Control, const TEvents<TForm>& Events) {
        FEvents[&Control] = Events;
    }

private:
    using THandler = void (TForm::*)(const TControl& Sender);

    static THandler Plain(const TEvents<TForm>& E, TEventKind Event) {
        switch (Event) {
        case TEventKind::ekClick:
            return E.OnClick;
        case TEventKind::ekExit:
            return E.OnExit;
        case TEventKind::ekDblClick:
            return E.OnDblClick;
        case TEventKind::ekActivate:
            return E.OnActivate;
        default:
            return nullptr;
        }
    }
    const TEvents<TForm>* Find(const TControl& Control) const {
        const auto It = FEvents.find(&Control);
        return It == FEvents.end() ? nullptr : &It->second;
    }
    TForm& Self() { return static_cast<TForm&>(*this); }

    std::map<const TControl*, TEvents<TForm>> FEvents;
};

} // namespace ui
