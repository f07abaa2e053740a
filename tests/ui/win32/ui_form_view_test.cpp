// The Win32 mirror of the control model on real windows: every box scaled to
// the DPI, captions, the tab order, anchors, and what the user does going
// back into the models.
#include "ui/win32/ui_form_view.h"
#include "ui/win32/ui_win32.h"

#include <commctrl.h>
#include <windowsx.h>

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

using ui::TControl;
using ui::TControlKind;

// Builds a small form of control models, mirrors it through ui::TFormView on a real top-level
// window and checks the mirror in both directions. A test either changes models and calls Sync
// before it reads the windows back, or acts on the windows and then looks at the model or the
// handler. TShownForm ties models, window and view together for one DPI, and the fixture prepares
// DPI awareness and the common control classes first. The expected numbers derive from the boxes,
// anchors and tab orders set in the constructor here, so a change to one of those changes what the
// tests must expect.
class TTestForm {
public:
    // Box is added first because edPass and btnLock take it as their parent, which also puts it
    // ahead of them in Controls. Their bounds count from the group box, not from the form.
    TTestForm() {
        Box = Add(TControlKind::ckGroupBox, "gb", nullptr, {10, 10, 200, 100}, "Box", 1);
        Box->Anchors = ui::akLeft | ui::akTop | ui::akRight;
        Pass = Add(TControlKind::ckEdit, "edPass", Box, {8, 20, 150, 25}, "", 0);
        Pass->Anchors = ui::akLeft | ui::akTop | ui::akRight;
        Pass->PasswordChar = '*';
        Pass->Hint = "First passphrase";
        Lock = Add(TControlKind::ckButton, "btnLock", Box, {160, 20, 34, 27}, "Lock", 1);
        // Right without left: the button keeps its width and moves with the right edge of its
        // group box.
        Lock->Anchors = ui::akTop | ui::akRight;
        // Tab order -1 marks a control that the tab walk must leave out, as for the other label
        // and the progress bar.
        Status = Add(TControlKind::ckLabel, "lblStatus", nullptr, {10, 118, 100, 15}, "Status", -1);
        // The design gives no size here: with AutoSize the text and its font decide it.
        Title = Add(TControlKind::ckLabel, "lblTitle", nullptr, {120, 118, 0, 0}, "Title", -1);
        Title->AutoSize = true;
        Title->FontBold = true;
        Title->FontHeight = 22;
        // Tab order 0 again, as for edPass: the numbers count among the children of one parent,
        // not over the whole form.
        Source = Add(TControlKind::ckEdit, "edSource", nullptr, {10, 140, 100, 25}, "", 0);
        Check = Add(TControlKind::ckCheckBox, "chk", nullptr, {120, 144, 90, 17}, "Tick", 2);
        List = Add(TControlKind::ckListView, "lv", nullptr, {10, 170, 200, 60}, "", 3);
        List->Anchors = ui::akLeft | ui::akTop | ui::akRight | ui::akBottom;
        List->Columns = {{"File", 120, ui::TAlignment::taLeftJustify},
                         {"Size", 60, ui::TAlignment::taRightJustify}};
        Bar = Add(TControlKind::ckProgressBar, "pb", nullptr, {10, 235, 200, 12}, "", -1);
        // Bottom without top: the bar keeps its height and moves down when the window grows.
        Bar->Anchors = ui::akLeft | ui::akRight | ui::akBottom;
        Pick = Add(TControlKind::ckComboBox, "cb", nullptr, {10, 252, 120, 23}, "", 4);
        Pick->Items = {"One", "Two"};
        Pick->ItemIndex = 0;
    }

    TControl* Add(TControlKind Kind, const char* Name, TControl* Parent, ui::TBounds Bounds,
                  const char* Text, int Tab) {
        Owned.push_back(std::make_unique<TControl>());
        TControl* C = Owned.back().get();
        C->Kind = Kind;
        C->Name = Name;
        C->Parent = Parent;
        C->Bounds = Bounds;
        C->Text = Text;
        C->TabOrder = Tab;
        Controls.push_back(C);
        return C;
    }

    static constexpr int Width = 220;
    static constexpr int Height = 280;
    // Each model is a heap object of its own, so the raw pointers in Controls, in Parent and in
    // the members below stay valid while this vector grows.
    std::vector<std::unique_ptr<TControl>> Owned;
    std::vector<TControl*> Controls;
    TControl* Box;
    TControl* Pass;
    TControl* Lock;
    TControl* Status;
    TControl* Title;
    TControl* Source;
    TControl* Check;
    TControl* List;
    TControl* Bar;
    TControl* Pick;
};

