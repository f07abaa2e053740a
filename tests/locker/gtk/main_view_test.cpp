// The locker's real window under a display (xvfb-run): its designed size, no
// control overlapping or clipping another, the anchors when it grows, the tab
// order, the virtual list and the busy state. It also writes the screenshots
// of the README into QVEL_SHOT_DIR when that is set.
#include "locker/gtk/main_view.h"
#include "sfx/vel_sfx.h"
#include "tests/support/bar_watch.h"
#include "tests/support/gtk_dialog.h"
#include "tests/support/gtk_settle.h"
#include "tests/support/noise.h"
#include "tests/support/temp_dir.h"
#include "tests/support/worker_threads.h"
#include "tests/support/xdnd_source.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gdk/gdkx.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <set>
#include <thread>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using locker::TControl;
using locker::TControlKind;
using qvel_test::EventsUntil;
using qvel_test::OnDialog;
using qvel_test::Settle;

// The key derivation's count of these tests: a sixth of the program's.
constexpr int32_t Iterations = 100000;

struct TRect {
    int X = 0;
    int Y = 0;
    int W = 0;
    int H = 0;
    bool Intersects(const TRect& O) const {
        return X < O.X + O.W && O.X < X + W && Y < O.Y + O.H && O.Y < Y + H;
    }
    bool Contains(const TRect& O) const {
        return O.X >= X && O.Y >= Y && O.X + O.W <= X + W && O.Y + O.H <= Y + H;
    }
};

class TGtkEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }
};
const auto* const GtkEnvironment = ::testing::AddGlobalTestEnvironment(new TGtkEnvironment);

// Every widget below Root, Root included.
std::vector<GtkWidget*> Descendants(GtkWidget* Root) {
    std::vector<GtkWidget*> Out{Root};
    for (size_t I = 0; I < Out.size(); ++I) {
        if (GTK_IS_CONTAINER(Out[I])) {
            gtk_container_forall(
                GTK_CONTAINER(Out[I]),
                [](GtkWidget* W, gpointer List) {
                    static_cast<std::vector<GtkWidget*>*>(List)->push_back(W);
                },
                &Out);
        }
    }
    return Out;
}

template <class T>
std::vector<T*> Find(GtkWidget* Root, GType Type) {
    std::vector<T*> Out;
    for (GtkWidget* W : Descendants(Root)) {
        if (G_TYPE_CHECK_INSTANCE_TYPE(W, Type)) {
            Out.push_back(reinterpret_cast<T*>(W));
        }
    }
    return Out;
}

std::string LabelsOf(GtkWidget* Root) {
    std::string Out;
    for (GtkLabel* L : Find<GtkLabel>(Root, GTK_TYPE_LABEL)) {
        Out += gtk_label_get_text(L);
        Out += "|";
    }
    return Out;
}

class MainViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        View = std::make_unique<locker::TMainView>(Iterations);
        gtk_widget_show(GTK_WIDGET(View->Window()));
        Settle();
    }
    void TearDown() override {
        View.reset();
        Settle();
    }

    void ReadyALock(const qvel_test::TTempDir& Dir, size_t Size);
    void TakeProposedName();

    // Where the control stands within the window's client area.
    TRect RectOf(const TControl& C) const {
        GtkWidget* W = View->View().Outer(C);
        TRect R;
        gtk_widget_translate_coordinates(W, View->View().Root(), 0, 0, &R.X, &R.Y);
        R.W = gtk_widget_get_allocated_width(W);
        R.H = gtk_widget_get_allocated_height(W);
        return R;
    }

    // The part of a label its text covers; the whole box for other controls.
    TRect InkOf(const TControl& C) const {
        TRect R = RectOf(C);
        if (C.Kind == TControlKind::ckLabel) {
            const int Text = std::min(R.W, NaturalTextWidth(C));
            if (C.Alignment == locker::TAlignment::taRightJustify) {
                R.X += R.W - Text;
            }
            R.W = Text;
        }
        return R;
    }

    // The width of a label's text as laid out now.
    int NaturalTextWidth(const TControl& C) const {
        PangoLayout* Layout = gtk_label_get_layout(GTK_LABEL(View->View().Inner(C)));
        PangoRectangle Ink{};
        PangoRectangle Logical{};
        pango_layout_get_pixel_extents(Layout, &Ink, &Logical);
        return Logical.width;
    }

    std::map<std::string, TRect> AllRects() const {
        std::map<std::string, TRect> Out;
        for (const TControl* C : View->Form().Controls()) {
            Out[C->Name] = RectOf(*C);
        }
        return Out;
    }

    TRect ClientRect() const {
        GtkWidget* Root = View->View().Root();
        return {0, 0, gtk_widget_get_allocated_width(Root), gtk_widget_get_allocated_height(Root)};
    }

    void ResizeTo(int W, int H) {
        gtk_window_resize(View->Window(), W, H);
        for (int I = 0; I < 100 && (ClientRect().W != W || ClientRect().H != H); ++I) {
            Settle();
        }
    }

    // No two controls of one box share a pixel, every control lies inside its
    // box, and no caption or text needs more room than its control was given.
    void ExpectCleanLayout() {
        const auto& Controls = View->Form().Controls();
        for (const TControl* C : Controls) {
            if (!C->Visible) {
                continue;
            }
            const TRect R = RectOf(*C);
            const TRect Box = C->Parent != nullptr ? RectOf(*C->Parent) : ClientRect();
            EXPECT_TRUE(Box.Contains(R)) << C->Name << " leaves its box";
            for (const TControl* O : Controls) {
                if (O != C && O->Visible && O->Parent == C->Parent && O->Name < C->Name) {
                    EXPECT_FALSE(InkOf(*C).Intersects(InkOf(*O)))
                        << C->Name << " overlaps " << O->Name;
                }
            }
            GtkWidget* Outer = View->View().Outer(*C);
            gtk_widget_set_size_request(Outer, -1, -1);
            int MinW = 0;
            int NatW = 0;
            int MinH = 0;
            gtk_widget_get_preferred_width(Outer, &MinW, &NatW);
            gtk_widget_get_preferred_height_for_width(Outer, R.W, &MinH, nullptr);
            if (!C->AutoSize) {
                gtk_widget_set_size_request(Outer, C->Bounds.Width, C->Bounds.Height);
            }
            const bool HasText =
                C->Kind == TControlKind::ckLabel || C->Kind == TControlKind::ckButton ||
                C->Kind == TControlKind::ckCheckBox || C->Kind == TControlKind::ckComboBox;
            EXPECT_LE(HasText ? NatW : MinW, R.W) << C->Name << " is clipped across";
            EXPECT_LE(MinH, R.H) << C->Name << " is clipped downwards";
        }
    }

    void Shot(const std::string& Name) {
        const char* Dir = std::getenv("QVEL_SHOT_DIR");
        if (Dir == nullptr || *Dir == 0) {
            return;
        }
        gtk_widget_queue_draw(GTK_WIDGET(View->Window()));
        Settle();
        GdkWindow* Win = gtk_widget_get_window(GTK_WIDGET(View->Window()));
        GdkPixbuf* Pixbuf = gdk_pixbuf_get_from_window(Win, 0, 0, gdk_window_get_width(Win),
                                                       gdk_window_get_height(Win));
        ASSERT_NE(Pixbuf, nullptr);
        fs::create_directories(Dir);
        const std::string Path = std::string(Dir) + "/" + Name;
        GError* Error = nullptr;
        const gboolean Saved = gdk_pixbuf_save(Pixbuf, Path.c_str(), "png", &Error, nullptr);
        g_object_unref(Pixbuf);
        EXPECT_TRUE(Saved) << (Error != nullptr ? Error->message : Path);
        g_clear_error(&Error);
    }

    std::unique_ptr<locker::TMainView> View;
};

