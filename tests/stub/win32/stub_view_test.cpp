// The unlock window's Win32 controls under Wine: each layout at 96 and 192 DPI
// (the people rows at 144 too) gives every control its designed box, none
// overlaps another, the caption and tab order are the form's, two people (or
// any 2 of 3) unlock through the window, getting the files back with their
// times; a Windows program the Linux locker made (QVEL_LOCKED_ELSEWHERE)
// opens in it.
#include "sfx/vel_build.h"
#include "sfx/vel_sfx.h"
#include "stub/stub_form.h"
#include "stub/win32/stub_view.h"
#include "tests/support/file_contents.h"
#include "tests/support/file_times.h"
#include "tests/support/noise.h"
#include "tests/support/temp_dir.h"
#include "ui/win32/ui_win32.h"

#include <commctrl.h>

#include "platform/plat_path.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using stub::TControl;
using stub::TStubForm;

// The view, but the shell opens no folder: the test only sees that it was asked.
class TTestStubView : public stub::TStubView {
public:
    using TStubView::TStubView;
    void OpenFolder(const std::string& Folder) override { Opened = Folder; }
    // Yes at once, unless the test answers the window's real question.
    bool AskStop(const std::string& Question) override {
        Asked = Question;
        return RealQuestion ? TStubView::AskStop(Question) : true;
    }
    std::string Opened;
    std::string Asked;
    bool RealQuestion = false;
};

// Escape as the system hands it to a window in which nothing has the focus
// (every control is disabled during a run): a system key to the window.
HWND GEscapeTo = nullptr;

void CALLBACK PressEscape(HWND, UINT, UINT_PTR Timer, DWORD) {
    KillTimer(nullptr, Timer);
    PostMessageW(GEscapeTo, WM_SYSKEYDOWN, VK_ESCAPE, 1);
}

void WriteFile(const std::string& Path, const std::string& Bytes) {
    std::ofstream(fs::u8path(Path), std::ios::binary) << Bytes;
}

class StubWin32View : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ui::BecomeDpiAware();
        const INITCOMMONCONTROLSEX Init{sizeof(Init), ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
        InitCommonControlsEx(&Init);
    }

    void SetUp() override {
        fs::create_directories(fs::u8path(Dir / "source/inner"));
        WriteFile(Dir / "source/a.txt", "first file\n");
        WriteFile(Dir / "source/inner/b.bin", std::string(70000, '\x5a') + "end");
        qvel_test::SetMTime(Dir / "source/a.txt", FileTime);
        qvel_test::SetMTime(Dir / "source/inner", FolderTime);
        Locked = Dir / "locked.exe";
        vel::BuildLockedProgram({.StubPath = QVEL_VELSTUB,
                                 .Source = Dir / "source",
                                 .OutputPath = Locked,
                                 .Cipher = "aes-256-gcm",
                                 .Iterations = 100000},
                                vel::KeysFromPassphrases("first person", "second person"));
    }

    // Any 2 of the 3 people Alice, Bob and Zoë open it.
    std::string LockPeople() {
        const std::string People = Dir / "people.exe";
        vel::TVelKeys Keys = vel::KeysFromPeople({"alice one", "bob two", "zoe three"});
        Keys.Needed = 2;
        Keys.Names = {"Alice", "Bob", "Zo\xC3\xAB"};
        vel::BuildLockedProgram({.StubPath = QVEL_VELSTUB,
                                 .Source = Dir / "source",
                                 .OutputPath = People,
                                 .Cipher = "aes-256-gcm",
                                 .Iterations = 100000},
                                std::move(Keys));
        return People;
    }

    static void Type(TTestStubView& View, const TStubForm& Form, const char* Edit,
                     const std::wstring& Text) {
        SetWindowTextW(View.HandleOf(Form.Find(Edit)), Text.c_str());
    }
    static void Press(TTestStubView& View, const TStubForm& Form, const char* Button) {
        SendMessageW(View.HandleOf(Form.Find(Button)), BM_CLICK, 0, 0);
    }

    ui::TComApartment Com;
    qvel_test::TTempDir Dir;
    std::string Locked;
    // Whole seconds, as the C++ library reads them here.
    static constexpr int64_t FileTime = 946684800LL * 1000000000;   // 2000
    static constexpr int64_t FolderTime = 978307200LL * 1000000000; // 2001
};

