// What every window asks of its screen, whatever draws it: file and folder
// choosers, the pending events and the busy cursor. Each window's own screen
// interface adds the rest; a toolkit's view, or a terminal, implements it.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace ui {

// A file chooser as the window asks for it. Filter is "Name|pattern;pattern|
// Name|pattern..."; "*.*" stands for every file.
struct TFileDialogOptions {
    std::string Title;
    std::string Filter;
    std::string DefaultExt;
    std::string FileName;   // proposed name (save choosers)
    std::string InitialDir; // empty: the toolkit's choice
    bool OverwritePrompt = false;
    // The name a chosen file will be saved under, asked about before it is
    // overwritten; empty: the chosen name, with DefaultExt when it has no
    // extension.
    std::function<std::string(const std::string&)> FinalName;
};

// What a message tells, which gives its caption and icon.
enum class TMessageKind { mkWarning, mkError, mkInformation };

// "Warning", "Error" or "Information".
constexpr const char* CaptionOf(TMessageKind Kind) {
    switch (Kind) {
    case TMessageKind::mkWarning:
        return "Warning";
    case TMessageKind::mkError:
        return "Error";
    case TMessageKind::mkInformation:
        break;
    }
    return "Information";
}

class IScreen {
public:
    IScreen() = default;
    IScreen(const IScreen&) = delete;
    IScreen& operator=(const IScreen&) = delete;
    virtual ~IScreen() = default;

    // The chosen path, or nothing when the user cancels.
    virtual std::optional<std::string> OpenFileDialog(const TFileDialogOptions& Options) = 0;
    // DefaultFolder is empty or an existing folder.
    virtual std::optional<std::string> PickFolderDialog(const std::string& Title,
                                                        const std::string& DefaultFolder) = 0;
    // Brings every control up to date with its model and handles the pending
    // events; before a long step, so that what it shows is on the screen
    // during it.
    virtual void ProcessMessages() = 0;
    // The same from a run's progress, after every block: a window handles its
    // events at most a few dozen times a second and shows the models about
    // ten times (TProgressPace), and paints as its frames come, never waiting
    // for one, so that the run is not held up.
    virtual void ProcessRunMessages() { ProcessMessages(); }
    virtual void SetBusyCursor(bool Busy) = 0;
    // Asks Question (a run going on: "Stop locking?") with Yes and No, No by
    // default; true for Yes. A screen that cannot ask in the middle of a run
    // (a terminal stops on its interrupt key) answers No.
    virtual bool AskStop(const std::string& /*Question*/) { return false; }
};

} // namespace ui
