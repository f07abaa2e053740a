// The locker's Win32 window under Wine: its layout at 96 and 192 DPI, its tab
// order, and a whole lock as two people make it (each proving a passphrase in
// the real re-enter dialog), whose Windows locked program carries the chosen
// icon and opens in the Win32 unlock window.
#include "platform/plat_res.h"
#include "sfx/vel_icon.h"

#include "locker/win32/main_view.h"
#include "stub/stub_form.h"
#include "stub/win32/stub_view.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_dir.h"
#include "ui/win32/ui_win32.h"

#include <commctrl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

// <windows.h> maps these names to its wide calls; here they are the resource
// layer's.
#undef FindResource
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using locker::TControl;

// The resource types, taken before <windows.h> made them macros.
constexpr uint16_t ResIcon = 3;
constexpr uint16_t ResGroupIcon = 14;
// The key derivation's count of these tests: a sixth of the program's.
constexpr int32_t Iterations = 100000;
using locker::TMsgKind;

// The window, but what would wait for a person is answered by the test.
class TTestMainView : public locker::TMainView {
public:
    using TMainView::TMainView;
    void ShowMessage(const std::string& Text, TMsgKind Kind) override {
        Messages.emplace_back(Kind, Text);
    }
    std::optional<std::string> SaveFileDialog(const locker::TFileDialogOptions& Options) override {
        SaveTitle = Options.Title;
        return SaveAs;
    }
    std::optional<std::string> OpenFileDialog(const locker::TFileDialogOptions&) override {
        return OpenAs;
    }
    std::vector<std::pair<TMsgKind, std::string>> Messages;
    std::string SaveTitle;
    std::optional<std::string> SaveAs;
    std::optional<std::string> OpenAs;
};

// The unlock window, but the shell opens no folder.
class TQuietStubView : public stub::TStubView {
public:
    using TStubView::TStubView;
    void OpenFolder(const std::string&) override {}
};

// The re-enter dialog is answered from a timer that runs in its own loop, as
// a person's typing would arrive.
std::wstring GTyped;
HWND GOwner = nullptr;

BOOL CALLBACK FindDialog(HWND Window, LPARAM Found) {
    if (GetWindow(Window, GW_OWNER) == GOwner && IsWindowVisible(Window)) {
        *reinterpret_cast<HWND*>(Found) = Window;
        return FALSE;
    }
    return TRUE;
}

void CALLBACK AnswerDialog(HWND, UINT, UINT_PTR Timer, DWORD) {
    HWND Dialog = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), &FindDialog, reinterpret_cast<LPARAM>(&Dialog));
    if (Dialog == nullptr) {
        return;
    }
    KillTimer(nullptr, Timer);
    SetWindowTextW(FindWindowExW(Dialog, nullptr, WC_EDITW, nullptr), GTyped.c_str());
    SendMessageW(FindWindowExW(Dialog, nullptr, WC_BUTTONW, L"Submit"), BM_CLICK, 0, 0);
}

void WriteFile(const std::string& Path, const std::string& Bytes) {
    std::ofstream(fs::u8path(Path), std::ios::binary) << Bytes;
}

class LockerWin32View : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ui::BecomeDpiAware();
        const INITCOMMONCONTROLSEX Init{sizeof(Init), ICC_STANDARD_CLASSES | ICC_LISTVIEW_CLASSES |
                                                          ICC_PROGRESS_CLASS};
        InitCommonControlsEx(&Init);
    }

    static RECT BoxOf(HWND Control) {
        RECT Box{};
        GetWindowRect(Control, &Box);
        MapWindowPoints(HWND_DESKTOP, GetParent(Control), reinterpret_cast<POINT*>(&Box), 2);
        return Box;
    }

    // What a label paints: its text, within its box; other controls paint
    // their whole box.
    static RECT InkOf(HWND Control, const TControl& C) {
        RECT Box = BoxOf(Control);
        if (C.Kind != ui::TControlKind::ckLabel) {
            return Box;
        }
        const HDC Dc = GetDC(Control);
        const HGDIOBJ Old =
            SelectObject(Dc, reinterpret_cast<HGDIOBJ>(SendMessageW(Control, WM_GETFONT, 0, 0)));
        const std::wstring Text = ui::Wide(C.Text.Str());
        RECT Extent{};
        DrawTextW(Dc, Text.c_str(), static_cast<int>(Text.size()), &Extent,
                  DT_CALCRECT | DT_NOPREFIX | DT_SINGLELINE);
        SelectObject(Dc, Old);
        ReleaseDC(Control, Dc);
        const LONG Width = std::min(Extent.right, Box.right - Box.left);
        if (C.Alignment == ui::TAlignment::taRightJustify) {
            Box.left = Box.right - Width;
        } else {
            Box.right = Box.left + Width;
        }
        return Box;
    }

    static void Press(TTestMainView& View, TControl& Button) {
        SendMessageW(View.View().Handle(Button), BM_CLICK, 0, 0);
    }

    // One person types a passphrase and proves it in the re-enter dialog.
    static void Validate(TTestMainView& View, int Row, const std::wstring& Pass) {
        TControl& Edit = View.Form().PassEdit(Row);
        SetWindowTextW(View.View().Handle(Edit), Pass.c_str());
        GTyped = Pass;
        GOwner = View.Window();
        SetTimer(nullptr, 0, 50, &AnswerDialog);
        Press(View, Row == 1 ? View.Form().btnLock1 : View.Form().btnLock2);
    }

    ui::TComApartment Com;
    qvel_test::TTempDir Dir;
};