TEST_F(MainViewTest, OpensAtItsDesignedSizeAndNeverShrinksBelowIt) {
    EXPECT_STREQ(gtk_window_get_title(View->Window()), "Quorvel 1.0 - two-person file lock");
    const TRect Client = ClientRect();
    EXPECT_EQ(Client.W, 560);
    EXPECT_EQ(Client.H, 454);
    gtk_window_resize(View->Window(), 300, 200);
    Settle();
    EXPECT_GE(ClientRect().W, 560);
    EXPECT_GE(ClientRect().H, 454);
    // Every control shown stands where the layout puts it.
    for (const TControl* C : View->Form().Controls()) {
        if (!C->Visible) {
            continue;
        }
        const TRect R = RectOf(*C);
        int X = C->Bounds.Left;
        int Y = C->Bounds.Top;
        for (const TControl* P = C->Parent; P != nullptr; P = P->Parent) {
            X += P->Bounds.Left;
            Y += P->Bounds.Top;
        }
        EXPECT_EQ(R.X, X) << C->Name;
        EXPECT_EQ(R.Y, Y) << C->Name;
        if (!C->AutoSize) {
            EXPECT_EQ(R.W, C->Bounds.Width) << C->Name;
            EXPECT_EQ(R.H, C->Bounds.Height) << C->Name;
        }
    }
}

TEST_F(MainViewTest, NoControlOverlapsOrClipsAnother) {
    ExpectCleanLayout();
    Shot("locker-initial.png");
}

TEST_F(MainViewTest, LoadedSourceStaysClean) {
    qvel_test::TTempDir Dir;
    const std::string Photos = Dir / "Holiday photos";
    fs::create_directories(Photos + "/2024 Lisbon");
    fs::create_directories(Photos + "/2025 Porto");
    const std::pair<const char*, size_t> Files[] = {
        {"2024 Lisbon/IMG_0412.jpg", 2483117}, {"2024 Lisbon/IMG_0413.jpg", 2310044},
        {"2024 Lisbon/tram.mov", 48721903},    {"2025 Porto/IMG_1030.jpg", 3012556},
        {"2025 Porto/notes.txt", 1536},        {"itinerary.pdf", 183220},
    };
    for (const auto& [Name, Size] : Files) {
        std::ofstream(Photos + "/" + Name, std::ios::binary) << std::string(Size, 'x');
    }
    View->Form().LoadSourceForShot(Photos);
    View->ProcessMessages();
    Settle();
    EXPECT_EQ(View->Form().lblInfo.Text, "6 file(s), 54.1 MB in total.");
    GtkTreeModel* Model =
        gtk_tree_view_get_model(GTK_TREE_VIEW(View->View().Inner(View->Form().lvFiles)));
    ASSERT_NE(Model, nullptr);
    EXPECT_EQ(gtk_tree_model_iter_n_children(Model, nullptr), 9);
    ExpectCleanLayout();
    // The relative path of a folder source would be the temporary folder's:
    // the shot shows a user's home instead.
    View->Form().edSource.Text = "/home/alex/Holiday photos";
    View->ProcessMessages();
    Shot("locker-source.png");
}

TEST_F(MainViewTest, GrowingStretchesTheListAndEditsAndMovesAnchoredControls) {
    const auto Before = AllRects();
    ResizeTo(760, 604);
    ASSERT_EQ(ClientRect().W, 760);
    ASSERT_EQ(ClientRect().H, 604);
    const auto After = AllRects();
    struct TMove {
        const char* Name;
        int Dx, Dy, Dw, Dh;
    };
    const TMove Moves[] = {
        {"lvFiles", 0, 0, 200, 150}, {"edPass1", 0, 0, 200, 0},      {"edPass2", 0, 0, 200, 0},
        {"edSource", 0, 0, 200, 0},  {"gbPass", 0, 0, 200, 0},       {"btnLock1", 200, 0, 0, 0},
        {"imgLock2", 200, 0, 0, 0},  {"btnFile", 200, 0, 0, 0},      {"btnBrowse", 200, 0, 0, 0},
        {"imgHero", 200, 0, 0, 0},   {"pbMain", 0, 150, 200, 0},     {"lblInfo", 0, 150, 200, 0},
        {"gbEnc", 0, 150, 0, 0},     {"cbAlgorithm", 0, 150, 0, 0},  {"gbSfx", 200, 150, 0, 0},
        {"btnIcon", 200, 150, 0, 0}, {"btnEncrypt", 0, 150, 200, 0}, {"lblTitle", 0, 0, 0, 0},
        {"chkIni", 0, 0, 0, 0},      {"imgState1", 0, 0, 0, 0},
    };
    for (const TMove& M : Moves) {
        const TRect& B = Before.at(M.Name);
        const TRect& A = After.at(M.Name);
        EXPECT_EQ(A.X - B.X, M.Dx) << M.Name;
        EXPECT_EQ(A.Y - B.Y, M.Dy) << M.Name;
        EXPECT_EQ(A.W - B.W, M.Dw) << M.Name;
        EXPECT_EQ(A.H - B.H, M.Dh) << M.Name;
    }
    ExpectCleanLayout();
}

TEST_F(MainViewTest, TabFollowsTheDesignedOrder) {
    locker::TfrmMain& F = View->Form();
    gtk_widget_grab_focus(View->View().Inner(F.edPass1));
    // The icon takes the focus too, so that it can be reset from the keyboard.
    // The autorun box is for Windows programs: closed while Linux is chosen.
    const TControl* Expected[] = {&F.btnLock1,   &F.edPass2,   &F.btnLock2, &F.edSource,
                                  &F.btnFile,    &F.btnBrowse, &F.lvFiles,  &F.cbAlgorithm,
                                  &F.chkKeyFile, &F.edExeName, &F.cbTarget, &F.imgIcon,
                                  &F.btnIcon,    &F.btnEncrypt};
    for (const TControl* Next : Expected) {
        g_signal_emit_by_name(View->Window(), "move-focus", GTK_DIR_TAB_FORWARD);
        ui::ProcessPendingEvents();
        GtkWidget* Focus = gtk_window_get_focus(View->Window());
        GtkWidget* Want = View->View().Inner(*Next);
        // A combo box takes the focus on the button inside it, a picture on
        // the box around it.
        EXPECT_TRUE(Focus == Want || Focus == View->View().Outer(*Next) ||
                    (Focus != nullptr && gtk_widget_is_ancestor(Focus, Want)))
            << "expected " << Next->Name;
    }
}