TEST_F(StubWin32View, EveryLayoutIsItsDesignScaledAndNothingOverlaps) {
    WriteFile(Dir / "not-locked.exe", "MZ only");
    const std::string People = LockPeople();
    for (const std::string& Path : {Locked, People, std::string(QVEL_VELSTUB)}) {
        // The rows that grow the window at the step between as well.
        for (const int Dpi : Path == People ? std::vector{96, 144, 192} : std::vector{96, 192}) {
            TTestStubView View(Path, Dpi);
            TStubForm Form(View);
            View.Build(Form);
            const std::string Where = Path + " at " + std::to_string(Dpi);
            EXPECT_EQ(ui::WindowText(View.Window()).Str(), "Quorvel - secure file");
            RECT Client{};
            GetClientRect(View.Window(), &Client);
            EXPECT_EQ(Client.right, ui::Scale(Form.ClientWidth(), Dpi)) << Where;
            EXPECT_EQ(Client.bottom, ui::Scale(Form.ClientHeight(), Dpi)) << Where;
            std::vector<std::pair<const TControl*, RECT>> Shown;
            for (const TControl* C : Form.Controls()) {
                const HWND H = View.HandleOf(*C);
                ASSERT_NE(H, nullptr) << C->Name;
                EXPECT_EQ(IsWindowVisible(H) != FALSE, C->Visible) << C->Name << " " << Where;
                if (!C->Visible) {
                    continue;
                }
                RECT Box{};
                GetWindowRect(H, &Box);
                MapWindowPoints(HWND_DESKTOP, View.Window(), reinterpret_cast<POINT*>(&Box), 2);
                EXPECT_EQ(Box.left, ui::Scale(C->Bounds.Left, Dpi)) << C->Name << " " << Where;
                EXPECT_EQ(Box.top, ui::Scale(C->Bounds.Top, Dpi)) << C->Name << " " << Where;
                EXPECT_EQ(Box.right - Box.left, ui::Scale(C->Bounds.Width, Dpi)) << C->Name;
                EXPECT_EQ(Box.bottom - Box.top, ui::Scale(C->Bounds.Height, Dpi)) << C->Name;
                EXPECT_LE(Box.right, Client.right) << C->Name << " " << Where;
                EXPECT_LE(Box.bottom, Client.bottom) << C->Name << " " << Where;
                for (const auto& [Other, OtherBox] : Shown) {
                    RECT Both{};
                    EXPECT_FALSE(IntersectRect(&Both, &Box, &OtherBox))
                        << C->Name << " overlaps " << Other->Name << " " << Where;
                }
                Shown.emplace_back(C, Box);
            }
        }
    }
}

TEST_F(StubWin32View, TabWalksTheEditsAndButtonsInTheFormsOrder) {
    TTestStubView View(Locked, 96);
    TStubForm Form(View);
    View.Build(Form);
    std::vector<std::string> Expected;
    for (const TControl* C : Form.Controls()) {
        if (C->Visible && C->Enabled &&
            (C->Kind == ui::TControlKind::ckEdit || C->Kind == ui::TControlKind::ckButton)) {
            Expected.push_back(C->Name);
        }
    }
    std::vector<std::string> Walk;
    HWND At = GetNextDlgTabItem(View.Window(), nullptr, FALSE);
    for (size_t I = 0; I < Expected.size() && At != nullptr; ++I) {
        for (const TControl* C : Form.Controls()) {
            if (View.HandleOf(*C) == At) {
                Walk.push_back(C->Name);
            }
        }
        At = GetNextDlgTabItem(View.Window(), At, FALSE);
    }
    EXPECT_EQ(Walk, Expected);
    // Enter presses Extract, once it can be pressed.
    EXPECT_EQ(LOWORD(SendMessageW(View.Window(), DM_GETDEFID, 0, 0)), 0);
}