// A form on a top-level window at a given DPI.
struct TShownForm {
    // Show is off by default, since boxes, fonts and texts can be read from windows that are not
    // on the screen.
    explicit TShownForm(int Dpi, bool Show = false)
        : Window({"Test form", TTestForm::Width, TTestForm::Height, true, true, nullptr, nullptr,
                  nullptr, Dpi}),
          View(Window.Handle(), Form.Controls, TTestForm::Width, TTestForm::Height, Dpi) {
        // Set in the body, once View exists, because the handler passes messages on to it. It
        // captures this, so the object must stay where it was built.
        Window.SetHandler(
            [this](UINT M, WPARAM W, LPARAM L) { return View.HandleMessage(M, W, L); });
        View.Relayout();
        if (Show) {
            Window.ShowCentred();
        }
    }

    // The control's box in its parent's client area.
    RECT BoxOf(const TControl& C) const {
        const HWND H = View.Handle(C);
        RECT Box{};
        // This gives screen coordinates. Mapping both corners into the parent's client area lets
        // the result be compared with Bounds, also for a control inside the group box.
        GetWindowRect(H, &Box);
        MapWindowPoints(HWND_DESKTOP, GetParent(H), reinterpret_cast<POINT*>(&Box), 2);
        return Box;
    }

    std::string TextOf(const TControl& C) const { return ui::WindowText(View.Handle(C)).Str(); }

    // The order of these three matters: members are built as declared, and View's initializer
    // needs both the handle of Window and the controls of Form.
    TTestForm Form;
    ui::TTopWindow Window;
    ui::TFormView View;
};

void ExpectBox(const RECT& Box, int Left, int Top, int Width, int Height, const std::string& Name) {
    EXPECT_EQ(Box.left, Left) << Name;
    EXPECT_EQ(Box.top, Top) << Name;
    EXPECT_EQ(Box.right - Box.left, Width) << Name;
    EXPECT_EQ(Box.bottom - Box.top, Height) << Name;
}

class Win32FormView : public ::testing::Test {
protected:
    // Runs once, before the first test makes a window: awareness has to be set by then, or Windows
    // may report scaled coordinates instead of real pixels.
    static void SetUpTestSuite() {
        ui::BecomeDpiAware();
        // The list view and progress bar classes must be registered before a window of either can
        // be created.
        INITCOMMONCONTROLSEX Init{sizeof(Init), ICC_STANDARD_CLASSES | ICC_LISTVIEW_CLASSES |
                                                    ICC_PROGRESS_CLASS | ICC_TAB_CLASSES};
        InitCommonControlsEx(&Init);
    }
    // Built anew for each test and destroyed after its body, so it outlives the forms and pictures
    // the body holds.
    ui::TComApartment Com;
};

TEST_F(Win32FormView, EveryBoxIsItsDesignScaledToTheDpi) {
    // 96 leaves the design as it is and 192 doubles it: the client area is 220 by 280, then 440 by
    // 560.
    for (const int Dpi : {96, 192}) {
        TShownForm F(Dpi);
        RECT Client{};
        GetClientRect(F.Window.Handle(), &Client);
        EXPECT_EQ(Client.right, ui::Scale(TTestForm::Width, Dpi)) << Dpi;
        EXPECT_EQ(Client.bottom, ui::Scale(TTestForm::Height, Dpi)) << Dpi;
        for (const TControl* C : F.Form.Controls) {
            if (C->AutoSize) {
                continue;
            }
            const RECT Box = F.BoxOf(*C);
            const ui::TBounds& B = C->Bounds;
            if (C->Kind == TControlKind::ckComboBox) {
                // Its window also holds the list it drops; the place and
                // width are the design's.
                EXPECT_EQ(Box.left, ui::Scale(B.Left, Dpi)) << C->Name << Dpi;
                EXPECT_EQ(Box.top, ui::Scale(B.Top, Dpi)) << C->Name << Dpi;
                EXPECT_EQ(Box.right - Box.left, ui::Scale(B.Width, Dpi)) << C->Name << Dpi;
                continue;
            }
            // For edPass at 192 the design {8, 20, 150, 25} becomes {16, 40, 300, 50}, still
            // relative to the group box.
            ExpectBox(Box, ui::Scale(B.Left, Dpi), ui::Scale(B.Top, Dpi), ui::Scale(B.Width, Dpi),
                      ui::Scale(B.Height, Dpi), C->Name + " at " + std::to_string(Dpi));
        }
        // The controls of a group box are its children, placed within it.
        EXPECT_EQ(GetParent(F.View.Handle(*F.Form.Pass)), F.View.Handle(*F.Form.Box));
        // A label sized to its text grows with the face: twice the DPI, about
        // twice the size.
        const RECT Title = F.BoxOf(*F.Form.Title);
        EXPECT_GT(Title.right - Title.left, 0);
        // A lower bound, as the line height depends on the font's metrics: at least 22 at 96 DPI
        // and 44 at 192.
        EXPECT_GE(Title.bottom - Title.top, ui::Scale(22, Dpi));
    }
}