TEST_F(MainViewTest, ListBuildsOnlyTheRowsItShows) {
    qvel_test::TTempDir Dir;
    const std::string Many = Dir / "many";
    fs::create_directory(Many);
    for (int I = 0; I < 5000; ++I) {
        std::ofstream(Many + "/file" + std::to_string(I) + ".txt") << I;
    }
    View->Form().LoadSourceForShot(Many);
    View->ProcessMessages();
    Settle();
    GtkTreeModel* Model =
        gtk_tree_view_get_model(GTK_TREE_VIEW(View->View().Inner(View->Form().lvFiles)));
    ASSERT_NE(Model, nullptr);
    EXPECT_EQ(gtk_tree_model_iter_n_children(Model, nullptr), 5001);
    EXPECT_GT(View->RowsBuilt(), 0u);
    EXPECT_LT(View->RowsBuilt(), 100u);
}

TEST_F(MainViewTest, BusyWindowTakesNoInputAndShowsTheWaitCursor) {
    locker::TfrmMain& F = View->Form();
    F.SetBusy(true);
    Settle();
    // What takes input is insensitive; what shows the run is not greyed.
    for (const TControl* C : F.Controls()) {
        const bool Input = C->Kind == TControlKind::ckEdit || C->Kind == TControlKind::ckButton ||
                           C->Kind == TControlKind::ckCheckBox ||
                           C->Kind == TControlKind::ckComboBox ||
                           C->Kind == TControlKind::ckListView;
        EXPECT_EQ(gtk_widget_is_sensitive(View->View().Inner(*C)) != FALSE, !Input) << C->Name;
    }
    GdkCursor* Cursor = gdk_window_get_cursor(gtk_widget_get_window(GTK_WIDGET(View->Window())));
    EXPECT_NE(Cursor, nullptr);
    // A double-click on the icon does nothing while busy.
    F.IconResetClick(F.imgIcon);
    const locker::TPictureRef Icon = F.imgIcon.Picture;
    GdkEvent* Click = gdk_event_new(GDK_2BUTTON_PRESS);
    Click->button.button = GDK_BUTTON_PRIMARY;
    gboolean Taken = FALSE;
    g_signal_emit_by_name(View->View().Outer(F.imgIcon), "button-press-event", Click, &Taken);
    gdk_event_free(Click);
    EXPECT_EQ(F.imgIcon.Picture, Icon);

    // Closing asks whether to stop; No goes on, and the window stays.
    std::string Asked;
    OnDialog("Quorvel", [&](GtkWindow* D) {
        Asked = qvel_test::DialogText(D);
        GtkWidget* Default = gtk_dialog_get_widget_for_response(GTK_DIALOG(D), GTK_RESPONSE_NO);
        EXPECT_EQ(gtk_window_get_default_widget(D), Default) << "No is the default";
        EXPECT_EQ(gtk_window_get_focus(D), Default) << "No is the default";
        // The keys reach No once the dialog is the active window; with no
        // window manager the server's focus comes a moment after the map.
        ASSERT_TRUE(EventsUntil([D] { return gtk_window_is_active(D) != FALSE; }))
            << "the question never became the active window";
        EXPECT_TRUE(gtk_widget_has_focus(Default)) << "No has the keyboard focus";
        qvel_test::PressButton(D, "_No");
    });
    GdkEvent* Close = gdk_event_new(GDK_DELETE);
    gboolean Refused = FALSE;
    g_signal_emit_by_name(View->Window(), "delete-event", Close, &Refused);
    gdk_event_free(Close);
    EXPECT_TRUE(Refused) << "closing mid-run is refused";
    EXPECT_EQ(Asked, "Stop locking?");
    F.SetBusy(false);
    Settle();
    EXPECT_TRUE(gtk_widget_is_sensitive(View->View().Inner(F.btnEncrypt)));
    EXPECT_EQ(gdk_window_get_cursor(gtk_widget_get_window(GTK_WIDGET(View->Window()))), nullptr);
    EXPECT_TRUE(F.CloseQuery()) << "nothing runs: the window closes";
}

TEST_F(MainViewTest, IconResetsFromTheKeyboard) {
    locker::TfrmMain& F = View->Form();
    F.imgIcon.Picture = nullptr;
    F.lblIconName.Text = "chosen.ico";
    View->View().Sync();
    GtkWidget* Box = View->View().Outer(F.imgIcon);
    gtk_widget_grab_focus(Box);
    EXPECT_TRUE(gtk_widget_has_focus(Box));
    GdkEvent* Key = gdk_event_new(GDK_KEY_PRESS);
    Key->key.keyval = GDK_KEY_Return;
    gboolean Taken = FALSE;
    g_signal_emit_by_name(Box, "key-press-event", Key, &Taken);
    gdk_event_free(Key);
    EXPECT_TRUE(Taken);
    EXPECT_NE(F.imgIcon.Picture, nullptr);
    EXPECT_EQ(F.lblIconName.Text, "Default Icon");
}

TEST_F(MainViewTest, MessagesShowTheirKindAndOneOkButton) {
    const std::pair<locker::TMsgKind, const char*> Kinds[] = {
        {locker::TMsgKind::mkWarning, "Warning"},
        {locker::TMsgKind::mkError, "Error"},
        {locker::TMsgKind::mkInformation, "Information"},
    };
    const GtkMessageType Types[] = {GTK_MESSAGE_WARNING, GTK_MESSAGE_ERROR, GTK_MESSAGE_INFO};
    for (size_t I = 0; I < 3; ++I) {
        bool Seen = false;
        OnDialog(Kinds[I].second, [&](GtkWindow* D) {
            Seen = true;
            GtkMessageType Type{};
            gchar* Text = nullptr;
            g_object_get(D, "message-type", &Type, "text", &Text, nullptr);
            EXPECT_EQ(Type, Types[I]);
            EXPECT_STREQ(Text, "Locked program saved to:\n/tmp/x.exe");
            g_free(Text);
            EXPECT_EQ(gtk_window_get_transient_for(D), View->Window());
            EXPECT_TRUE(gtk_window_get_modal(D));
            // The kind's icon, from the icon theme.
            const char* Icons[] = {"dialog-warning", "dialog-error", "dialog-information"};
            bool IconShown = false;
            for (GtkImage* Image : Find<GtkImage>(GTK_WIDGET(D), GTK_TYPE_IMAGE)) {
                const gchar* Name = nullptr;
                gtk_image_get_icon_name(Image, &Name, nullptr);
                IconShown =
                    IconShown || (Name != nullptr && std::string(Name) == Icons[I] &&
                                  gtk_widget_get_mapped(GTK_WIDGET(Image)) &&
                                  gtk_icon_theme_has_icon(gtk_icon_theme_get_default(), Name));
            }
            EXPECT_TRUE(IconShown) << Icons[I];
            const auto Buttons = Find<GtkButton>(GTK_WIDGET(D), GTK_TYPE_BUTTON);
            ASSERT_EQ(Buttons.size(), 1u);
            EXPECT_STREQ(gtk_button_get_label(Buttons[0]), "OK");
            gtk_button_clicked(Buttons[0]);
        });
        View->ShowMessage("Locked program saved to:\n/tmp/x.exe", Kinds[I].first);
        EXPECT_TRUE(Seen) << Kinds[I].second;
    }
}

