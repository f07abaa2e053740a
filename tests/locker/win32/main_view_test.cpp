// The locker's Win32 window under Wine: its layout at 96, 144 and 192 DPI, its tab
// order, and a whole lock as two people make it (each proving a passphrase in
// the real re-enter dialog), whose Windows locked program carries the chosen
// icon, is opened as data by the locker's own button, and opens in the Win32
// unlock window.
#include "platform/plat_path.h"
#include "platform/plat_res.h"
#include "sfx/vel_icon.h"
#include "sfx/vel_sfx.h"

#include "locker/win32/main_view.h"
#include "stub/stub_form.h"
#include "stub/win32/stub_view.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_dir.h"
#include "ui/win32/ui_win32.h"

#include <commctrl.h>
#include <windowsx.h>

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

// The shown window that GOwner owns; null while there is none.
HWND OwnedWindow() {
    HWND Found = nullptr;
    EnumThreadWindows(GetCurrentThreadId(), &FindDialog, reinterpret_cast<LPARAM>(&Found));
    return Found;
}

void CALLBACK AnswerDialog(HWND, UINT, UINT_PTR Timer, DWORD) {
    const HWND Dialog = OwnedWindow();
    if (Dialog == nullptr) {
        return;
    }
    KillTimer(nullptr, Timer);
    SetWindowTextW(FindWindowExW(Dialog, nullptr, WC_EDITW, nullptr), GTyped.c_str());
    SendMessageW(FindWindowExW(Dialog, nullptr, WC_BUTTONW, L"Submit"), BM_CLICK, 0, 0);
}

// The unlock window that the locker opens over a locked program is read from
// a timer in its own loop, as a person would read it, and closed.
std::string GProgramLine;

BOOL CALLBACK FindProgramLine(HWND Control, LPARAM) {
    const std::string Text = ui::WindowText(Control).Str();
    if (Text.rfind("program: ", 0) == 0) {
        GProgramLine = Text;
        return FALSE;
    }
    return TRUE;
}

void CALLBACK ReadAndCloseUnlockWindow(HWND, UINT, UINT_PTR Timer, DWORD) {
    const HWND Window = OwnedWindow();
    if (Window == nullptr) {
        return;
    }
    KillTimer(nullptr, Timer);
    EXPECT_FALSE(IsWindowEnabled(GOwner)) << "the locker takes no input under it";
    EnumChildWindows(Window, &FindProgramLine, 0);
    PostMessageW(Window, WM_CLOSE, 0, 0);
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
        Press(View, View.Form().PassRow(static_cast<size_t>(Row)).Button);
    }

    ui::TComApartment Com;
    qvel_test::TTempDir Dir;
};