TEST_F(Win32FormView, FontsAreSegoeUiAtNinePointsOrTheDesignedHeight) {
    for (const int Dpi : {96, 192}) {
        TShownForm F(Dpi);
        LOGFONTW Font{};
        const auto FontOf = [&](const TControl& C) {
            // WM_GETFONT returns null while a control uses the system font, so a handle here means
            // that a font was set.
            const auto Handle =
                reinterpret_cast<HFONT>(SendMessageW(F.View.Handle(C), WM_GETFONT, 0, 0));
            EXPECT_NE(Handle, nullptr) << C.Name;
            GetObjectW(Handle, sizeof(Font), &Font);
            return Font;
        };
        LOGFONTW Window = FontOf(*F.Form.Source);
        EXPECT_STREQ(Window.lfFaceName, L"Segoe UI");
        // Nine points are -12 at 96 DPI and -24 at 192. The minus sign asks for the character
        // height, without the internal leading.
        EXPECT_EQ(Window.lfHeight, -MulDiv(9, Dpi, 72)) << Dpi;
        EXPECT_EQ(Window.lfWeight, FW_NORMAL);
        LOGFONTW Title = FontOf(*F.Form.Title);
        // FontHeight is in design pixels, not points, so it goes through Scale: -22, then -44.
        EXPECT_EQ(Title.lfHeight, -ui::Scale(22, Dpi)) << Dpi;
        EXPECT_EQ(Title.lfWeight, FW_BOLD);
    }
}

TEST_F(Win32FormView, CaptionsHintsAndMasksComeFromTheModel) {
    TShownForm F(96);
    EXPECT_EQ(F.TextOf(*F.Form.Box), "Box");
    EXPECT_EQ(F.TextOf(*F.Form.Lock), "Lock");
    EXPECT_EQ(F.TextOf(*F.Form.Status), "Status");
    EXPECT_EQ(F.TextOf(*F.Form.Check), "Tick");
    EXPECT_EQ(SendMessageW(F.View.Handle(*F.Form.Pass), EM_GETPASSWORDCHAR, 0, 0), L'*');
    wchar_t Cue[64] = {};
    ASSERT_TRUE(SendMessageW(F.View.Handle(*F.Form.Pass), EM_GETCUEBANNER,
                             reinterpret_cast<WPARAM>(Cue), 64));
    EXPECT_STREQ(Cue, L"First passphrase");
    EXPECT_EQ(ComboBox_GetCount(F.View.Handle(*F.Form.Pick)), 2);
    EXPECT_EQ(ComboBox_GetCurSel(F.View.Handle(*F.Form.Pick)), 0);
    EXPECT_EQ(Header_GetItemCount(ListView_GetHeader(F.View.Handle(*F.Form.List))), 2);
    // The width equals the designed 60 because this form is at 96 DPI.
    EXPECT_EQ(ListView_GetColumnWidth(F.View.Handle(*F.Form.List), 1), 60);

    // A changed model shows after Sync, and only what changed is set.
    F.Form.Status->Text = "Done";
    F.Form.Lock->Enabled = false;
    F.Form.Check->Visible = false;
    F.Form.Pass->PasswordChar = 0;
    F.Form.Pick->ItemIndex = 1;
    // Five models have changed by now, and this one call must carry all the changes to their
    // windows.
    F.View.Sync();
    EXPECT_EQ(F.TextOf(*F.Form.Status), "Done");
    EXPECT_FALSE(IsWindowEnabled(F.View.Handle(*F.Form.Lock)));
    // Reads the style bit because IsWindowVisible also asks about the parents, and this form is
    // not shown: it would say false even for a visible control.
    EXPECT_EQ(GetWindowLongW(F.View.Handle(*F.Form.Check), GWL_STYLE) & WS_VISIBLE, 0);
    EXPECT_EQ(SendMessageW(F.View.Handle(*F.Form.Pass), EM_GETPASSWORDCHAR, 0, 0), 0);
    EXPECT_EQ(ComboBox_GetCurSel(F.View.Handle(*F.Form.Pick)), 1);
}

