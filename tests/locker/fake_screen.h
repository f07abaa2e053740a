// A scripted screen for the locker's windows: it answers the dialogs from
// queues the test fills and records everything the window asked of it.
#pragma once

#include "locker/main_form.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qvel_test {

// Names what it stands for, such as "CHECK@24x24".
class TFakePicture : public locker::TPicture {
public:
    explicit TFakePicture(std::string AWhat) : What(std::move(AWhat)) {}
    std::string What;
};

// Gives an empty string both for a control without a picture and for a picture of another class,
// as the cast yields null for either.
inline std::string PictureOf(const locker::TControl& Image) {
    const auto* P = dynamic_cast<const TFakePicture*>(Image.Picture.get());
    return P != nullptr ? P->What : std::string();
}

struct TShownMsg {
    // Compared together with the kind, so a test expecting a warning fails when the same words are
    // shown as an error.
    std::string Text;
    locker::TMsgKind Kind;
    bool operator==(const TShownMsg&) const = default;
};

struct TConfirmAnswer {
    locker::TModalResult Result = locker::TModalResult::mrOk;
    std::string Text;
};

struct TConfirmAsked {
    std::string Caption;
    std::string Prompt;
};

class TFakeScreen : public locker::IMainScreen {
public:
    // Records the message before running the hook, so the hook already finds it in Messages.
    void ShowMessage(const std::string& Text, locker::TMsgKind Kind) override {
        Messages.push_back({Text, Kind});
        if (OnMessage) {
            OnMessage();
        }
    }

    // Records the question even when no answer is queued. In that case the test fails but goes on,
    // with a cancel as the result.
    locker::TModalResult ShowConfirmModal(locker::TfrmConfirm& Dialog) override {
        ConfirmAsked.push_back({Dialog.Caption, Dialog.lblPrompt.Text.Str()});
        if (ConfirmAnswers.empty()) {
            ADD_FAILURE() << "unexpected re-enter dialog";
            return locker::TModalResult::mrCancel;
        }
        // Copied, because pop_front destroys the queued element while its text and result are
        // still needed.
        const TConfirmAnswer A = ConfirmAnswers.front();
        ConfirmAnswers.pop_front();
        Dialog.edConfirm.Text = A.Text;
        return A.Result;
    }

    std::optional<std::string> OpenFileDialog(const locker::TFileDialogOptions& Options) override {
        OpenAsked.push_back(Options);
        return Next(OpenAnswers, "open-file");
    }

    std::optional<std::string> SaveFileDialog(const locker::TFileDialogOptions& Options) override {
        SaveAsked.push_back(Options);
        return Next(SaveAnswers, "save-file");
    }

    std::optional<std::string> PickFolderDialog(const std::string& Title,
                                                const std::string& DefaultFolder) override {
        FolderAsked.push_back({Title, DefaultFolder});
        return Next(FolderAnswers, "folder");
    }

    // The count goes up before the hook runs, so a hook that acts on the third call can test for
    // Pumps == 3.
    void ProcessMessages() override {
        ++Pumps;
        if (OnProcessMessages) {
            OnProcessMessages();
        }
    }

    void SetBusyCursor(bool Busy) override { BusyCalls.push_back(Busy); }
    bool AskStop(const std::string& Question) override {
        StopAsked.push_back(Question);
        return StopAnswer;
    }
    void FocusControl(locker::TControl& Control) override { Focused = &Control; }
    // One to one, so sizes in the tests equal the designed ones whatever display is in use.
    int Scale(int Value) override { return Value; }

    // The size becomes part of the name, so asking for "CHECK" at 24 by 24 gives "CHECK@24x24" and
    // a request at the wrong size shows up in a comparison.
    locker::TPictureRef DecodeResPng(const std::string& Resource, int Width, int Height) override {
        const std::string What =
            Resource + "@" + std::to_string(Width) + "x" + std::to_string(Height);
        Decoded.push_back(What);
        return std::make_shared<TFakePicture>(What);
    }

    locker::TPictureRef LoadMainIcon(int Size) override {
        return std::make_shared<TFakePicture>("MAINICON@" + std::to_string(Size));
    }

    void OpenLockedProgram(const std::string& File) override { Opened.push_back(File); }

    // Throws once a test has set IconPreviewError, which stands in for an icon that cannot be
    // loaded; with the text empty it succeeds for any image.
    locker::TPictureRef LoadIconPicture(const locker::TIconImage& Image) override {
        if (!IconPreviewError.empty()) {
            throw std::runtime_error(IconPreviewError);
        }
        return std::make_shared<TFakePicture>("ico:" + Image.FileName);
    }

    std::vector<TShownMsg> Messages;
    // May stay unset: it is tested before each call, since calling an empty std::function throws.
    std::function<void()> OnMessage;
    std::deque<TConfirmAnswer> ConfirmAnswers;
    std::vector<TConfirmAsked> ConfirmAsked;
    // Answers are used up front to back, one per dialog. A queued nullopt is a valid answer
    // meaning that no path was chosen, unlike an empty queue, which fails the test.
    std::deque<std::optional<std::string>> OpenAnswers;
    std::deque<std::optional<std::string>> SaveAnswers;
    std::deque<std::optional<std::string>> FolderAnswers;
    std::vector<locker::TFileDialogOptions> OpenAsked;
    std::vector<locker::TFileDialogOptions> SaveAsked;
    std::vector<std::pair<std::string, std::string>> FolderAsked;
    std::function<void()> OnProcessMessages;
    int Pumps = 0;
    std::vector<bool> BusyCalls;
    std::vector<std::string> StopAsked;
    // Answers each stop question with No unless a test changes it; unlike the dialog queues it is
    // not used up.
    bool StopAnswer = false;
    // Not owned: it points into the form, so it must not be followed after the form is destroyed.
    locker::TControl* Focused = nullptr;
    std::vector<std::string> Decoded;
    std::string IconPreviewError;
    std::vector<std::string> Opened;

private:
    // Shared by the three path dialogs. With nothing queued it records a failure naming the
    // dialog, then returns nullopt so that the code under test can finish instead of reading from
    // an empty queue.
    static std::optional<std::string> Next(std::deque<std::optional<std::string>>& Answers,
                                           const char* What) {
        if (Answers.empty()) {
            ADD_FAILURE() << "unexpected " << What << " dialog";
            return std::nullopt;
        }
        std::optional<std::string> A = Answers.front();
        Answers.pop_front();
        return A;
    }
};

} // namespace qvel_test