TEST_F(MainViewTest, ReEnterDialogSubmitsOnEnterAndCancelsOnEscape) {
    locker::TfrmMain& F = View->Form();
    GtkWidget* Button = View->View().Inner(F.btnLock1);
    gtk_entry_set_text(GTK_ENTRY(View->View().Inner(F.edPass1)), "correct horse");
    ASSERT_EQ(F.edPass1.Text, "correct horse") << "typing reaches the window's model";

    // Escape closes the dialog as a cancel: nothing changes, nothing is said.
    OnDialog("Re-enter first passphrase", [](GtkWindow* D) {
        auto Entries = Find<GtkEntry>(GTK_WIDGET(D), GTK_TYPE_ENTRY);
        ASSERT_EQ(Entries.size(), 1u);
        gtk_entry_set_text(Entries[0], "correct horse");
        gtk_bindings_activate(G_OBJECT(D), GDK_KEY_Escape, GdkModifierType{});
    });
    gtk_button_clicked(GTK_BUTTON(Button));
    EXPECT_FALSE(F.Locked(1));

    // Enter in the edit presses Submit.
    std::string Labels;
    bool Masked = false;
    OnDialog("Re-enter first passphrase", [&](GtkWindow* D) {
        Labels = LabelsOf(GTK_WIDGET(D));
        auto Entries = Find<GtkEntry>(GTK_WIDGET(D), GTK_TYPE_ENTRY);
        ASSERT_EQ(Entries.size(), 1u);
        Masked = !gtk_entry_get_visibility(Entries[0]);
        gtk_entry_set_text(Entries[0], "correct horse");
        g_signal_emit_by_name(Entries[0], "activate");
    });
    gtk_button_clicked(GTK_BUTTON(Button));
    EXPECT_NE(Labels.find("Re-enter the first passphrase to validate it."), std::string::npos);
    EXPECT_NE(Labels.find("Submit"), std::string::npos);
    EXPECT_NE(Labels.find("Cancel"), std::string::npos);
    EXPECT_TRUE(Masked);
    EXPECT_TRUE(F.Locked(1));
    EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(Button)), "Unlock 1");
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(View->View().Inner(F.lblState1))), "Validated");
    EXPECT_FALSE(gtk_widget_is_sensitive(View->View().Inner(F.edPass1)));

    // A different text is refused with the warning dialog.
    gtk_button_clicked(GTK_BUTTON(Button)); // unlock
    std::string Warning;
    OnDialog("Re-enter first passphrase", [](GtkWindow* D) {
        auto Entries = Find<GtkEntry>(GTK_WIDGET(D), GTK_TYPE_ENTRY);
        ASSERT_EQ(Entries.size(), 1u);
        gtk_entry_set_text(Entries[0], "correct hörse");
        auto Buttons = Find<GtkButton>(GTK_WIDGET(D), GTK_TYPE_BUTTON);
        for (GtkButton* B : Buttons) {
            if (std::string(gtk_button_get_label(B)) == "Submit") {
                gtk_button_clicked(B);
            }
        }
    });
    OnDialog("Warning", [&](GtkWindow* D) {
        Warning = qvel_test::DialogText(D);
        gtk_dialog_response(GTK_DIALOG(D), GTK_RESPONSE_OK);
    });
    gtk_button_clicked(GTK_BUTTON(Button));
    EXPECT_EQ(Warning, "That did not match what is in the first passphrase box.");
    EXPECT_FALSE(F.Locked(1));
}

TEST_F(MainViewTest, LeavingTheSourceEditOrEnterInItLoadsWhatWasTyped) {
    qvel_test::TTempDir Dir;
    const std::string Typed = Dir / "typed";
    fs::create_directory(Typed);
    std::ofstream(Typed + "/a.txt") << "a";
    locker::TfrmMain& F = View->Form();
    gtk_window_present(View->Window());
    for (int I = 0; I < 100 && !gtk_window_is_active(View->Window()); ++I) {
        Settle();
    }
    ASSERT_TRUE(gtk_window_is_active(View->Window()));
    GtkWidget* Edit = View->View().Inner(F.edSource);
    gtk_widget_grab_focus(Edit);
    gtk_entry_set_text(GTK_ENTRY(Edit), (Typed + "/").c_str());
    gtk_widget_grab_focus(View->View().Inner(F.btnFile));
    Settle();
    EXPECT_EQ(F.SourcePath(), Typed);
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(View->View().Inner(F.lblInfo))),
                 "1 file(s), 1 bytes in total.");
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(View->View().Inner(F.edExeName))), "typed-locked");

    // Enter in the edit loads it too, the focus staying there.
    const std::string Other = Dir / "other";
    fs::create_directory(Other);
    std::ofstream(Other + "/b.txt") << "bb";
    gtk_widget_grab_focus(Edit);
    gtk_entry_set_text(GTK_ENTRY(Edit), Other.c_str());
    g_signal_emit_by_name(Edit, "activate");
    Settle();
    EXPECT_EQ(F.SourcePath(), Other);
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(View->View().Inner(F.lblInfo))),
                 "1 file(s), 2 bytes in total.");
    EXPECT_TRUE(gtk_widget_has_focus(Edit));
}

// What a drop on the window hands over, and what the launcher's arguments do.
TEST_F(MainViewTest, DroppedFilesMakeTheFirstOneTheSource) {
    qvel_test::TTempDir Dir;
    const std::string First = Dir / "first";
    fs::create_directory(First);
    std::ofstream(First + "/a.txt") << "a";
    std::ofstream(Dir / "second.txt") << "second";
    locker::TfrmMain& F = View->Form();

    View->DropFiles({First + "/", Dir / "second.txt"});
    Settle();
    EXPECT_EQ(F.SourcePath(), First);
    EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(View->View().Inner(F.edSource))), First.c_str());
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(View->View().Inner(F.lblInfo))),
                 "1 file(s), 1 bytes in total.");

    View->DropFiles({});
    EXPECT_EQ(F.SourcePath(), First) << "nothing dropped changes nothing";
    // Only the window takes drops: one on a text box falls through to it,
    // and no box takes the dropped text.
    EXPECT_NE(gtk_drag_dest_get_target_list(GTK_WIDGET(View->Window())), nullptr);
    for (const TControl* C : F.Controls()) {
        if (C->Kind == TControlKind::ckEdit) {
            EXPECT_EQ(gtk_drag_dest_get_target_list(View->View().Inner(*C)), nullptr) << C->Name;
        }
    }
}

