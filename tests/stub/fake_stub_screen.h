// The unlock window's screen, scripted: what each chooser answers, what the
// window asked, repainted and opened. It reads the locked program's own file
// as the program would.
#pragma once

#include "stub/stub_form.h"
#include "stub/stub_own_file.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qvel_test {

// Answers the form's screen calls from public fields and logs their arguments in call order, so a
// test can drive the form without a display. Answers are read at the moment of each call and are
// not used up: one repeats until the test changes it. The logs only grow, so a second action in
// the same test adds to the first one's entries.
class TFakeStubScreen : public stub::IStubScreen {
public:
    // File is built from the member Exe, since AExe has been moved from; this needs Exe declared
    // before File.
    explicit TFakeStubScreen(std::string AExe) : Exe(std::move(AExe)), File(Exe, Exe) {}

    std::string Exe;
    vel::TOwnFile File;
    int Dpi = 96;
    std::optional<vel::TBytes> Picture = vel::TBytes{0x89, 'P', 'N', 'G'};
    bool PictureDecodes = true;
    std::vector<std::pair<int, int>> PictureSizes;
    std::optional<std::string> FileAnswer;
    std::optional<std::string> FolderAnswer;
    std::vector<std::pair<std::string, std::string>> FileAsks;
    std::vector<std::pair<std::string, std::string>> FolderAsks;
    std::vector<std::string> Opened;
    std::vector<bool> Cursor;
    std::vector<std::string> Repainted;
    // Runs inside ProcessMessages, which lets a test act in the middle of the form's work.
    std::function<void()> OnProcess;

    std::string OwnPath() override { return Exe; }
    plat::TStream& OwnFile() override { return File.Stream(); }
    std::optional<vel::TBytes> OwnRawResource(const std::string& Name) override {
        // Setting Picture to nullopt scripts a program without that resource.
        return Name == "LOCKPIC" ? Picture : std::nullopt;
    }
    int PixelsPerInch() override { return Dpi; }
    ui::TPictureRef LoadPicture(const vel::TBytes&, int Width, int Height) override {
        // The size is logged before the outcome is chosen, so a failed decode leaves an entry too.
        PictureSizes.emplace_back(Width, Height);
        return PictureDecodes ? std::make_shared<ui::TPicture>() : nullptr;
    }
    std::optional<std::string> OpenFileDialog(const ui::TFileDialogOptions& Options) override {
        FileAsks.emplace_back(Options.Title, Options.Filter);
        return FileAnswer;
    }
    std::optional<std::string> PickFolderDialog(const std::string& Title,
                                                const std::string& Start) override {
        FolderAsks.emplace_back(Title, Start);
        return FolderAnswer;
    }
    void OpenFolder(const std::string& Folder) override { Opened.push_back(Folder); }
    void RepaintNow(const ui::TControl& Control) override {
        Repainted.push_back(Control.Text.Str());
    }
    void ProcessMessages() override {
        // Calling an empty std::function would throw.
        if (OnProcess) {
            OnProcess();
        }
    }
    void SetBusyCursor(bool Busy) override { Cursor.push_back(Busy); }
    bool AskStop(const std::string& Question) override {
        Asked.push_back(Question);
        return StopAnswer;
    }
    std::vector<std::string> Asked;
    bool StopAnswer = false;
};

} // namespace qvel_test