TEST_F(StubWin32View, TwoPeopleUnlockThroughTheWindowAndAWrongPairEmptiesBoth) {
    TTestStubView View(Locked, 96);
    TStubForm Form(View);
    View.Build(Form);
    const HWND Edit1 = View.HandleOf(Form.Find("FEdP1"));
    const HWND Edit2 = View.HandleOf(Form.Find("FEdP2"));
    EXPECT_EQ(SendMessageW(Edit1, EM_GETPASSWORDCHAR, 0, 0), L'*');

    // A wrong pair: each person's passphrase in the other's edit.
    Type(View, Form, "FEdP1", L"second person");
    Type(View, Form, "FEdP2", L"first person");
    Press(View, Form, "FBtnUnlock1");
    EXPECT_FALSE(IsWindowEnabled(Edit1));
    EXPECT_TRUE(IsWindowVisible(View.HandleOf(Form.Find("FOk1"))));
    Press(View, Form, "FBtnUnlock2");
    EXPECT_EQ(ui::WindowText(View.HandleOf(Form.Find("FStatus"))).Str(),
              "Both passphrases entered. Press Extract.");
    EXPECT_TRUE(IsWindowEnabled(View.HandleOf(Form.Find("FBtnExtract"))));
    const std::string Out = Dir / "out";
    Type(View, Form, "FEdDest", ui::Wide("  " + Out + " "));
    Press(View, Form, "FBtnExtract");
    EXPECT_EQ(ui::WindowText(View.HandleOf(Form.Find("FStatus"))).Str(),
              "Wrong passphrases. Both people must enter theirs again.");
    EXPECT_TRUE(ui::WindowText(Edit1).empty());
    EXPECT_TRUE(ui::WindowText(Edit2).empty());
    EXPECT_TRUE(IsWindowEnabled(Edit1));
    EXPECT_TRUE(IsWindowVisible(View.HandleOf(Form.Find("FBtnUnlock1"))));
    EXPECT_FALSE(IsWindowEnabled(View.HandleOf(Form.Find("FBtnExtract"))));
    EXPECT_TRUE(View.Opened.empty());

    // The right pair, each in their own edit; Enter in the first presses its
    // row's Unlock, as the keys reach it through the dialog's handling.
    Type(View, Form, "FEdP1", L"first person");
    Type(View, Form, "FEdP2", L"second person");
    Press(View, Form, "FBtnUnlock2");
    SetFocus(Edit1);
    PostMessageW(Edit1, WM_KEYDOWN, VK_RETURN, 1);
    ui::PumpPendingMessages(View.Window());
    EXPECT_TRUE(Form.Entered(1));
    EXPECT_FALSE(IsWindowEnabled(Edit1));
    Press(View, Form, "FBtnExtract");
    EXPECT_EQ(ui::WindowText(View.HandleOf(Form.Find("FStatus"))).Str(),
              "Done. Files extracted to " + plat::ShownPath(Out));
    EXPECT_EQ(View.Opened, Out);
    EXPECT_EQ(SendMessageW(View.HandleOf(Form.Find("FProgress")), PBM_GETPOS, 0, 0), 100);
    EXPECT_TRUE(ui::WindowText(Edit1).empty());
    EXPECT_EQ(qvel_test::TextTree(fs::u8path(Out + "/source")),
              qvel_test::TextTree(fs::u8path(Dir / "source")));
    EXPECT_EQ(qvel_test::MTimeOf(Out + "/source/a.txt"), FileTime);
    EXPECT_EQ(qvel_test::MTimeOf(Out + "/source/inner"), FolderTime);
}