// Real drops, from a drag source of our own speaking XDND to the window, on
// each text box in turn: the first item loads as a drop on the window does,
// as a path, and no box takes the dropped text, passphrase boxes least.
TEST_F(MainViewTest, FilesDroppedOnEachTextBoxLoadTheFirstOne) {
    qvel_test::TTempDir Dir;
    locker::TfrmMain& F = View->Form();
    GtkWidget* Win = GTK_WIDGET(View->Window());
    int OriginX = 0;
    int OriginY = 0;
    gdk_window_get_origin(gtk_widget_get_window(Win), &OriginX, &OriginY);
    for (const TControl* C : F.Controls()) {
        GtkWidget* Box = View->View().Inner(*C);
        if (C->Kind != TControlKind::ckEdit || !C->Visible) {
            continue;
        }
        ASSERT_TRUE(gtk_widget_get_mapped(Box)) << C->Name;
        const std::string First = Dir / ("on-" + C->Name);
        fs::create_directory(First);
        std::ofstream(First + "/a.txt") << "a";
        std::ofstream(Dir / "other.txt") << "other";
        gchar* FirstUri = g_filename_to_uri(First.c_str(), nullptr, nullptr);
        gchar* OtherUri = g_filename_to_uri((Dir / "other.txt").c_str(), nullptr, nullptr);
        const std::string Uris = std::string(FirstUri) + "\r\n" + OtherUri + "\r\n";
        g_free(FirstUri);
        g_free(OtherUri);
        int X = 0;
        int Y = 0;
        gtk_widget_translate_coordinates(Box, Win, gtk_widget_get_allocated_width(Box) / 2,
                                         gtk_widget_get_allocated_height(Box) / 2, &X, &Y);

        // The source waits on the window's replies; this thread runs the
        // window's loop until the source is done.
        std::atomic<bool> Done{false};
        qvel_test::TXdndSource::TResult Result;
        std::thread Source([&] {
            qvel_test::TXdndSource S;
            Result = S.Drop(GDK_WINDOW_XID(gtk_widget_get_window(Win)), OriginX + X, OriginY + Y,
                            {{"text/uri-list", Uris}, {"text/plain", Uris}});
            Done = true;
            g_main_context_wakeup(nullptr);
        });
        EventsUntil([&Done] { return Done.load(); }, std::chrono::seconds(40));
        Source.join();
        ui::ProcessPendingEvents();

        EXPECT_EQ(Result.Error, "") << C->Name;
        EXPECT_TRUE(Result.Accepted) << C->Name;
        EXPECT_TRUE(Result.Finished && Result.Succeeded) << C->Name;
        EXPECT_EQ(Result.Taken, "text/uri-list") << C->Name;
        EXPECT_EQ(F.SourcePath(), First) << "dropped on " << C->Name;
        EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(View->View().Inner(F.edSource))), First.c_str())
            << "dropped on " << C->Name;
        for (const int Row : {1, 2}) {
            EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(View->View().Inner(F.PassEdit(Row)))), "")
                << "dropped on " << C->Name;
        }
        for (const TControl* O : F.Controls()) {
            if (O->Kind == TControlKind::ckEdit) {
                const std::string Text = gtk_entry_get_text(GTK_ENTRY(View->View().Inner(*O)));
                EXPECT_EQ(Text.find("file:"), std::string::npos)
                    << O->Name << " took the text dropped on " << C->Name;
            }
        }
    }
}

TEST_F(MainViewTest, PicturesComeFromTheProgramAndTheChosenIcon) {
    auto SizeOf = [](const locker::TPictureRef& P) {
        const auto* G = dynamic_cast<const ui::TGtkPicture*>(P.get());
        return G == nullptr ? std::pair(0, 0)
                            : std::pair(gdk_pixbuf_get_width(G->Pixbuf.Get()),
                                        gdk_pixbuf_get_height(G->Pixbuf.Get()));
    };
    EXPECT_EQ(SizeOf(View->DecodeResPng("LOCKPIC", 56, 56)), std::pair(56, 56));
    EXPECT_EQ(SizeOf(View->DecodeResPng("CROSS", 24, 24)), std::pair(24, 24));
    EXPECT_EQ(View->DecodeResPng("NO_SUCH_PICTURE", 24, 24), nullptr);
    EXPECT_EQ(SizeOf(View->LoadMainIcon(32)), std::pair(32, 32));
    EXPECT_EQ(SizeOf(View->LoadIconPicture(QVEL_ASSETS_DIR "/qvel.ico")), std::pair(32, 32));
    qvel_test::TTempDir Dir;
    std::ofstream(Dir / "not.ico") << "not an icon";
    EXPECT_THROW(View->LoadIconPicture(Dir / "not.ico"), std::runtime_error);
    // The window shows what the models hold.
    GtkImage* Hero = GTK_IMAGE(View->View().Inner(View->Form().imgHero));
    ASSERT_EQ(gtk_image_get_storage_type(Hero), GTK_IMAGE_PIXBUF);
    EXPECT_EQ(gdk_pixbuf_get_width(gtk_image_get_pixbuf(Hero)), 56);
}

} // namespace

namespace {

// A window's pixels as the X server holds them, read on a connection of its
// own, so that a thread can take them while the window's thread is busy.
struct TFrame {
    int W = 0;
    int H = 0;
    std::vector<uint32_t> Pixels; // 0xRRGGBB, rows Y0 to Y0 + H
    int Y0 = 0;
    uint32_t At(int X, int Y) const { return Pixels[static_cast<size_t>(Y - Y0) * W + X]; }
    void Save(const std::string& Path) const {
        GdkPixbuf* Pic = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, W, H);
        for (int Y = 0; Y < H; ++Y) {
            guchar* Row = gdk_pixbuf_get_pixels(Pic) + Y * gdk_pixbuf_get_rowstride(Pic);
            for (int X = 0; X < W; ++X) {
                const uint32_t P = Pixels[static_cast<size_t>(Y) * W + X];
                Row[X * 3] = static_cast<guchar>(P >> 16);
                Row[X * 3 + 1] = static_cast<guchar>(P >> 8);
                Row[X * 3 + 2] = static_cast<guchar>(P);
            }
        }
        EXPECT_TRUE(gdk_pixbuf_save(Pic, Path.c_str(), "png", nullptr, nullptr)) << Path;
        g_object_unref(Pic);
    }
};

// Takes the band Y0..Y0+H of the window (all its width) as often as it can,
// keeping each band that differs from the one before, and the whole window at
// every FullEvery-th band kept, until stopped.
class TFrameGrabber {
public:
    TFrameGrabber(Window AWindow, int AW, int AH, int AY0, int ABandH)
        : FWindow(AWindow), FW(AW), FH(AH), FY0(AY0), FBandH(ABandH) {
        // What follows is photographed from its first frame on: a loaded
        // machine starts the thread and its connection late.
        std::future<void> Started = FStarted.get_future();
        FThread = std::thread([this] { Run(); });
        EXPECT_EQ(Started.wait_for(std::chrono::seconds(30)), std::future_status::ready)
            << "the photographer took no first frame";
    }
    TFrameGrabber(const TFrameGrabber&) = delete;
    TFrameGrabber& operator=(const TFrameGrabber&) = delete;
    ~TFrameGrabber() { Stop(); }
    void Stop() {
        FStop = true;
        if (FThread.joinable()) {
            FThread.join();
        }
    }
    // Bands in window coordinates.
    std::vector<TFrame> Bands;
    // The whole window, with the index of the band taken just before it.
    std::vector<std::pair<size_t, TFrame>> Full;

private:
    static constexpr size_t FullEvery = 10;
    static constexpr size_t MaxBands = 2000;