TEST_F(Win32FormView, TabWalksEachParentInItsTabOrder) {
    TShownForm F(96, true);
    const HWND Top = F.Window.Handle();
    std::vector<std::string> Walk;
    HWND At = GetNextDlgTabItem(Top, nullptr, FALSE);
    // GetNextDlgTabItem starts over after the last control, so the count ends the walk, not a null
    // handle. Six is the number of tab stops on the form.
    for (int I = 0; I < 6 && At != nullptr; ++I) {
        const TControl* C = F.View.ControlOf(At);
        Walk.push_back(C != nullptr ? C->Name : "?");
        At = GetNextDlgTabItem(Top, At, FALSE);
    }
    // The group box is no stop itself: at its place, 1, the walk goes through edPass and btnLock
    // before it reaches chk at 2.
    const std::vector<std::string> Expected = {"edSource", "edPass", "btnLock", "chk", "lv", "cb"};
    EXPECT_EQ(Walk, Expected);
}

TEST_F(Win32FormView, AnchoredControlsFollowTheGrowingWindow) {
    TShownForm F(96, true);
    // 100 wider and 50 higher. The group box passes its extra width on: edPass stretches from 150
    // to 250, and btnLock moves from 160 to 260. The list, anchored on four sides, also grows from
    // 60 to 110 in height.
    F.Window.SetClientSize(TTestForm::Width + 100, TTestForm::Height + 50);
    ExpectBox(F.BoxOf(*F.Form.Box), 10, 10, 300, 100, "gb");
    ExpectBox(F.BoxOf(*F.Form.Pass), 8, 20, 250, 25, "edPass");
    ExpectBox(F.BoxOf(*F.Form.Lock), 260, 20, 34, 27, "btnLock");
    ExpectBox(F.BoxOf(*F.Form.List), 10, 170, 300, 110, "lv");
    ExpectBox(F.BoxOf(*F.Form.Bar), 10, 285, 300, 12, "pb");
    ExpectBox(F.BoxOf(*F.Form.Source), 10, 140, 100, 25, "edSource");
}

TEST_F(Win32FormView, WhatTheUserDoesGoesToTheModelOrItsHandler) {
    TShownForm F(96, true);
    // Typing into an edit without a handler lands in its model.
    SetWindowTextW(F.View.Handle(*F.Form.Source), L"C:\\data \u00e9");
    // The model holds UTF-8, so the single UTF-16 unit 00e9 arrives as the two bytes c3 a9.
    EXPECT_EQ(F.Form.Source->Text, "C:\\data \xc3\xa9");
    // An edit with a handler leaves the model to it.
    std::string Typed;
    F.View.OnChange(*F.Form.Pass, [&](std::string_view Text) { Typed = Text; });
    SetWindowTextW(F.View.Handle(*F.Form.Pass), L"secret");
    EXPECT_EQ(Typed, "secret");
    EXPECT_TRUE(F.Form.Pass->Text.empty());
    // Sync puts the model's text back without calling the handler again.
    Typed.clear();
    F.Form.Pass->Text = "other";
    F.View.Sync();
    EXPECT_EQ(F.TextOf(*F.Form.Pass), "other");
    EXPECT_TRUE(Typed.empty());
    // And so does the next Sync after typing the handler did not take.
    SetWindowTextW(F.View.Handle(*F.Form.Pass), L"typed");
    EXPECT_EQ(Typed, "typed");
    // The model still says "other", as at the last Sync. Comparing it with the text last set would
    // show no change, so the text now in the window has to count.
    F.View.Sync();
    EXPECT_EQ(F.TextOf(*F.Form.Pass), "other");

    int Clicks = 0;
    F.View.OnClick(*F.Form.Lock, [&] { ++Clicks; });
    // The button reports the click to its parent, which is the group box and not the form, so the
    // view has to receive it from there too.
    SendMessageW(F.View.Handle(*F.Form.Lock), BM_CLICK, 0, 0);
    EXPECT_EQ(Clicks, 1);
    bool Ticked = false;
    // The handler reads the model, so the new state must be stored in Checked before the handler
    // is called.
    F.View.OnClick(*F.Form.Check, [&] { Ticked = F.Form.Check->Checked; });
    SendMessageW(F.View.Handle(*F.Form.Check), BM_CLICK, 0, 0);
    EXPECT_TRUE(Ticked);
    // A state Sync sets is not a click.
    F.Form.Check->Checked = false;
    // A handler called from here would find Checked false and clear Ticked, so Ticked staying true
    // shows that it was not called.
    F.View.Sync();
    EXPECT_EQ(Button_GetCheck(F.View.Handle(*F.Form.Check)), BST_UNCHECKED);
    EXPECT_TRUE(Ticked);
}