// Any 2 of 3 people: the rows are named as the file says; the first and the
// third person unlock their rows (Enter in one, the row's button in the
// other) and Extract opens it.
TEST_F(StubWin32View, TwoOfThreePeopleUnlockTheirRowsAndExtract) {
    TTestStubView View(LockPeople(), 96);
    TStubForm Form(View);
    View.Build(Form);
    const auto Handle = [&](const std::string& Name) { return View.HandleOf(Form.Find(Name)); };
    EXPECT_EQ(ui::WindowText(Handle("FLblPerson3")).Str(), "Zo\xC3\xAB");
    const HWND Edit1 = Handle("FEdPerson1");
    EXPECT_EQ(SendMessageW(Edit1, EM_GETPASSWORDCHAR, 0, 0), L'*');
    Type(View, Form, "FEdPerson1", L"alice one");
    SetFocus(Edit1);
    PostMessageW(Edit1, WM_KEYDOWN, VK_RETURN, 1);
    ui::PumpPendingMessages(View.Window());
    EXPECT_TRUE(Form.PersonEntered(1));
    EXPECT_FALSE(IsWindowEnabled(Edit1));
    EXPECT_TRUE(IsWindowVisible(Handle("FOkPerson1")));
    EXPECT_FALSE(IsWindowEnabled(Handle("FBtnExtract")));
    Type(View, Form, "FEdPerson3", L"zoe three");
    Press(View, Form, "FBtnUnlockPerson3");
    EXPECT_FALSE(IsWindowVisible(Handle("FBtnUnlockPerson3")));
    EXPECT_EQ(ui::WindowText(Handle("FStatus")).Str(),
              "2 of 3 passphrases entered, 2 needed. Press Extract.");
    ASSERT_TRUE(IsWindowEnabled(Handle("FBtnExtract")));
    const std::string Out = Dir / "out";
    Type(View, Form, "FEdDest", ui::Wide(Out));
    Press(View, Form, "FBtnExtract");
    EXPECT_EQ(ui::WindowText(Handle("FStatus")).Str(),
              "Done. Files extracted to " + plat::ShownPath(Out));
    EXPECT_EQ(qvel_test::TextTree(fs::u8path(Out + "/source")),
              qvel_test::TextTree(fs::u8path(Dir / "source")));
    for (const char* Box : {"FEdPerson1", "FEdPerson2", "FEdPerson3"}) {
        EXPECT_TRUE(ui::WindowText(Handle(Box)).empty()) << Box;
    }
}

// A Windows program of the Linux locker, locked with "first person" and
// "second person" from Tree beside it (tests/interop/locked_programs_across.sh),
// opens in the Windows stub's window as the program's own file.
TEST_F(StubWin32View, ProgramMadeByTheLinuxLockerOpensInTheWindow) {
    const char* Elsewhere = std::getenv("QVEL_LOCKED_ELSEWHERE");
    if (Elsewhere == nullptr) {
        GTEST_SKIP() << "QVEL_LOCKED_ELSEWHERE names no folder";
    }
    const std::string From = Elsewhere;
    TTestStubView View(From + "/Report.exe", 96);
    TStubForm Form(View);
    View.Build(Form);
    Type(View, Form, "FEdP1", L"first person");
    Type(View, Form, "FEdP2", L"second person");
    Press(View, Form, "FBtnUnlock1");
    Press(View, Form, "FBtnUnlock2");
    const std::string Out = Dir / "out";
    Type(View, Form, "FEdDest", ui::Wide(Out));
    Press(View, Form, "FBtnExtract");
    EXPECT_EQ(ui::WindowText(View.HandleOf(Form.Find("FStatus"))).Str(),
              "Done. Files extracted to " + plat::ShownPath(Out));
    EXPECT_EQ(qvel_test::TextTree(fs::u8path(Out + "/Tree")),
              qvel_test::TextTree(fs::u8path(From + "/Tree")));
}