    std::optional<TFrame> Grab(Display* D, int Y, int H) const {
        XImage* Image = XGetImage(D, FWindow, 0, Y, static_cast<unsigned>(FW),
                                  static_cast<unsigned>(H), AllPlanes, ZPixmap);
        if (Image == nullptr) {
            return std::nullopt;
        }
        TFrame Into{FW, H, std::vector<uint32_t>(static_cast<size_t>(FW) * H), Y};
        for (int Row = 0; Row < H; ++Row) {
            for (int X = 0; X < FW; ++X) {
                Into.Pixels[static_cast<size_t>(Row) * FW + X] =
                    static_cast<uint32_t>(XGetPixel(Image, X, Row) & 0xFFFFFF);
            }
        }
        XDestroyImage(Image);
        return Into;
    }

    void Run() {
        Display* D = XOpenDisplay(nullptr);
        if (D == nullptr) {
            ADD_FAILURE() << "no second connection to the display";
            FStarted.set_value();
            return;
        }
        while (!FStop && Bands.size() < MaxBands) {
            std::optional<TFrame> Band = Grab(D, FY0, FBandH);
            if (!Band || (!Bands.empty() && Band->Pixels == Bands.back().Pixels)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            Bands.push_back(std::move(*Band));
            if (Bands.size() == 1) {
                FStarted.set_value();
            }
            if (Bands.size() % FullEvery == 1) {
                if (std::optional<TFrame> Whole = Grab(D, 0, FH)) {
                    Full.emplace_back(Bands.size() - 1, std::move(*Whole));
                }
            }
        }
        XCloseDisplay(D);
    }

    Window FWindow;
    int FW;
    int FH;
    int FY0;
    int FBandH;
    std::atomic<bool> FStop{false};
    std::promise<void> FStarted;
    std::thread FThread;
};

// How far the bar's fill reaches along its middle row: the theme's fill is
// blue, its trough grey.
int FillWidth(const TFrame& F, const TRect& Bar) {
    int Filled = 0;
    for (int X = Bar.X; X < Bar.X + Bar.W; ++X) {
        const uint32_t P = F.At(X, Bar.Y + Bar.H / 2);
        const int R = static_cast<int>(P >> 16);
        const int B = static_cast<int>(P & 0xFF);
        Filled += B > R + 60 ? 1 : 0;
    }
    return Filled;
}

bool SameRegion(const TFrame& A, const TFrame& B, const TRect& R) {
    for (int Y = R.Y; Y < R.Y + R.H; ++Y) {
        for (int X = R.X; X < R.X + R.W; ++X) {
            if (A.At(X, Y) != B.At(X, Y)) {
                return false;
            }
        }
    }
    return true;
}

} // namespace

// A real lock as a person sees it, photographed from outside the program
// while it runs: the status text is on the screen while the keys are
// derived, and the bar's fill grows through its range, filling its box.
// A folder of Size bytes of noise in Dir, typed in as the source, both
// passphrases validated through their dialogs, and the save chooser's
// proposed name taken when Encrypt asks: what Encrypt then locks.
void MainViewTest::ReadyALock(const qvel_test::TTempDir& Dir, size_t Size) {
    fs::create_directory(Dir / "data");
    std::ofstream(Dir / "data/noise.bin", std::ios::binary) << qvel_test::Noise(Size);
    locker::TfrmMain& F = View->Form();
    gtk_entry_set_text(GTK_ENTRY(View->View().Inner(F.edSource)), (Dir / "data").c_str());
    for (const auto& [Row, Pass] :
         {std::pair{1, "first person's words"}, {2, "second one's words"}}) {
        gtk_entry_set_text(GTK_ENTRY(View->View().Inner(F.PassEdit(Row))), Pass);
        OnDialog(Row == 1 ? "Re-enter first passphrase" : "Re-enter second passphrase",
                 [Pass](GtkWindow* D) {
                     auto Entries = Find<GtkEntry>(GTK_WIDGET(D), GTK_TYPE_ENTRY);
                     ASSERT_EQ(Entries.size(), 1u);
                     gtk_entry_set_text(Entries[0], Pass);
                     g_signal_emit_by_name(Entries[0], "activate");
                 });
        gtk_button_clicked(GTK_BUTTON(View->View().Inner(Row == 1 ? F.btnLock1 : F.btnLock2)));
        ASSERT_TRUE(F.Locked(Row));
    }
    TakeProposedName();
}

// The proposed name, taken with Enter in the save chooser's name box, as a
// person would, when Encrypt asks.
void MainViewTest::TakeProposedName() {
    OnDialog("Save the locked program as", [](GtkWindow* D) {
        for (GtkEntry* E : Find<GtkEntry>(GTK_WIDGET(D), GTK_TYPE_ENTRY)) {
            if (gtk_widget_get_mapped(GTK_WIDGET(E))) {
                g_signal_emit_by_name(E, "activate");
                return;
            }
        }
        ADD_FAILURE() << "no name box in the chooser";
    });
}