TEST_F(LockerWin32View, LayoutIsTheDesignScaledAndNothingOverlaps) {
    for (const int Dpi : {96, 144, 192}) {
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
            if (!C->Visible) {
                continue;
            }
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

// The system's choice, closed as it shows, stands after the name's extension
// at every scale, clear of the other controls of its box; choosing Linux
// there turns the extension and closes the autorun box.
TEST_F(LockerWin32View, TheSystemChoiceStandsByTheNameAndSetsTheExtension) {
    for (const int Dpi : {96, 144, 192}) {
        TTestMainView View(Iterations, Dpi);
        View.Show();
        const std::string At = " at " + std::to_string(Dpi);
        locker::TfrmMain& F = View.Form();
        const HWND Choice = View.View().Handle(F.cbTarget);
        ASSERT_TRUE(IsWindowVisible(Choice)) << At;
        EXPECT_EQ(ComboBox_GetCurSel(Choice), 1) << "this system at start" << At;
        RECT Closed{};
        GetClientRect(Choice, &Closed);
        MapWindowPoints(Choice, GetParent(Choice), reinterpret_cast<POINT*>(&Closed), 2);
        const RECT Ext = InkOf(View.View().Handle(F.lblExt), F.lblExt);
        EXPECT_GT(Closed.left, Ext.right) << At;
        for (TControl* Other :
             {&F.lblName, &F.edExeName, &F.lblExt, &F.imgIcon, &F.lblIconName, &F.btnIcon}) {
            const RECT Ink = InkOf(View.View().Handle(*Other), *Other);
            RECT Both{};
            EXPECT_FALSE(IntersectRect(&Both, &Closed, &Ink)) << "overlaps " << Other->Name << At;
        }
        RECT Box{};
        GetClientRect(View.View().Handle(F.gbSfx), &Box);
        RECT Inside{};
        IntersectRect(&Inside, &Closed, &Box);
        EXPECT_TRUE(EqualRect(&Inside, &Closed)) << "leaves its box" << At;

        ComboBox_SetCurSel(Choice, 0);
        SendMessageW(GetParent(Choice), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(Choice), CBN_SELCHANGE),
                     reinterpret_cast<LPARAM>(Choice));
        EXPECT_EQ(F.Target(), locker::TTarget::tgLinux) << At;
        EXPECT_EQ(ui::WindowText(View.View().Handle(F.lblExt)).Str(), ".run") << At;
        EXPECT_FALSE(IsWindowEnabled(View.View().Handle(F.chkIni))) << At;
    }
}

// The key file's box shows its hint whole at every scale, and of a path
// longer than the box the end, where the file's name is.
TEST_F(LockerWin32View, TheKeyFileBoxShowsItsWholeHintAndTheFilesName) {
    for (const int Dpi : {96, 144, 192}) {
        TTestMainView View(Iterations, Dpi);
        View.Show();
        const std::string At = " at " + std::to_string(Dpi);
        locker::TfrmMain& F = View.Form();
        const HWND Box = View.View().Handle(F.edKeyName);
        RECT Area{};
        SendMessageW(Box, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&Area));
        const HDC Dc = GetDC(Box);
        const HGDIOBJ Old =
            SelectObject(Dc, reinterpret_cast<HGDIOBJ>(SendMessageW(Box, WM_GETFONT, 0, 0)));
        const std::wstring Hint = ui::Wide(F.edKeyName.Hint);
        SIZE Extent{};
        GetTextExtentPoint32W(Dc, Hint.c_str(), static_cast<int>(Hint.size()), &Extent);
        SelectObject(Dc, Old);
        ReleaseDC(Box, Dc);
        EXPECT_LE(Extent.cx, Area.right - Area.left) << "the hint is cut off" << At;

        F.UseKeyFile("C:/Users/someone/Documents/Projects/Family archive/keys/"
                     "holiday-photos-2019.qkey");
        View.ProcessMessages();
        const LRESULT First = SendMessageW(Box, EM_CHARFROMPOS, 0,
                                           MAKELPARAM(Area.left + 1, (Area.top + Area.bottom) / 2));
        EXPECT_GT(LOWORD(First), 0) << "the path is shown from its start" << At;
        const LRESULT Last = SendMessageW(Box, EM_POSFROMCHAR,
                                          static_cast<WPARAM>(GetWindowTextLengthW(Box) - 1), 0);
        EXPECT_LT(static_cast<short>(LOWORD(Last)), Area.right)
            << "the file's name is cut off" << At;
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
    // Disabled controls (Generate, the key's name) are left out, as Tab does;
    // opening a locked program, beside the lock's own work, comes last.
    const std::vector<std::string> Expected = {
        "edPass1",    "btnLock1",  "edPass2",  "btnLock2",  "chkIni",     "cbPeople",
        "cbNeeded",   "edSource",  "btnFile",  "btnBrowse", "lvFiles",    "cbAlgorithm",
        "chkKeyFile", "edExeName", "cbTarget", "btnIcon",   "btnEncrypt", "btnOpen"};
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

    // The locker's own button opens it as data, in the unlock window over the
    // locker, which it vouches for.
    View.OpenAs = Dir / "secret.exe";
    GOwner = View.Window();
    GProgramLine.clear();
    SetTimer(nullptr, 0, 50, &ReadAndCloseUnlockWindow);
    Press(View, View.Form().btnOpen);
    EXPECT_EQ(GProgramLine.rfind("program: genuine velstub ", 0), 0u) << GProgramLine;
    EXPECT_TRUE(GProgramLine.ends_with(" for Windows")) << GProgramLine;
    EXPECT_TRUE(IsWindowEnabled(View.Window()));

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

// Three people, two needed, chosen in the window: it grows by the third row
// at every scale, nothing overlaps, and each person's named, validated row
// goes into a Windows program that any two of them open.
TEST_F(LockerWin32View, ThreePeopleTwoNeededFillTheirRowsAndLock) {
    for (const int Dpi : {96, 144, 192}) {
        TTestMainView View(Iterations, Dpi);
        View.Show();
        const std::string At = " at " + std::to_string(Dpi);
        locker::TfrmMain& F = View.Form();
        const HWND People = View.View().Handle(F.cbPeople);
        ComboBox_SetCurSel(People, 1);
        SendMessageW(GetParent(People), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(People), CBN_SELCHANGE),
                     reinterpret_cast<LPARAM>(People));
        ASSERT_EQ(F.People(), 3u) << At;
        EXPECT_EQ(ComboBox_GetCount(View.View().Handle(F.cbNeeded)), 2) << At;
        EXPECT_EQ(ComboBox_GetCurSel(View.View().Handle(F.cbNeeded)), 0) << At;
        RECT Client{};
        GetClientRect(View.Window(), &Client);
        EXPECT_EQ(Client.bottom, ui::Scale(484, Dpi)) << At;
        std::vector<std::pair<const TControl*, RECT>> Rows;
        for (const TControl* C : F.Controls()) {
            const HWND H = View.View().Handle(*C);
            EXPECT_EQ(IsWindowVisible(H) != FALSE, C->Visible) << C->Name << At;
            if (C->Parent != &F.gbPass || !C->Visible) {
                continue;
            }
            const RECT Ink = InkOf(H, *C);
            EXPECT_EQ(BoxOf(H).top, ui::Scale(C->Bounds.Top, Dpi)) << C->Name << At;
            for (const auto& [Other, OtherInk] : Rows) {
                RECT Both{};
                EXPECT_FALSE(IntersectRect(&Both, &Ink, &OtherInk))
                    << C->Name << " overlaps " << Other->Name << At;
            }
            Rows.emplace_back(C, Ink);
        }
        RECT Box{};
        GetClientRect(View.View().Handle(F.gbPass), &Box);
        const RECT Last = BoxOf(View.View().Handle(F.chkIni));
        EXPECT_LE(Last.bottom, Box.bottom) << "the rows' box holds them" << At;
        if (Dpi != 96) {
            continue;
        }
        fs::create_directories(fs::u8path(Dir / "minutes"));
        WriteFile(Dir / "minutes/a.txt", "any two of three\n");
        const wchar_t* const Names[] = {L"Alice", L"Bob", L"Carol"};
        const wchar_t* const Words[] = {L"alice's words", L"bob's own words", L"carol's words"};
        for (int Row = 1; Row <= 3; ++Row) {
            const auto R = F.PassRow(static_cast<size_t>(Row));
            SetWindowTextW(View.View().Handle(R.Name), Names[Row - 1]);
            Validate(View, Row, Words[Row - 1]);
            ASSERT_TRUE(F.Locked(Row)) << Row;
            EXPECT_EQ(ui::WindowText(View.View().Handle(R.Button)).Str(),
                      "Unlock " + std::to_string(Row));
        }
        SetWindowTextW(View.View().Handle(F.edSource), ui::Wide(Dir / "minutes").c_str());
        View.SaveAs = Dir / "minutes.exe";
        Press(View, F.btnEncrypt);
        ASSERT_FALSE(View.Messages.empty());
        EXPECT_EQ(View.Messages.back().first, TMsgKind::mkInformation)
            << View.Messages.back().second;
        std::vector<std::string_view> Entered = {"", "bob's own words", "carol's words"};
        vel::ExtractPayload(Dir / "minutes.exe", Dir / "out", vel::KeysFromPeople(Entered), false,
                            {});
        EXPECT_EQ(qvel_test::TextTree(fs::u8path(Dir / "out/minutes")),
                  qvel_test::TextTree(fs::u8path(Dir / "minutes")));
    }
}

// Hidden or System, as Explorer reads them.
bool ShownHidden(const fs::path& Path) {
    const DWORD Attributes = GetFileAttributesW(Path.c_str());
    return Attributes != INVALID_FILE_ATTRIBUTES &&
           (Attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0;
}

std::string RowText(HWND List, int Row, int Column) {
    wchar_t Text[512] = {};
    LVITEMW Item{};
    Item.iSubItem = Column;
    Item.pszText = Text;
    Item.cchTextMax = 512;
    SendMessageW(List, LVM_GETITEMTEXTW, static_cast<WPARAM>(Row), reinterpret_cast<LPARAM>(&Item));
    return ui::Narrow(Text);
}

// A source, an output folder and a program name outside the ANSI code page,
// through the windows: every path shown with "\", the status naming the
// program's file, and the unlock window extracting the same tree into another
// such folder, nothing of it Hidden.
TEST_F(LockerWin32View, NonAsciiNamesThroughBothWindowsShowBackslashes) {
    const std::string Source = Dir / "J\xC3\xBCrgen \xD0\x9A\xD0\xB2\xD1\x96\xD1\x82\xD0\xB8";
    fs::create_directories(fs::u8path(Source + "/\xE6\x97\xA5\xE6\x9C\xAC"));
    WriteFile(Source + "/Gr\xC3\xBC\xC3\x9F"
                       "e.txt",
              "hello\n");
    WriteFile(Source + "/\xE6\x97\xA5\xE6\x9C\xAC/\xF0\x9F\x94\x91.bin", std::string(70000, 'k'));
    const std::string OutFolder = Dir / "\xC3\x96rdner \xE4\xB8\xAD";
    fs::create_directories(fs::u8path(OutFolder));

    TTestMainView View(Iterations, 96);
    View.Show();
    Validate(View, 1, L"first person's phrase");
    Validate(View, 2, L"second person's phrase");
    const HWND Source1 = View.View().Handle(View.Form().edSource);
    SetWindowTextW(Source1, ui::Wide(plat::ShownPath(Source)).c_str());
    SetFocus(Source1);
    SetFocus(View.View().Handle(View.Form().edExeName));
    ASSERT_EQ(View.Form().SourcePath(), Source);
    EXPECT_EQ(ui::WindowText(Source1).Str(), plat::ShownPath(Source));
    const HWND List = View.View().Handle(View.Form().lvFiles);
    ASSERT_EQ(SendMessageW(List, LVM_GETITEMCOUNT, 0, 0), 4);
    std::vector<std::string> Rows;
    for (int Row = 0; Row < 4; ++Row) {
        Rows.push_back(RowText(List, Row, 0));
    }
    const std::string Top = "J\xC3\xBCrgen \xD0\x9A\xD0\xB2\xD1\x96\xD1\x82\xD0\xB8";
    EXPECT_EQ(Rows,
              (std::vector<std::string>{Top + "\\",
                                        Top + "\\Gr\xC3\xBC\xC3\x9F"
                                              "e.txt",
                                        Top + "\\\xE6\x97\xA5\xE6\x9C\xAC\\",
                                        Top + "\\\xE6\x97\xA5\xE6\x9C\xAC\\\xF0\x9F\x94\x91.bin"}));

    SetWindowTextW(View.View().Handle(View.Form().edExeName), L"Gr\u00FC\u00DFe");
    const std::string Locked = OutFolder + "/Gr\xC3\xBC\xC3\x9F"
                                           "e.exe";
    View.SaveAs = Locked;
    Press(View, View.Form().btnEncrypt);
    ASSERT_FALSE(View.Messages.empty());
    EXPECT_EQ(View.Messages.back().first, TMsgKind::mkInformation) << View.Messages.back().second;
    EXPECT_EQ(View.Messages.back().second, "Locked program saved to:\n" + plat::ShownPath(Locked));
    EXPECT_EQ(ui::WindowText(View.View().Handle(View.Form().lblInfo)).Str(),
              "Done: Gr\xC3\xBC\xC3\x9F"
              "e.exe");
    ASSERT_TRUE(fs::is_regular_file(fs::u8path(Locked)));
    EXPECT_FALSE(ShownHidden(fs::u8path(Locked)));

    TQuietStubView Stub(Locked, 96);
    stub::TStubForm Form(Stub);
    Stub.Build(Form);
    EXPECT_EQ(ui::WindowText(Stub.HandleOf(Form.Find("FEdDest"))).Str(),
              plat::ShownPath(OutFolder + "/"));
    SetWindowTextW(Stub.HandleOf(Form.Find("FEdP1")), L"first person's phrase");
    SetWindowTextW(Stub.HandleOf(Form.Find("FEdP2")), L"second person's phrase");
    SendMessageW(Stub.HandleOf(Form.Find("FBtnUnlock1")), BM_CLICK, 0, 0);
    SendMessageW(Stub.HandleOf(Form.Find("FBtnUnlock2")), BM_CLICK, 0, 0);
    const std::string Dest = Dir / "Ziel \xC3\xA9t\xC3\xA9 \xF0\x9F\x94\x93";
    SetWindowTextW(Stub.HandleOf(Form.Find("FEdDest")), ui::Wide(plat::ShownPath(Dest)).c_str());
    SendMessageW(Stub.HandleOf(Form.Find("FBtnExtract")), BM_CLICK, 0, 0);
    EXPECT_EQ(ui::WindowText(Stub.HandleOf(Form.Find("FStatus"))).Str(),
              "Done. Files extracted to " + plat::ShownPath(Dest));
    EXPECT_EQ(qvel_test::TextTree(fs::u8path(Dest + "/" + Top)),
              qvel_test::TextTree(fs::u8path(Source)));
    size_t Seen = 0;
    for (const auto& E : fs::recursive_directory_iterator(fs::u8path(Dest))) {
        EXPECT_FALSE(ShownHidden(E.path())) << qvel_test::Utf8Of(E.path());
        ++Seen;
    }
    EXPECT_EQ(Seen, 4u);
}

// Windows compares names without regard to case: the loaded source typed
// again in other letters is the same source, when the box is left and when
// Encrypt is pressed.
TEST_F(LockerWin32View, TheLoadedSourceInOtherLettersIsNotLoadedAgain) {
    const std::string Source = Dir / "Quell\xC3\xA9";
    fs::create_directories(fs::u8path(Source));
    WriteFile(Source + "/a.txt", "a");
    WriteFile(Source + "/b.txt", "b");
    TTestMainView View(Iterations, 96);
    View.Show();
    const HWND Box = View.View().Handle(View.Form().edSource);
    const HWND Info = View.View().Handle(View.Form().lblInfo);
    SetWindowTextW(Box, ui::Wide(Source).c_str());
    SetFocus(Box);
    SetFocus(View.View().Handle(View.Form().edExeName));
    ASSERT_EQ(View.Form().SourcePath(), Source);
    const std::string Loaded = ui::WindowText(Info).Str();
    // A load now would count one file.
    fs::remove(fs::u8path(Source + "/b.txt"));
    const std::string Other = plat::ShownPath(Dir / "QUELL\xC3\x89");
    // The file system finds it by those letters too: a compare by exact text
    // would load it again.
    ASSERT_TRUE(fs::is_directory(fs::u8path(Dir / "QUELL\xC3\x89")));
    SetWindowTextW(Box, ui::Wide(Other).c_str());
    SetFocus(Box);
    SetFocus(View.View().Handle(View.Form().edExeName));
    EXPECT_EQ(View.Form().SourcePath(), Source);
    EXPECT_EQ(ui::WindowText(Info).Str(), Loaded);
    Validate(View, 1, L"first person's phrase");
    Validate(View, 2, L"second person's phrase");
    View.SaveAs.reset();
    Press(View, View.Form().btnEncrypt);
    EXPECT_EQ(View.Form().SourcePath(), Source);
    EXPECT_EQ(ui::WindowText(Info).Str(), Loaded);
    EXPECT_TRUE(View.Messages.empty());
}

} // namespace