// Escape during an extraction asks the stop question, as the close button
// does; Yes stops the run and the file being written goes.
TEST_F(StubWin32View, EscapeDuringAnExtractionAsksToStop) {
    std::string Big(8 << 20, '\0');
    for (size_t I = 0; I < Big.size(); ++I) {
        Big[I] = static_cast<char>(I * 2654435761U >> 13);
    }
    fs::create_directories(fs::u8path(Dir / "large"));
    WriteFile(Dir / "large/big.bin", Big);
    const std::string Large = Dir / "large.exe";
    vel::BuildLockedProgram({.StubPath = QVEL_VELSTUB,
                             .Source = Dir / "large",
                             .OutputPath = Large,
                             .Cipher = "aes-256-gcm",
                             .Iterations = 100000},
                            vel::KeysFromPassphrases("first person", "second person"));
    TTestStubView View(Large, 96);
    TStubForm Form(View);
    View.Build(Form);
    Type(View, Form, "FEdP1", L"first person");
    Type(View, Form, "FEdP2", L"second person");
    Press(View, Form, "FBtnUnlock1");
    Press(View, Form, "FBtnUnlock2");
    const std::string Out = Dir / "out";
    Type(View, Form, "FEdDest", ui::Wide(Out));
    GEscapeTo = View.Window();
    SetTimer(nullptr, 0, 1, &PressEscape);
    Press(View, Form, "FBtnExtract");
    EXPECT_EQ(View.Asked, "Stop unlocking?");
    EXPECT_EQ(ui::WindowText(View.HandleOf(Form.Find("FStatus"))).Str(), "Stopped.");
    EXPECT_FALSE(fs::exists(fs::u8path(Out + "/large/big.bin")));
    EXPECT_TRUE(View.Opened.empty());
}

// A drive root as the destination is that root, not the current folder of the
// drive: the files land in C:\, wherever the program was started.
TEST_F(StubWin32View, ADriveRootDestinationExtractsIntoTheRoot) {
    // Named after the test's own folder, so that no other run meets it there.
    const std::string Name = "qvel-root-" + Dir.Path().substr(Dir.Path().rfind('/') + 1);
    fs::create_directories(fs::u8path(Dir / Name));
    WriteFile(Dir / Name + "/x.txt", "in the root\n");
    const std::string Rooted = Dir / "rooted.exe";
    vel::BuildLockedProgram({.StubPath = QVEL_VELSTUB,
                             .Source = Dir / Name,
                             .OutputPath = Rooted,
                             .Cipher = "aes-256-gcm",
                             .Iterations = 100000},
                            vel::KeysFromKeyFile(vel::TBytes(64, 7)));
    fs::create_directories(fs::u8path(Dir / "elsewhere"));
    ASSERT_TRUE(SetCurrentDirectoryW(ui::Wide(Dir / "elsewhere").c_str()));
    WriteFile(Dir / "key.qkey", std::string(64, '\x07'));

    TTestStubView View(Rooted, 96);
    TStubForm Form(View);
    View.Build(Form);
    Type(View, Form, "FEdP1", ui::Wide(plat::ShownPath(Dir / "key.qkey")));
    Type(View, Form, "FEdDest", L"C:\\");
    Press(View, Form, "FBtnExtract");
    const fs::path Landed = fs::u8path("C:/" + Name);
    EXPECT_EQ(ui::WindowText(View.HandleOf(Form.Find("FStatus"))).Str(),
              "Done. Files extracted to C:\\");
    EXPECT_TRUE(fs::is_regular_file(Landed / "x.txt"));
    EXPECT_FALSE(fs::exists(fs::u8path(Dir / ("elsewhere/" + Name))));
    SetCurrentDirectoryW(L"C:\\");
    fs::remove_all(Landed);
}

