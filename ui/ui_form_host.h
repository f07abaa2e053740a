// What every view does around a form's handler, whatever the toolkit: the handler
// runs with the depth of handlers counted, its error is shown instead of unwinding
// into the toolkit's C code, the window shows the models again and the focus goes
// where the form asks. The close button and Escape during a run ask the form, which
// asks whether to stop the run. A view forwards its toolkit's signals here.
#pragma once

#include "ui/ui_form.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace ui {

// What the host asks of the toolkit's view.
class IFormWindow {
public:
    IFormWindow() = default;
    IFormWindow(const IFormWindow&) = delete;
    IFormWindow& operator=(const IFormWindow&) = delete;
    virtual ~IFormWindow() = default;

    // Every widget, and the window itself, shows its model.
    virtual void SyncWindow() = 0;
    // A modal message of a handler's failure.
    virtual void ShowError(const std::string& Text) = 0;
    virtual void TakeFocus(const TControl& Control) = 0;
    // The window is the active one: the focus it loses goes to one of its controls.
    virtual bool WindowActive() const = 0;
    // Closes the window as its close button would, once the handler has returned.
    virtual void CloseWindow() = 0;
};

class TFormHost {
public:
    TFormHost(IForm& AForm, IFormWindow& AWindow) : FForm(AForm), FWindow(AWindow) {}
    TFormHost(const TFormHost&) = delete;
    TFormHost& operator=(const TFormHost&) = delete;

    // Connects every event the form handles to the mirror's signals: one loop over
    // the controls, whatever their kind.
    template <class TMirror>
    void Connect(TMirror& Mirror);

    // Runs Handler as every handler runs.
    void Run(const std::function<void()>& Handler);
    // An event of Sender; an exit counts only when the focus went to another control
    // of the window, not to a dialog that a handler opened (which would ask again).
    void Event(const TControl& Sender, TEventKind Event);
    void Change(const TControl& Edit, std::string_view Text);
    void RowTexts(const TControl& List, int64_t Index, std::string& Caption, std::string& SubItem);

    // The window's close button: true when it may close.
    bool CloseRequest() { return FForm.CloseQuery(); }
    // Escape: during a run a request to close, and true; otherwise false, and the
    // key is the toolkit's.
    bool EscapeKey();

    // Handlers running, counting those under a modal dialog.
    int Depth() const { return FDepth; }
    // Rows of list views built so far, over the window's life.
    uint64_t RowsBuilt() const { return FRowsBuilt; }

private:
    IForm& FForm;
    IFormWindow& FWindow;
    int FDepth = 0;
    uint64_t FRowsBuilt = 0;
};

template <class TMirror>
void TFormHost::Connect(TMirror& Mirror) {
    using enum TEventKind;
    for (TControl* C : FForm.Controls()) {
        for (const TEventKind Kind : {ekClick, ekExit, ekDblClick, ekActivate}) {
            if (FForm.Handles(*C, Kind)) {
                Mirror.On(*C, Kind, [this, C, Kind] { Event(*C, Kind); });
            }
        }
        if (FForm.Handles(*C, ekChange)) {
            Mirror.OnChange(*C, [this, C](std::string_view Text) { Change(*C, Text); });
        }
        if (FForm.Handles(*C, ekData)) {
            Mirror.SetRowTexts(
                *C, [this, C](int64_t Index, std::string& Caption, std::string& SubItem) {
                    RowTexts(*C, Index, Caption, SubItem);
                });
        }
    }
}

} // namespace ui