TEST_F(MainViewTest, ALockShowsItsStatusAndFillsTheBarAsItGoes) {
    qvel_test::TTempDir Dir;
    ReadyALock(Dir, 96 << 20);
    locker::TfrmMain& F = View->Form();
    const std::string Out = Dir / "data-locked.run";
    OnDialog("Information", [](GtkWindow* D) { qvel_test::PressButton(D, "OK"); });
    Settle();
    const TRect Bar = RectOf(F.pbMain);
    const TRect StatusBox = RectOf(F.lblInfo);
    GdkWindow* Win = gtk_widget_get_window(GTK_WIDGET(View->Window()));
    const int Y0 = Bar.Y;
    const int BandH = StatusBox.Y + StatusBox.H - Bar.Y;
    TFrameGrabber Grabber(GDK_WINDOW_XID(Win), gdk_window_get_width(Win),
                          gdk_window_get_height(Win), Y0, BandH);
    {
        // In line on the window's thread, the lock is slower on every
        // machine and lasts many of the window's frames.
        const qvel_test::TWorkerCount OneWorker(1);
        gtk_button_clicked(GTK_BUTTON(View->View().Inner(F.btnEncrypt)));
    }
    Grabber.Stop();
    const std::vector<TFrame>& Frames = Grabber.Bands;
    ASSERT_TRUE(fs::exists(Out)) << F.lblInfo.Text.Str();

    // The window as it was when the keys were being derived, drawn again.
    F.lblInfo.Text = "Locking... (deriving keys, this takes a moment)";
    F.pbMain.Position = 0;
    View->ProcessMessages();
    TFrameGrabber Still(GDK_WINDOW_XID(Win), gdk_window_get_width(Win), gdk_window_get_height(Win),
                        Y0, BandH);
    Still.Stop();
    const std::vector<TFrame>& Reference = Still.Bands;
    ASSERT_FALSE(Reference.empty());

    ASSERT_GE(Frames.size(), 5u);
    size_t Deriving = Frames.size();
    std::vector<int> Fills;
    for (size_t I = 0; I < Frames.size(); ++I) {
        const int Fill = FillWidth(Frames[I], Bar);
        if (Deriving == Frames.size() && Fill == 0 &&
            SameRegion(Frames[I], Reference.back(), StatusBox)) {
            Deriving = I;
        }
        Fills.push_back(Fill);
    }
    ASSERT_LT(Deriving, Frames.size()) << "the status line never showed the key derivation";
    // From then on the fill only grows, through its range.
    std::vector<int> Run(Fills.begin() + static_cast<long>(Deriving), Fills.end());
    EXPECT_TRUE(std::is_sorted(Run.begin(), Run.end()));
    std::set<int> Between;
    for (const int Fill : Run) {
        if (Fill > Bar.W / 10 && Fill < Bar.W * 9 / 10) {
            Between.insert(Fill);
        }
    }
    EXPECT_GE(Between.size(), 3u) << "the bar does not move through its range";
    // The fill takes the bar's whole box, not a thin line in it.
    const TFrame& Last = Frames[std::max_element(Fills.begin(), Fills.end()) - Fills.begin()];
    int Rows = 0;
    for (int Y = Bar.Y; Y < Bar.Y + Bar.H; ++Y) {
        const uint32_t P = Last.At(Bar.X + 2, Y);
        Rows += static_cast<int>(P & 0xFF) > static_cast<int>(P >> 16) + 60 ? 1 : 0;
    }
    EXPECT_GE(Rows, Bar.H - 4) << "of " << Bar.H;

    size_t Half = Deriving;
    for (size_t I = Deriving; I < Frames.size(); ++I) {
        if (std::abs(Fills[I] - Bar.W / 2) < std::abs(Fills[Half] - Bar.W / 2)) {
            Half = I;
        }
    }
    // The whole window nearest to those two moments.
    const std::string Shots = QVEL_TEST_SHOTS;
    fs::create_directories(Shots);
    const auto Nearest = [&](size_t Band) -> const TFrame& {
        const std::pair<size_t, TFrame>* Best = &Grabber.Full.front();
        for (const auto& Whole : Grabber.Full) {
            if (Whole.first <= Band) {
                Best = &Whole;
            }
        }
        return Best->second;
    };
    ASSERT_FALSE(Grabber.Full.empty());
    Nearest(Deriving).Save(Shots + "/locker-deriving-keys.png");
    Nearest(Half).Save(Shots + "/locker-locking.png");
}

// The key file's box shows its hint whole, and of a path longer than the box
// the end, where the file's name is.
TEST_F(MainViewTest, TheKeyFileBoxShowsItsWholeHintAndTheFilesName) {
    locker::TfrmMain& F = View->Form();
    F.chkKeyFile.Checked = true;
    F.KeyFileClick(F.chkKeyFile);
    View->ProcessMessages();
    Settle();
    GtkEntry* Box = GTK_ENTRY(View->View().Inner(F.edKeyName));
    GdkRectangle Area{};
    gtk_entry_get_text_area(Box, &Area);
    PangoLayout* Hint = gtk_widget_create_pango_layout(GTK_WIDGET(Box), F.edKeyName.Hint.c_str());
    int HintW = 0;
    pango_layout_get_pixel_size(Hint, &HintW, nullptr);
    g_object_unref(Hint);
    EXPECT_LE(HintW, Area.width) << "the hint is cut off";
    Shot("locker-key-file-hint.png");

    const std::string Path =
        "/home/someone/Documents/Projects/Family archive/keys/holiday-photos-2019.qkey";
    F.UseKeyFile(Path);
    View->ProcessMessages();
    Settle();
    int Offset = 0;
    g_object_get(Box, "scroll-offset", &Offset, nullptr);
    int TextW = 0;
    pango_layout_get_pixel_size(gtk_entry_get_layout(Box), &TextW, nullptr);
    ASSERT_GT(TextW, Area.width) << "the path fits: nothing to show";
    EXPECT_GE(Offset, TextW - Area.width - 1) << "the file's name is cut off";
    Shot("locker-key-file.png");
}

// A run holds the window's thread from its first frame on (the keys are
// derived before any progress): that frame already shows every button and
// choice insensitive, with no fade left for later frames to finish.
TEST_F(MainViewTest, TheFirstFrameOfARunShowsItsButtonsInsensitive) {
    locker::TfrmMain& F = View->Form();
    Settle();
    GdkWindow* Win = gtk_widget_get_window(GTK_WIDGET(View->Window()));
    const auto Photo = [Win] {
        const int H = gdk_window_get_height(Win);
        TFrameGrabber Still(GDK_WINDOW_XID(Win), gdk_window_get_width(Win), H, 0, H);
        Still.Stop();
        return Still.Bands.front();
    };
    const TFrame Idle = Photo();
    F.SetBusy(true);
    View->ProcessMessages();
    const TFrame First = Photo();
    for (const TControl* C : {&F.btnLock1, &F.btnLock2, &F.btnFile, &F.btnBrowse, &F.cbAlgorithm,
                              &F.cbTarget, &F.btnIcon, &F.btnEncrypt}) {
        EXPECT_FALSE(SameRegion(Idle, First, RectOf(*C))) << C->Name << " looks as before the run";
    }
    F.SetBusy(false);
    View->ProcessMessages();
    const TFrame After = Photo();
    EXPECT_TRUE(SameRegion(Idle, After, RectOf(F.btnEncrypt))) << "the buttons come back";
}

// The system's choice stands after the name and its extension, clear of every
// other control of its box; Windows chosen there makes a PE file, its
// extension and the autorun box following the choice on the screen.
TEST_F(MainViewTest, TheSystemChoiceStandsByTheNameAndMakesAWindowsProgram) {
    locker::TfrmMain& F = View->Form();
    GtkComboBox* Choice = GTK_COMBO_BOX(View->View().Inner(F.cbTarget));
    ASSERT_TRUE(gtk_widget_get_mapped(GTK_WIDGET(Choice)));
    EXPECT_EQ(gtk_combo_box_get_active(Choice), 0);
    EXPECT_STREQ(gtk_combo_box_text_get_active_text(GTK_COMBO_BOX_TEXT(Choice)), "Linux");
    const TRect Box = RectOf(F.cbTarget);
    EXPECT_TRUE(RectOf(F.gbSfx).Contains(Box));
    EXPECT_GT(Box.X, InkOf(F.lblExt).X + InkOf(F.lblExt).W) << "after the extension";
    EXPECT_LT(Box.Y, InkOf(F.edExeName).Y + InkOf(F.edExeName).H) << "on the name's row";
    for (const TControl* Other :
         {&F.lblName, &F.edExeName, &F.lblExt, &F.imgIcon, &F.lblIconName, &F.btnIcon}) {
        EXPECT_FALSE(Box.Intersects(InkOf(*Other))) << "overlaps " << Other->Name;
    }
    GtkWidget* Ext = View->View().Inner(F.lblExt);
    GtkWidget* Autorun = View->View().Inner(F.chkIni);
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(Ext)), ".run");
    EXPECT_FALSE(gtk_widget_get_sensitive(Autorun));

    gtk_combo_box_set_active(Choice, 1);
    View->ProcessMessages();
    EXPECT_EQ(F.Target(), locker::TTarget::tgWindows);
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(Ext)), ".exe");
    EXPECT_TRUE(gtk_widget_get_sensitive(Autorun));
    ExpectCleanLayout();
    Shot("locker-for-windows.png");

    qvel_test::TTempDir Dir;
    ReadyALock(Dir, 1 << 16);
    OnDialog("Information", [](GtkWindow* D) { qvel_test::PressButton(D, "OK"); });
    gtk_button_clicked(GTK_BUTTON(View->View().Inner(F.btnEncrypt)));
    const std::string Out = Dir / "data-locked.exe";
    ASSERT_TRUE(fs::exists(Out)) << F.lblInfo.Text.Str();
    std::ifstream In(Out, std::ios::binary);
    char Magic[2] = {};
    In.read(Magic, 2);
    EXPECT_EQ(std::string(Magic, 2), "MZ");
}