// What the window's thread shows while a run goes, taken at each tick of a
// timer that the run's passes over pending messages let through: the bar's
// position, and the stop question, answered No, once the bar is a third of
// the way.
struct TRunWatch {
    HWND Bar = nullptr;
    HWND Window = nullptr;
    const TStubForm* Form = nullptr;
    std::vector<LRESULT> Positions;
    bool Closed = false;
    bool Asked = false;
    bool BusyWhenAsked = false;
    LRESULT AskedAt = -1;
};
TRunWatch* GWatch = nullptr;

void CALLBACK WatchTick(HWND, UINT, UINT_PTR, DWORD) {
    TRunWatch& W = *GWatch;
    const LRESULT Position = SendMessageW(W.Bar, PBM_GETPOS, 0, 0);
    W.Positions.push_back(Position);
    if (!W.Closed && Position >= 33) {
        // The close box, as a person would press it in the middle of a run.
        W.Closed = true;
        PostMessageW(W.Window, WM_CLOSE, 0, 0);
        return;
    }
    if (W.Closed && !W.Asked) {
        if (const HWND Box = FindWindowW(L"#32770", L"Quorvel")) {
            W.Asked = true;
            W.BusyWhenAsked = W.Form->Busy();
            W.AskedAt = Position;
            PostMessageW(Box, WM_COMMAND, IDNO, 0);
        }
    }
}

TEST_F(StubWin32View, BarMovesAndClosingAsksWhileALargeExtractionRuns) {
    fs::create_directories(fs::u8path(Dir / "big"));
    const size_t Size = 48 << 20;
    WriteFile(Dir / "big/noise.bin", qvel_test::Noise(Size));
    const std::string Big = Dir / "big.exe";
    vel::BuildLockedProgram({.StubPath = QVEL_VELSTUB,
                             .Source = Dir / "big",
                             .OutputPath = Big,
                             .Cipher = "aes-256-gcm",
                             .Iterations = 100000},
                            vel::KeysFromPassphrases("first person", "second person"));
    TTestStubView View(Big, 96);
    View.RealQuestion = true;
    TStubForm Form(View);
    View.Build(Form);
    Type(View, Form, "FEdP1", L"first person");
    Press(View, Form, "FBtnUnlock1");
    Type(View, Form, "FEdP2", L"second person");
    Press(View, Form, "FBtnUnlock2");
    const std::string Out = Dir / "out";
    Type(View, Form, "FEdDest", ui::Wide(Out));
    TRunWatch Watch;
    Watch.Bar = View.HandleOf(Form.Find("FProgress"));
    Watch.Window = View.Window();
    Watch.Form = &Form;
    GWatch = &Watch;
    const UINT_PTR Timer = SetTimer(nullptr, 0, USER_TIMER_MINIMUM, WatchTick);
    Press(View, Form, "FBtnExtract");
    KillTimer(nullptr, Timer);
    GWatch = nullptr;

    ASSERT_TRUE(Watch.Closed) << "the bar never reached a third while the run went";
    EXPECT_TRUE(Watch.Asked) << "closing asked nothing";
    EXPECT_TRUE(Watch.BusyWhenAsked) << "asked after the run";
    EXPECT_LT(Watch.AskedAt, 100);
    EXPECT_TRUE(IsWindow(View.Window())) << "No keeps the window";
    EXPECT_EQ(ui::WindowText(View.HandleOf(Form.Find("FStatus"))).Str(),
              "Done. Files extracted to " + plat::ShownPath(Out));
    EXPECT_EQ(fs::file_size(fs::u8path(Out + "/big/noise.bin")), Size);
    EXPECT_TRUE(std::is_sorted(Watch.Positions.begin(), Watch.Positions.end()));
    const std::set<LRESULT> Between(Watch.Positions.begin(), Watch.Positions.end());
    EXPECT_GE(
        std::count_if(Between.begin(), Between.end(), [](LRESULT P) { return P > 0 && P < 100; }),
        3)
        << "the bar does not move through its range";
}

} // namespace