TEST_F(Win32FormView, TheListAsksForTheRowsItShowsAndTheBarShowsTheModelsPosition) {
    TShownForm F(96, true);
    int Asked = 0;
    F.View.SetRowTexts(*F.Form.List, [&](int64_t Index, std::string& Caption, std::string& Size) {
        ++Asked;
        Caption = "file" + std::to_string(Index);
        Size = std::to_string(Index * 10) + " bytes";
    });
    // The list is given a count and no rows: the texts of a row come from the callback above when
    // the control needs them.
    F.Form.List->RowCount = 100000;
    F.View.Sync();
    const HWND List = F.View.Handle(*F.Form.List);
    EXPECT_EQ(ListView_GetItemCount(List), 100000);
    wchar_t Text[64] = {};
    // Row 4321 lies far outside the visible part. Column 1 is the Size text, 4321 * 10.
    ListView_GetItemText(List, 4321, 1, Text, 64);
    EXPECT_STREQ(Text, L"43210 bytes");
    ListView_GetItemText(List, 99999, 0, Text, 64);
    EXPECT_STREQ(Text, L"file99999");
    // Only rows asked for are built, never all of them.
    EXPECT_LT(Asked, 1000);

    const HWND Bar = F.View.Handle(*F.Form.Bar);
    F.Form.Bar->Position = 40;
    F.View.Sync();
    EXPECT_EQ(SendMessageW(Bar, PBM_GETPOS, 0, 0), 40);
    // A progress bar clamps its position to its range, so reading 100 back shows that the range
    // reaches that far.
    F.Form.Bar->Position = 100;
    F.View.Sync();
    EXPECT_EQ(SendMessageW(Bar, PBM_GETPOS, 0, 0), 100);
}

TEST_F(Win32FormView, PngsDecodeToTheAskedSizeWithTheirAlpha) {
    // Binary mode keeps Windows from translating line ends, which would damage the PNG data.
    std::ifstream File(QVEL_ASSETS "/check.png", std::ios::binary);
    ASSERT_TRUE(File) << QVEL_ASSETS;
    const std::vector<uint8_t> Png{std::istreambuf_iterator<char>(File), {}};
    const ui::TPictureRef Picture = ui::PictureFromPng(Png, 48, 36);
    const auto* Win = dynamic_cast<const ui::TWinPicture*>(Picture.get());
    ASSERT_NE(Win, nullptr);
    BITMAP Info{};
    // bmBits is filled in for a DIB section and null for a device-dependent bitmap, so the pixel
    // read below relies on the picture being the former. At 32 bits a pixel takes four bytes, the
    // last being alpha.
    GetObjectW(Win->Bitmap(), sizeof(Info), &Info);
    EXPECT_EQ(Info.bmWidth, 48);
    EXPECT_EQ(Info.bmHeight, 36);
    EXPECT_EQ(Info.bmBitsPixel, 32);
    // The corner of the check mark is transparent.
    EXPECT_EQ(static_cast<const uint8_t*>(Info.bmBits)[3], 0);
    EXPECT_THROW(ui::PictureFromPng({1, 2, 3}, 10, 10), std::runtime_error);
}

TEST_F(Win32FormView, FileFiltersSplitIntoNamesAndPatterns) {
    // The four parts between the bars pair up into two entries, and the pattern in brackets stays
    // part of the name.
    const std::vector<ui::TFilterEntry> Entries =
        ui::ParseFileFilter("Keyfiles (*.qkey)|*.qkey|All files (*.*)|*.*");
    ASSERT_EQ(Entries.size(), 2U);
    EXPECT_EQ(Entries[0].Name, L"Keyfiles (*.qkey)");
    EXPECT_EQ(Entries[0].Patterns, L"*.qkey");
    EXPECT_EQ(Entries[1].Patterns, L"*.*");
    EXPECT_TRUE(ui::ParseFileFilter("").empty());
}

} // namespace