// Three people, any two of whom open it: the window grows by the third row,
// stays clean, and locks once each row has its name and validated passphrase.
TEST_F(MainViewTest, ThreePeopleTwoNeededFillTheirRowsAndLock) {
    locker::TfrmMain& F = View->Form();
    // The picture shows each row's state, not the theme's fade into it.
    g_object_set(gtk_settings_get_default(), "gtk-enable-animations", FALSE, nullptr);
    const TRect Before = ClientRect();
    const TRect EncryptBefore = RectOf(F.btnEncrypt);
    gtk_combo_box_set_active(GTK_COMBO_BOX(View->View().Inner(F.cbPeople)), 1);
    View->ProcessMessages();
    GtkComboBox* Needed = GTK_COMBO_BOX(View->View().Inner(F.cbNeeded));
    EXPECT_EQ(gtk_tree_model_iter_n_children(gtk_combo_box_get_model(Needed), nullptr), 2);
    EXPECT_EQ(gtk_combo_box_get_active(Needed), 0);
    EventsUntil([&] { return ClientRect().H > Before.H; });
    const int Row = View->Scale(30);
    EXPECT_EQ(ClientRect().H, Before.H + Row);
    EXPECT_EQ(RectOf(F.btnEncrypt).Y, EncryptBefore.Y + Row);
    ExpectCleanLayout();

    qvel_test::TTempDir Dir;
    fs::create_directory(Dir / "data");
    std::ofstream(Dir / "data/minutes.txt") << "any two of three";
    gtk_entry_set_text(GTK_ENTRY(View->View().Inner(F.edSource)), (Dir / "data").c_str());
    const char* const Names[] = {"Alice", "Bob", "Carol"};
    const char* const Words[] = {"alice's words", "bob's own words", "carol's words"};
    for (size_t R = 1; R <= 3; ++R) {
        const auto Controls = F.PassRow(R);
        ASSERT_TRUE(gtk_widget_get_mapped(View->View().Inner(Controls.Name))) << R;
        gtk_entry_set_text(GTK_ENTRY(View->View().Inner(Controls.Name)), Names[R - 1]);
        gtk_entry_set_text(GTK_ENTRY(View->View().Inner(Controls.Pass)), Words[R - 1]);
        OnDialog(std::string("Re-enter the passphrase of ") + Names[R - 1],
                 [Pass = Words[R - 1]](GtkWindow* D) {
                     auto Entries = Find<GtkEntry>(GTK_WIDGET(D), GTK_TYPE_ENTRY);
                     ASSERT_EQ(Entries.size(), 1u);
                     gtk_entry_set_text(Entries[0], Pass);
                     g_signal_emit_by_name(Entries[0], "activate");
                 });
        if (R == 3) {
            // Two people validated, the third about to be.
            Shot("locker-people-" + std::to_string(View->DevicePixels(96)) + ".png");
        }
        gtk_button_clicked(GTK_BUTTON(View->View().Inner(Controls.Button)));
        ASSERT_TRUE(F.Locked(static_cast<int>(R))) << R;
        EXPECT_FALSE(gtk_widget_get_sensitive(View->View().Inner(Controls.Pass))) << R;
        EXPECT_STREQ(gtk_button_get_label(GTK_BUTTON(View->View().Inner(Controls.Button))),
                     ("Unlock " + std::to_string(R)).c_str());
    }
    ExpectCleanLayout();
    TakeProposedName();
    OnDialog("Information", [](GtkWindow* D) { qvel_test::PressButton(D, "OK"); });
    gtk_button_clicked(GTK_BUTTON(View->View().Inner(F.btnEncrypt)));
    const std::string Out = Dir / "data-locked.run";
    ASSERT_TRUE(fs::exists(Out)) << F.lblInfo.Text.Str();
    vel::ExtractPayload(Out, Dir / "opened", vel::KeysFromPeople({"", Words[1], Words[2]}), false,
                        {});
    std::ifstream In(Dir / "opened/data/minutes.txt");
    std::string Text;
    std::getline(In, Text);
    EXPECT_EQ(Text, "any two of three");
}

// Escape typed on the keyboard in the middle of a lock, a third of the bar
// painted, is answered at once while the run goes on; Yes stops it, and
// nothing of the locked program is left.
TEST_F(MainViewTest, EscapeDuringALockIsAnsweredWhileItRuns) {
    qvel_test::TTempDir Dir;
    ReadyALock(Dir, 128 << 20);
    locker::TfrmMain& F = View->Form();
    Settle();
    GtkWidget* Bar = View->View().Inner(F.pbMain);
    qvel_test::TBarWatch Watch(Bar, View->View().Inner(F.lblInfo), View->Window());
    Watch.PressAt(1.0 / 3, "Escape");
    std::string Asked;
    bool BusyWhenAsked = false;
    double BarWhenAsked = -1;
    OnDialog("Quorvel", [&](GtkWindow* D) {
        Asked = qvel_test::DialogText(D);
        BusyWhenAsked = !F.Enabled;
        BarWhenAsked = gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(Bar));
        qvel_test::PressButton(D, "_Yes");
    });
    gtk_button_clicked(GTK_BUTTON(View->View().Inner(F.btnEncrypt)));

    ASSERT_GE(Watch.PressedAt(), 1.0 / 3) << "the bar was never painted a third full";
    EXPECT_EQ(Asked, "Stop locking?");
    EXPECT_TRUE(BusyWhenAsked) << "asked after the run";
    EXPECT_LT(BarWhenAsked, 1.0);
    EXPECT_TRUE(std::is_sorted(Watch.Fractions.begin(), Watch.Fractions.end()));
    EXPECT_EQ(F.lblInfo.Text, "Stopped.");
    EXPECT_FALSE(fs::exists(Dir / "data-locked.run"));
    EXPECT_TRUE(F.Enabled);
}