TEST_F(LockerWin32View, LayoutIsTheDesignScaledAndNothingOverlaps) {
    for (const int Dpi : {96, 192}) {
        TTestMainView View(Iterations, Dpi);
        View.Show();
        const std::string At = " at " + std::to_string(Dpi);
        EXPECT_EQ(ui::WindowText(View.Window()).Str(), "Quorvel 1.0 - two-person file lock");
        RECT Client{};
        GetClientRect(View.Window(), &Client);
        EXPECT_EQ(Client.right, ui::Scale(560, Dpi)) << At;
        EXPECT_EQ(Client.bottom, ui::Scale(454, Dpi)) << At;
        std::map<const TControl*, std::vector<std::pair<const TControl*, RECT>>> Siblings;
        for (const TControl* C : View.Form().Controls()) {
            const HWND H = View.View().Handle(*C);
            const RECT Box = BoxOf(H);
            const RECT Ink = InkOf(H, *C);
            if (!C->AutoSize && C->Kind != ui::TControlKind::ckComboBox) {
                EXPECT_EQ(Box.left, ui::Scale(C->Bounds.Left, Dpi)) << C->Name << At;
                EXPECT_EQ(Box.top, ui::Scale(C->Bounds.Top, Dpi)) << C->Name << At;
                EXPECT_EQ(Box.right - Box.left, ui::Scale(C->Bounds.Width, Dpi)) << C->Name << At;
                EXPECT_EQ(Box.bottom - Box.top, ui::Scale(C->Bounds.Height, Dpi)) << C->Name << At;
            }
            // No control paints over another.
            for (const auto& [Other, OtherBox] : Siblings[C->Parent]) {
                RECT Both{};
                EXPECT_FALSE(IntersectRect(&Both, &Ink, &OtherBox))
                    << C->Name << " overlaps " << Other->Name << At;
            }
            if (C->Kind != ui::TControlKind::ckComboBox) {
                Siblings[C->Parent].emplace_back(C, Ink);
            }
        }
        // The window never shrinks below its design.
        MINMAXINFO Limits{};
        SendMessageW(View.Window(), WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&Limits));
        RECT Frame{};
        GetWindowRect(View.Window(), &Frame);
        EXPECT_EQ(Limits.ptMinTrackSize.x, Frame.right - Frame.left) << At;
        EXPECT_EQ(Limits.ptMinTrackSize.y, Frame.bottom - Frame.top) << At;
    }
}

TEST_F(LockerWin32View, TabFollowsTheDesignedOrder) {
    TTestMainView View(Iterations, 96);
    View.Show();
    std::vector<std::string> Walk;
    HWND At = GetNextDlgTabItem(View.Window(), nullptr, FALSE);
    for (int I = 0; I < 20 && At != nullptr; ++I) {
        for (const TControl* C : View.Form().Controls()) {
            if (View.View().Handle(*C) == At) {
                Walk.push_back(C->Name);
            }
        }
        At = GetNextDlgTabItem(View.Window(), At, FALSE);
        if (!Walk.empty() && View.View().Handle(View.Form().edPass1) == At) {
            break;
        }
    }
    // Disabled controls (Generate, the key's name) are left out, as Tab does.
    const std::vector<std::string> Expected = {"edPass1", "btnLock1",    "edPass2",    "btnLock2",
                                               "chkIni",  "edSource",    "btnFile",    "btnBrowse",
                                               "lvFiles", "cbAlgorithm", "chkKeyFile", "edExeName",
                                               "btnIcon", "btnEncrypt"};
    EXPECT_EQ(Walk, Expected);
}

