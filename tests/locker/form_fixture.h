// The locker's main window over a scripted screen, with a private temporary
// folder (TMPDIR) so that every temporary stub file of a run can be seen.
#pragma once

#include "locker/main_form.h"
#include "tests/locker/fake_screen.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qvel_test {

// The key derivation's count in the locker's tests: a sixth of the programs'.
inline constexpr int32_t FormIterations = 100000;

// The forms' clock in the tests: it stands still, and a test that needs time
// to pass moves it.
struct TTestClock {
    std::chrono::steady_clock::time_point Now{};
    locker::TClock Get() {
        return [this] { return Now; };
    }
};

inline std::chrono::steady_clock::time_point StillClock() {
    return {};
}

class TFormFixture : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* Old = std::getenv("TMPDIR")) {
            FOldTmp = Old;
        }
        TmpDir = Dir / "tmp";
        std::filesystem::create_directory(TmpDir);
        setenv("TMPDIR", TmpDir.c_str(), 1);
        Form = std::make_unique<locker::TfrmMain>(Screen, FormIterations, Clock.Get());
    }

    void TearDown() override {
        Form.reset();
        if (FOldTmp) {
            setenv("TMPDIR", FOldTmp->c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
    }

    static void WriteFile(const std::string& Path, const std::string& Content) {
        std::filesystem::create_directories(std::filesystem::path(Path).parent_path());
        std::ofstream(Path, std::ios::binary) << Content;
    }

    // Names in the private temporary folder.
    std::vector<std::string> TempEntries() const {
        std::vector<std::string> Names;
        for (const auto& E : std::filesystem::directory_iterator(TmpDir)) {
            Names.push_back(E.path().filename().string());
        }
        return Names;
    }

    // Types a passphrase into a row and validates it with the same text.
    void Validate(int Row, const std::string& Pass) {
        Form->PassEdit(Row).Text = Pass;
        Screen.ConfirmAnswers.push_back({locker::TModalResult::mrOk, Pass});
        Form->LockClick(Form->PassRow(static_cast<size_t>(Row)).Button);
        ASSERT_TRUE(Form->Locked(Row));
    }

    // Ticks "Generate Key file" and generates one at Path.
    void MakeKeyFile(const std::string& Path) {
        std::filesystem::create_directories(std::filesystem::path(Path).parent_path());
        Form->chkKeyFile.Checked = true;
        Form->KeyFileClick(Form->chkKeyFile);
        Screen.SaveAnswers.push_back(Path);
        Form->KeyGenClick(Form->btnGenerate);
        ASSERT_EQ(Form->KeyPath(), Path);
        Screen.Messages.clear();
    }

    void TypeSource(const std::string& Path) { Form->edSource.Text = Path; }

    TTempDir Dir;
    std::string TmpDir;
    TFakeScreen Screen;
    TTestClock Clock;
    std::unique_ptr<locker::TfrmMain> Form;

private:
    std::optional<std::string> FOldTmp;
};

inline TShownMsg Warning(std::string Text) {
    return {std::move(Text), locker::TMsgKind::mkWarning};
}
inline TShownMsg Error(std::string Text) {
    return {std::move(Text), locker::TMsgKind::mkError};
}
inline TShownMsg Info(std::string Text) {
    return {std::move(Text), locker::TMsgKind::mkInformation};
}

inline void PrintTo(const TShownMsg& M, std::ostream* Os) {
    static const char* const Kinds[] = {"warning", "error", "information"};
    *Os << Kinds[static_cast<int>(M.Kind)] << " \"" << M.Text << "\"";
}

} // namespace qvel_test