TEST_F(LockerWin32View, TwoPeopleLockAndTheLockedProgramOpensWithTheChosenIcon) {
    fs::create_directories(fs::u8path(Dir / "source/inner"));
    WriteFile(Dir / "source/a.txt", "first file\n");
    WriteFile(Dir / "source/inner/b.bin", std::string(100000, '\x07'));

    TTestMainView View(Iterations, 96);
    View.Show();
    Validate(View, 1, L"first person's phrase");
    Validate(View, 2, L"second person's phrase");
    ASSERT_TRUE(View.Form().Locked(1));
    ASSERT_TRUE(View.Form().Locked(2));
    EXPECT_FALSE(IsWindowEnabled(View.View().Handle(View.Form().edPass1)));

    View.OpenAs = QVEL_PROBE_ICO;
    Press(View, View.Form().btnIcon);
    EXPECT_EQ(ui::WindowText(View.View().Handle(View.Form().lblIconName)).Str(), "chosen.ico");

    SetWindowTextW(View.View().Handle(View.Form().edSource), ui::Wide(Dir / "source").c_str());
    SetWindowTextW(View.View().Handle(View.Form().edExeName), L"secret");
    View.SaveAs = Dir / "secret.exe";
    Press(View, View.Form().btnEncrypt);
    ASSERT_FALSE(View.Messages.empty());
    EXPECT_EQ(View.Messages.back().first, TMsgKind::mkInformation) << View.Messages.back().second;
    ASSERT_TRUE(fs::exists(fs::u8path(Dir / "secret.exe")));

    // The chosen icon is the program's, as Explorer reads it: its images in
    // RT_ICON, numbered from its ResGroupIcon directory.
    const vel::TIconFile Chosen = vel::LoadIconFile(QVEL_PROBE_ICO);
    ASSERT_TRUE(Chosen.Ok);
    const std::vector<plat::TResource> Resources = plat::ReadResources(Dir / "secret.exe");
    std::vector<std::vector<uint8_t>> Images;
    for (const plat::TResource& R : Resources) {
        if (R.Type == ResGroupIcon) {
            const auto Group = plat::ParseIconDir(R.Data, plat::TIconDirForm::idGroup);
            ASSERT_TRUE(Group && Group->Complete);
            for (const plat::TIconDirEntry& E : Group->Entries) {
                const auto Image =
                    plat::FindResource(Resources, ResIcon, plat::TResName::Numbered(E.Id));
                ASSERT_TRUE(Image);
                Images.push_back(*Image);
            }
        }
    }
    ASSERT_EQ(Images.size(), Chosen.Entries.size());
    for (size_t I = 0; I < Images.size(); ++I) {
        const auto From = Chosen.Bytes.begin() + Chosen.Entries[I].ImageOffset;
        EXPECT_EQ(Images[I], std::vector<uint8_t>(From, From + Chosen.Entries[I].BytesInRes));
    }

    // The locked program opens in the unlock window, and both get the files.
    TQuietStubView Stub(Dir / "secret.exe", 96);
    stub::TStubForm Form(Stub);
    Stub.Build(Form);
    SetWindowTextW(Stub.HandleOf(Form.Find("FEdP1")), L"first person's phrase");
    SetWindowTextW(Stub.HandleOf(Form.Find("FEdP2")), L"second person's phrase");
    SendMessageW(Stub.HandleOf(Form.Find("FBtnUnlock1")), BM_CLICK, 0, 0);
    SendMessageW(Stub.HandleOf(Form.Find("FBtnUnlock2")), BM_CLICK, 0, 0);
    SetWindowTextW(Stub.HandleOf(Form.Find("FEdDest")), ui::Wide(Dir / "out").c_str());
    SendMessageW(Stub.HandleOf(Form.Find("FBtnExtract")), BM_CLICK, 0, 0);
    EXPECT_EQ(qvel_test::TextTree(fs::u8path(Dir / "out/source")),
              qvel_test::TextTree(fs::u8path(Dir / "source")));
}

} // namespace
