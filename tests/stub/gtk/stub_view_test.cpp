// The unlock window's real widgets, under a virtual X server: every layout at
// 96 and 144 DPI (the people rows at 192 too) gives each control exactly its
// designed box, none overlaps another or leaves the window, and no text is
// cut short.
#include "platform/plat_res.h"
#include "sfx/vel_build.h"
#include "sfx/vel_sfx.h"
#include "stub/gtk/stub_view.h"
#include "stub/stub_form.h"
#include "tests/support/bar_watch.h"
#include "tests/support/gtk_dialog.h"
#include "tests/support/gtk_settle.h"
#include "tests/support/noise.h"
#include "tests/support/temp_dir.h"
#include "tests/support/worker_threads.h"
#include "ui/gtk/ui_gtk.h"
#include "ui/ui_tone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <set>

namespace {

namespace fs = std::filesystem;
using stub::TControl;
using stub::TStubForm;

constexpr int32_t Iterations = 100000;

GdkRectangle Allocation(GtkWidget* W) {
    GtkAllocation A;
    gtk_widget_get_allocation(W, &A);
    return A;
}

bool Intersect(const GdkRectangle& A, const GdkRectangle& B) {
    return A.x < B.x + B.width && B.x < A.x + A.width && A.y < B.y + B.height &&
           B.y < A.y + A.height;
}

std::string Describe(const GdkRectangle& R) {
    return std::to_string(R.x) + "," + std::to_string(R.y) + " " + std::to_string(R.width) + "x" +
           std::to_string(R.height);
}

// The part of an image control that its picture paints: the box less the
// picture's transparent margins.
GdkRectangle Painted(GtkWidget* Image) {
    const GdkRectangle Box = Allocation(Image);
    GdkPixbuf* Pic = gtk_image_get_pixbuf(GTK_IMAGE(Image));
    if (Pic == nullptr || !gdk_pixbuf_get_has_alpha(Pic)) {
        return Box;
    }
    const int W = gdk_pixbuf_get_width(Pic);
    const int H = gdk_pixbuf_get_height(Pic);
    const int Stride = gdk_pixbuf_get_rowstride(Pic);
    const guchar* Pixels = gdk_pixbuf_read_pixels(Pic);
    int Left = W;
    int Top = H;
    int Right = -1;
    int Bottom = -1;
    for (int Y = 0; Y < H; ++Y) {
        for (int X = 0; X < W; ++X) {
            if (Pixels[Y * Stride + X * 4 + 3] != 0) {
                Left = std::min(Left, X);
                Right = std::max(Right, X);
                Top = std::min(Top, Y);
                Bottom = std::max(Bottom, Y);
            }
        }
    }
    // The picture stands centred in its box.
    const int X0 = Box.x + (Box.width - W) / 2;
    const int Y0 = Box.y + (Box.height - H) / 2;
    return {X0 + Left, Y0 + Top, Right - Left + 1, Bottom - Top + 1};
}

// One window over one executable, at one resolution.
struct TShown {
    TShown(const std::string& Exe, int Dpi, std::function<void()> OnClosed = {},
           const std::string& OpenPath = {})
        : View(Exe, OpenPath) {
        g_object_set(gtk_settings_get_default(), "gtk-xft-dpi", Dpi * 1024, nullptr);
        Form = std::make_unique<TStubForm>(View);
        View.Build(*Form, std::move(OnClosed));
        qvel_test::Settle();
    }
    stub::TStubView View;
    std::unique_ptr<TStubForm> Form;
};

// Every visible control sits exactly in its designed box, inside the window,
// apart from the others, with its whole text shown.
void ExpectLaidOut(TShown& Shown) {
    TStubForm& Form = *Shown.Form;
    stub::TStubView& View = Shown.View;
    int Width = 0;
    int Height = 0;
    gtk_window_get_size(View.Window(), &Width, &Height);
    EXPECT_EQ(Width, Form.Scale(Form.ClientWidth()));
    EXPECT_EQ(Height, Form.Scale(Form.ClientHeight()));

    std::vector<std::pair<std::string, GdkRectangle>> Boxes;
    for (const auto& Control : Form.Controls()) {
        GtkWidget* W = View.WidgetOf(*Control);
        ASSERT_NE(W, nullptr);
        EXPECT_EQ(gtk_widget_get_visible(W), Control->Visible) << Control->Name;
        if (!Control->Visible) {
            continue;
        }
        const GdkRectangle A = Allocation(W);
        const ui::TBounds& B = Control->Bounds;
        const GdkRectangle Designed = {Form.Scale(B.Left), Form.Scale(B.Top), Form.Scale(B.Width),
                                       Form.Scale(B.Height)};
        EXPECT_EQ(Describe(A), Describe(Designed)) << Control->Name;
        EXPECT_TRUE(A.x >= 0 && A.y >= 0 && A.x + A.width <= Width && A.y + A.height <= Height)
            << Control->Name << " leaves the window";
        if (GTK_IS_LABEL(W)) {
            PangoLayout* Layout = gtk_label_get_layout(GTK_LABEL(W));
            EXPECT_FALSE(pango_layout_is_ellipsized(Layout)) << Control->Name << " is cut short";
            int TextWidth = 0;
            int TextHeight = 0;
            pango_layout_get_pixel_size(Layout, &TextWidth, &TextHeight);
            EXPECT_LE(TextHeight, A.height) << Control->Name;
            EXPECT_LE(TextWidth, A.width) << Control->Name;
        }
        if (GTK_IS_BUTTON(W)) {
            // The caption inside its button.
            const GdkRectangle Caption = Allocation(gtk_bin_get_child(GTK_BIN(W)));
            EXPECT_TRUE(Caption.x >= A.x && Caption.y >= A.y &&
                        Caption.x + Caption.width <= A.x + A.width &&
                        Caption.y + Caption.height <= A.y + A.height)
                << Control->Name << " caption " << Describe(Caption) << " in " << Describe(A);
        }
        // The picture's transparent margin may lie under a neighbour, as the
        // design has it; what it paints must stay clear.
        const GdkRectangle Drawn = GTK_IS_IMAGE(W) ? Painted(W) : A;
        for (const auto& [Other, Box] : Boxes) {
            EXPECT_FALSE(Intersect(Drawn, Box)) << Control->Name << " " << Describe(Drawn)
                                                << " overlaps " << Other << " " << Describe(Box);
        }
        Boxes.emplace_back(Control->Name, Drawn);
    }
}

class StubView : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display";
        // A successful run asks the desktop to open the folder: here a stand-in
        // that does nothing answers.
        Dir = new qvel_test::TTempDir();
        fs::create_directory(*Dir / "bin");
        std::ofstream(*Dir / "bin/xdg-open") << "#!/bin/sh\nexit 0\n";
        fs::permissions(*Dir / "bin/xdg-open", fs::perms::owner_all);
        setenv("PATH", (*Dir / "bin" + ":" + getenv("PATH")).c_str(), 1);
        ui::InstallFormCss();
        std::ofstream(*Dir / "secret.txt") << "the payload";
        vel::BuildLockedProgram({.StubPath = QVEL_VELSTUB,
                                 .Source = *Dir / "secret.txt",
                                 .OutputPath = *Dir / "pass.exe",
                                 .Cipher = "aes-256-gcm",
                                 .Iterations = Iterations},
                                vel::KeysFromPassphrases("one", "two"));
        vel::CreateKeyFile(*Dir / "k.qkey");
        vel::BuildLockedProgram({.StubPath = QVEL_VELSTUB,
                                 .Source = *Dir / "secret.txt",
                                 .OutputPath = *Dir / "key.exe",
                                 .Cipher = "aes-256-gcm",
                                 .Iterations = Iterations},
                                vel::KeysFromKeyFile(vel::LoadKeyFile(*Dir / "k.qkey")));
        vel::TVelKeys People = vel::KeysFromPeople({"alice one", "bob two", "zoe three"});
        People.Needed = 2;
        People.Names = {"Alice", "Bob", "Zo\xC3\xAB"};
        vel::BuildLockedProgram({.StubPath = QVEL_VELSTUB,
                                 .Source = *Dir / "secret.txt",
                                 .OutputPath = *Dir / "people.exe",
                                 .Cipher = "aes-256-gcm",
                                 .Iterations = Iterations},
                                std::move(People));
    }
    static void TearDownTestSuite() {
        delete Dir;
        Dir = nullptr;
    }
    // In In, noise.bin of Size bytes that do not compress, and big.exe
    // locked over it with the key file.
    static void LockNoise(const qvel_test::TTempDir& In, size_t Size) {
        std::ofstream(In / "noise.bin", std::ios::binary) << qvel_test::Noise(Size);
        vel::BuildLockedProgram({.StubPath = QVEL_VELSTUB,
                                 .Source = In / "noise.bin",
                                 .OutputPath = In / "big.exe",
                                 .Cipher = "aes-256-gcm",
                                 .Iterations = Iterations},
                                vel::KeysFromKeyFile(vel::LoadKeyFile(*Dir / "k.qkey")));
    }
    static std::string Exe(const std::string& Name) {
        return Name == "empty" ? std::string(QVEL_VELSTUB) : *Dir / (Name + ".exe");
    }

    static qvel_test::TTempDir* Dir;
};
qvel_test::TTempDir* StubView::Dir = nullptr;

TEST_F(StubView, EveryLayoutFitsAt96And144Dpi) {
    for (const int Dpi : {96, 144}) {
        for (const char* Name : {"empty", "pass", "key"}) {
            SCOPED_TRACE(std::string(Name) + " at " + std::to_string(Dpi) + " DPI");
            TShown Shown(Exe(Name), Dpi);
            ASSERT_EQ(ui::ScreenDpi(), Dpi);
            ExpectLaidOut(Shown);
            if (std::string(Name) == "pass") {
                // Both people accepted: the marks stand where the buttons were.
                TStubForm& Form = *Shown.Form;
                Form.EditChanged(Form.Find("FEdP1"), "one");
                Form.Click(Form.Find("FBtnUnlock1"));
                Form.EditChanged(Form.Find("FEdP2"), "two");
                Form.Click(Form.Find("FBtnUnlock2"));
                Shown.View.Sync();
                qvel_test::Settle();
                ASSERT_TRUE(Form.Find("FOk1").Visible && Form.Find("FOk2").Visible);
                ExpectLaidOut(Shown);
            }
        }
    }
}

TEST_F(StubView, WidgetsShowTheModel) {
    TShown Shown(Exe("pass"), 96);
    TStubForm& Form = *Shown.Form;
    stub::TStubView& View = Shown.View;
    EXPECT_STREQ(gtk_window_get_title(View.Window()), "Quorvel - secure file");
    EXPECT_FALSE(gtk_window_get_resizable(View.Window()));
    // The program's own MAINICON is the window's icon, one image per size.
    GList* Icons = gtk_window_get_icon_list(View.Window());
    std::vector<int> Sizes;
    for (GList* I = Icons; I != nullptr; I = I->next) {
        Sizes.push_back(gdk_pixbuf_get_width(GDK_PIXBUF(I->data)));
        EXPECT_EQ(gdk_pixbuf_get_height(GDK_PIXBUF(I->data)), Sizes.back());
    }
    g_list_free(Icons);
    EXPECT_EQ(Sizes, (std::vector<int>{16, 24, 32, 48, 256}));

    for (const char* Name : {"FEdP1", "FEdP2"}) {
        GtkEntry* E = GTK_ENTRY(View.WidgetOf(Form.Find(Name)));
        EXPECT_FALSE(gtk_entry_get_visibility(E)) << Name;
        EXPECT_EQ(gtk_entry_get_invisible_char(E), static_cast<gunichar>('*'));
        EXPECT_EQ(gtk_entry_get_input_purpose(E), GTK_INPUT_PURPOSE_PASSWORD);
        EXPECT_EQ(gtk_entry_get_placeholder_text(E), Form.Find(Name).Hint);
    }
    GtkEntry* Dest = GTK_ENTRY(View.WidgetOf(Form.Find("FEdDest")));
    EXPECT_TRUE(gtk_entry_get_visibility(Dest));
    EXPECT_EQ(gtk_entry_get_text(Dest), Dir->Path() + "/");
    EXPECT_EQ(gtk_window_get_default_widget(View.Window()),
              View.WidgetOf(Form.Find("FBtnExtract")));
    EXPECT_FALSE(gtk_widget_get_sensitive(View.WidgetOf(Form.Find("FBtnExtract"))));
    // A wrapped text shows all of itself in its tooltip from the start.
    gchar* Tip = gtk_widget_get_tooltip_text(View.WidgetOf(Form.Find("FLblInfo")));
    ASSERT_NE(Tip, nullptr);
    EXPECT_EQ(Tip, Form.Find("FLblInfo").Text.Str());
    g_free(Tip);

    // Typing reaches the model; the tab order is the order of creation.
    gtk_entry_set_text(GTK_ENTRY(View.WidgetOf(Form.Find("FEdP1"))), "one");
    EXPECT_EQ(Form.Find("FEdP1").Text, "one");
    GList* Chain = nullptr;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    ASSERT_TRUE(gtk_container_get_focus_chain(
        GTK_CONTAINER(gtk_widget_get_parent(View.WidgetOf(Form.Find("FEdP1")))), &Chain));
    G_GNUC_END_IGNORE_DEPRECATIONS
    std::vector<std::string> Order;
    for (GList* I = Chain; I != nullptr; I = I->next) {
        Order.emplace_back(gtk_widget_get_name(GTK_WIDGET(I->data)));
    }
    g_list_free(Chain);
    EXPECT_EQ(Order, (std::vector<std::string>{"FEdP1", "FBtnUnlock1", "FEdP2", "FBtnUnlock2",
                                               "FBtnBrowseKey", "FEdDest", "FBtnBrowseDest",
                                               "FBtnExtract"}));

    // A click on the real button runs the handler and the widgets follow.
    gtk_button_clicked(GTK_BUTTON(View.WidgetOf(Form.Find("FBtnUnlock1"))));
    EXPECT_TRUE(Form.Entered(1));
    EXPECT_FALSE(gtk_widget_get_visible(View.WidgetOf(Form.Find("FBtnUnlock1"))));
    EXPECT_TRUE(gtk_widget_get_visible(View.WidgetOf(Form.Find("FOk1"))));
    EXPECT_FALSE(gtk_widget_get_sensitive(View.WidgetOf(Form.Find("FEdP1"))));
    GtkLabel* Status = GTK_LABEL(View.WidgetOf(Form.Find("FStatus")));
    EXPECT_STREQ(gtk_label_get_text(Status),
                 "First passphrase entered. Waiting for the second person.");
}

// The user closes the window as a run starts: the run goes on to its end and
// the window closes after it, so that no file is left cut short.
// Puts an event for the window into the queue: delivered at the first pass
// over pending events, which in a run is the one before its long work.
void Queue(GtkWindow* Window, GdkEventType Type, guint Key = 0) {
    GdkEvent* Event = gdk_event_new(Type);
    Event->any.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(GTK_WIDGET(Window))));
    Event->any.send_event = TRUE;
    if (Type == GDK_KEY_PRESS) {
        Event->key.keyval = Key;
        gdk_event_set_device(Event, gdk_seat_get_keyboard(gdk_display_get_default_seat(
                                        gdk_window_get_display(Event->any.window))));
    }
    gdk_event_put(Event);
    gdk_event_free(Event);
}

TEST_F(StubView, CloseOrEscapeDuringARunAskWhetherToStop) {
    // A payload of many blocks, so that a stop has blocks left to stop.
    qvel_test::TTempDir Big;
    const size_t Size = 8 << 20;
    LockNoise(Big, Size);
    struct TCase {
        const char* Name;
        GdkEventType Event;
        const char* Answer;
    };
    for (const TCase& Case :
         {TCase{"close, No", GDK_DELETE, "_No"}, TCase{"close, Yes", GDK_DELETE, "_Yes"},
          TCase{"Escape, Yes", GDK_KEY_PRESS, "_Yes"}}) {
        SCOPED_TRACE(Case.Name);
        qvel_test::TTempDir Out;
        bool Closed = false;
        TShown Shown(Big / "big.exe", 96, [&] { Closed = true; });
        TStubForm& Form = *Shown.Form;
        Form.EditChanged(Form.Find("FEdP1"), *Dir / "k.qkey");
        Form.EditChanged(Form.Find("FEdDest"), Out.Path());
        Shown.View.Sync();
        std::string Asked;
        qvel_test::OnDialog("Quorvel", [&](GtkWindow* D) {
            Asked = qvel_test::DialogText(D);
            qvel_test::PressButton(D, Case.Answer);
        });
        Queue(Shown.View.Window(), Case.Event, GDK_KEY_Escape);
        gtk_button_clicked(GTK_BUTTON(Shown.View.WidgetOf(Form.Find("FBtnExtract"))));

        EXPECT_EQ(Asked, "Stop unlocking?");
        if (Case.Event == GDK_DELETE && std::string(Case.Answer) == "_Yes") {
            // Stopped and cleaned up, then closed, as the user asked.
            EXPECT_TRUE(qvel_test::EventsUntil([&] { return Closed; })) << "the window closes";
            EXPECT_EQ(Form.Find("FStatus").Text, "Stopped.");
            EXPECT_TRUE(fs::is_empty(Out.Path()));
            continue;
        }
        EXPECT_FALSE(Closed) << "the window stays open";
        ASSERT_NE(Shown.View.Window(), nullptr);
        if (std::string(Case.Answer) == "_No") {
            EXPECT_EQ(Form.Find("FStatus").Text, "Done. Files extracted to " + Out.Path());
            EXPECT_EQ(fs::file_size(Out / "noise.bin"), Size);
            continue;
        }
        EXPECT_EQ(Form.Find("FStatus").Text, "Stopped.");
        EXPECT_FALSE(Form.Busy());
        // The file cut short by the stop is gone: nothing half-written.
        EXPECT_TRUE(fs::is_empty(Out.Path()));
    }
}

// A large extraction as a person sees it: while the run goes, the bar's
// paints move through its range and the status line counts up; Escape typed
// a third of the way in is answered at once, with the run still going, and
// the run then ends as answered.
TEST_F(StubView, BarMovesThroughItsRangeAndEscapeIsAnsweredDuringARun) {
    qvel_test::TTempDir Big;
    const size_t Size = 128 << 20;
    LockNoise(Big, Size);
    for (const std::string Answer : {"_No", "_Yes"}) {
        SCOPED_TRACE(Answer);
        qvel_test::TTempDir Out;
        TShown Shown(Big / "big.exe", 96);
        TStubForm& Form = *Shown.Form;
        stub::TStubView& View = Shown.View;
        Form.EditChanged(Form.Find("FEdP1"), *Dir / "k.qkey");
        Form.EditChanged(Form.Find("FEdDest"), Out.Path());
        View.Sync();
        GtkWidget* Bar = View.WidgetOf(Form.Find("FProgress"));
        qvel_test::TBarWatch Watch(Bar, View.WidgetOf(Form.Find("FStatus")), View.Window());
        Watch.PressAt(1.0 / 3, "Escape");
        std::string Asked;
        bool BusyWhenAsked = false;
        double BarWhenAsked = -1;
        qvel_test::OnDialog("Quorvel", [&](GtkWindow* D) {
            Asked = qvel_test::DialogText(D);
            BusyWhenAsked = Form.Busy();
            BarWhenAsked = gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(Bar));
            qvel_test::PressButton(D, Answer.c_str());
        });
        {
            // In line on the window's thread, the run is slower on every
            // machine and lasts many of the window's frames.
            const qvel_test::TWorkerCount OneWorker(1);
            gtk_button_clicked(GTK_BUTTON(View.WidgetOf(Form.Find("FBtnExtract"))));
        }

        ASSERT_GE(Watch.PressedAt(), 1.0 / 3) << "the bar was never painted a third full";
        EXPECT_EQ(Asked, "Stop unlocking?");
        EXPECT_TRUE(BusyWhenAsked) << "asked after the run";
        EXPECT_LT(BarWhenAsked, 1.0);
        EXPECT_TRUE(std::is_sorted(Watch.Fractions.begin(), Watch.Fractions.end()));
        if (Answer == "_Yes") {
            EXPECT_EQ(Form.Find("FStatus").Text, "Stopped.");
            EXPECT_TRUE(fs::is_empty(Out.Path()));
            continue;
        }
        EXPECT_EQ(Form.Find("FStatus").Text, "Done. Files extracted to " + Out.Path());
        EXPECT_EQ(fs::file_size(Out / "noise.bin"), Size);
        std::set<double> Between;
        for (const double F : Watch.Fractions) {
            if (F > 0 && F < 1) {
                Between.insert(F);
            }
        }
        EXPECT_GE(Between.size(), 3u) << "the bar does not move through its range";
        std::set<std::string> Counts;
        for (const std::string& L : Watch.Labels) {
            if (L.starts_with("Extracting... ")) {
                Counts.insert(L);
            }
        }
        EXPECT_GE(Counts.size(), 3u) << "the status line does not count up";
    }
}

// An icon chosen in the locker replaces MAINICON in the locked program, and
// its window shows that one, not the stub's own.
TEST_F(StubView, WindowShowsTheLockedProgramsOwnIcon) {
    vel::BuildLockedProgram({.StubPath = QVEL_VELSTUB,
                             .Source = *Dir / "secret.txt",
                             .OutputPath = *Dir / "icon.exe",
                             .Cipher = "aes-256-gcm",
                             .Iterations = Iterations,
                             .IconFile = QVEL_PROBE_ICO},
                            vel::KeysFromPassphrases("one", "two"));
    const TShown Shown(Exe("icon"), 96);
    GList* Icons = gtk_window_get_icon_list(Shown.View.Window());
    ASSERT_NE(Icons, nullptr);
    const auto Bytes = [](const GdkPixbuf* P) {
        const guchar* Data = gdk_pixbuf_read_pixels(P);
        return std::vector<guchar>(Data, Data + gdk_pixbuf_get_byte_length(P));
    };
    const std::vector<guchar> Window = Bytes(GDK_PIXBUF(Icons->data));
    g_list_free(Icons);
    EXPECT_EQ(Window, Bytes(ui::MainIconPixbufs(*Dir / "icon.exe").front().Get()));
    EXPECT_NE(Window, Bytes(ui::MainIconPixbufs(QVEL_VELSTUB).front().Get()));
}

// What it cannot read of its own file is left out, and the window opens all
// the same: with the error in the status line when the file itself cannot be
// read, with only the picture and the icon missing when its resource section
// is damaged.
TEST_F(StubView, WindowOpensWhateverItsOwnFileAllowsToBeRead) {
    std::ifstream In(Exe("pass"), std::ios::binary);
    std::string Bytes(std::istreambuf_iterator<char>(In), {});
    const vel::TBytes Section = plat::EncodeResources(plat::ReadResources(Exe("pass")));
    const size_t At = Bytes.find(std::string(Section.begin(), Section.begin() + 64));
    ASSERT_NE(At, std::string::npos);
    Bytes[At + 4] = 9; // a version no reader knows
    std::ofstream(*Dir / "damaged.exe", std::ios::binary) << Bytes;

    const std::string Payload =
        "Payload: " + stub::SizeText(vel::FindPayload(Exe("pass")).Len) + " encrypted.";
    struct TCase {
        const char* What;
        std::string Exe;
        std::string OpenPath;
        std::string Status;
    };
    const TCase Cases[] = {
        {"damaged resources", *Dir / "damaged.exe", "", Payload},
        {"own file gone", Exe("pass"), *Dir / "gone", Exe("pass") + ": No such file or directory"},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.What);
        TShown Shown(C.Exe, 96, {}, C.OpenPath);
        ASSERT_NE(Shown.View.Window(), nullptr);
        EXPECT_TRUE(gtk_widget_get_mapped(GTK_WIDGET(Shown.View.Window())));
        const TStubForm& Form = *Shown.Form;
        EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(Shown.View.WidgetOf(Form.Find("FStatus")))),
                     C.Status.c_str());
        EXPECT_FALSE(gtk_widget_get_visible(Shown.View.WidgetOf(Form.Find("FPic"))));
        GList* Icons = gtk_window_get_icon_list(Shown.View.Window());
        EXPECT_EQ(Icons, nullptr);
        g_list_free(Icons);
    }
}

TEST_F(StubView, LongStatusStaysInItsLine) {
    TShown Shown(Exe("key"), 96);
    TStubForm& Form = *Shown.Form;
    const std::string Deep = *Dir / std::string(200, 'd');
    Form.EditChanged(Form.Find("FEdP1"), *Dir / "k.qkey");
    Form.EditChanged(Form.Find("FEdDest"), Deep);
    Form.Click(Form.Find("FBtnExtract"));
    Shown.View.Sync();
    qvel_test::Settle();
    const std::string Done = "Done. Files extracted to " + Deep;
    ASSERT_EQ(Form.Find("FStatus").Text, Done);

    // A message far wider than the window: shortened in place, whole in the
    // tooltip, and the window keeps its size.
    GtkWidget* Status = Shown.View.WidgetOf(Form.Find("FStatus"));
    const ui::TBounds& B = Form.Find("FStatus").Bounds;
    EXPECT_EQ(Describe(Allocation(Status)), Describe({Form.Scale(B.Left), Form.Scale(B.Top),
                                                      Form.Scale(B.Width), Form.Scale(B.Height)}));
    int Width = 0;
    int Height = 0;
    gtk_window_get_size(Shown.View.Window(), &Width, &Height);
    EXPECT_EQ(Width, 500);
    EXPECT_EQ(Height, 258);
    EXPECT_TRUE(pango_layout_is_ellipsized(gtk_label_get_layout(GTK_LABEL(Status))));
    gchar* Tip = gtk_widget_get_tooltip_text(Status);
    EXPECT_STREQ(Tip, Done.c_str());
    g_free(Tip);
}

} // namespace

namespace {

// The window as the X server shows it, painted first.
GdkPixbuf* Photograph(GtkWindow* Window) {
    ui::ProcessAndPaint(GTK_WIDGET(Window));
    GdkWindow* Win = gtk_widget_get_window(GTK_WIDGET(Window));
    return gdk_pixbuf_get_from_window(Win, 0, 0, gdk_window_get_width(Win),
                                      gdk_window_get_height(Win));
}

ui::TRgb PixelAt(GdkPixbuf* Pic, int X, int Y) {
    const guchar* P = gdk_pixbuf_read_pixels(Pic) + Y * gdk_pixbuf_get_rowstride(Pic) +
                      X * gdk_pixbuf_get_n_channels(Pic);
    return {P[0] / 255.0, P[1] / 255.0, P[2] / 255.0};
}

// The contrast of a text inside Box as measured on the screen: its most
// frequent colour is the background, the glyphs' cores are the colour
// farthest from it.
double MeasuredContrast(GdkPixbuf* Pic, const GdkRectangle& Box) {
    std::map<uint32_t, int> Count;
    for (int Y = Box.y; Y < Box.y + Box.height; ++Y) {
        for (int X = Box.x; X < Box.x + Box.width; ++X) {
            const ui::TRgb C = PixelAt(Pic, X, Y);
            ++Count[(static_cast<uint32_t>(C.R * 255) << 16) |
                    (static_cast<uint32_t>(C.G * 255) << 8) | static_cast<uint32_t>(C.B * 255)];
        }
    }
    const auto Most =
        std::max_element(Count.begin(), Count.end(),
                         [](const auto& A, const auto& B) { return A.second < B.second; });
    const ui::TRgb Background{(Most->first >> 16) / 255.0, ((Most->first >> 8) & 0xFF) / 255.0,
                              (Most->first & 0xFF) / 255.0};
    double Best = 1.0;
    for (int Y = Box.y; Y < Box.y + Box.height; ++Y) {
        for (int X = Box.x; X < Box.x + Box.width; ++X) {
            Best = std::max(Best, ui::ContrastRatio(PixelAt(Pic, X, Y), Background));
        }
    }
    return Best;
}

void SetTheme(bool Dark) {
    g_object_set(gtk_settings_get_default(), "gtk-theme-name", "Adwaita",
                 "gtk-application-prefer-dark-theme", Dark ? TRUE : FALSE, nullptr);
}

} // namespace

TEST_F(StubView, ErrorAndSuccessTextsReadOnLightAndDarkThemes) {
    for (const bool Dark : {false, true}) {
        SCOPED_TRACE(Dark ? "Adwaita:dark" : "Adwaita");
        SetTheme(Dark);
        TShown Shown(Exe("pass"), 96);
        TStubForm& Form = *Shown.Form;
        // The first person accepted (a success mark), the second pressed
        // Unlock with nothing typed (an error in the status line).
        Form.EditChanged(Form.Find("FEdP1"), "one");
        Form.Click(Form.Find("FBtnUnlock1"));
        Form.Click(Form.Find("FBtnUnlock2"));
        Shown.View.Sync();
        ASSERT_EQ(Form.Find("FStatus").Tone, ui::TTextTone::ttError);
        GdkPixbuf* Pic = Photograph(Shown.View.Window());
        ASSERT_NE(Pic, nullptr);
        for (const char* Name : {"FOk1", "FStatus"}) {
            const GdkRectangle Box = Allocation(Shown.View.WidgetOf(Form.Find(Name)));
            EXPECT_GE(MeasuredContrast(Pic, Box), ui::MinTextContrast) << Name;
        }
        const std::string Shot =
            std::string(QVEL_TEST_SHOTS) + "/stub-tones-" + (Dark ? "dark" : "light") + ".png";
        fs::create_directories(QVEL_TEST_SHOTS);
        EXPECT_TRUE(gdk_pixbuf_save(Pic, Shot.c_str(), "png", nullptr, nullptr));
        g_object_unref(Pic);
    }
    SetTheme(false);
}

// Run again at 200 % (GDK_SCALE=2): the picture has a pixel of its own for
// every pixel of the screen.
TEST_F(StubView, PictureIsDrawnAtTheScreensScale) {
    TShown Shown(Exe("pass"), 96);
    GtkWidget* Image = Shown.View.WidgetOf(Shown.Form->Find("FPic"));
    const int Factor = ui::ScreenScaleFactor();
    if (Factor == 1) {
        ASSERT_EQ(gtk_image_get_storage_type(GTK_IMAGE(Image)), GTK_IMAGE_PIXBUF);
        EXPECT_EQ(gdk_pixbuf_get_width(gtk_image_get_pixbuf(GTK_IMAGE(Image))), 80);
    } else {
        ASSERT_EQ(gtk_image_get_storage_type(GTK_IMAGE(Image)), GTK_IMAGE_SURFACE);
        cairo_surface_t* Surface = nullptr;
        g_object_get(Image, "surface", &Surface, nullptr);
        ASSERT_NE(Surface, nullptr);
        double Sx = 0;
        double Sy = 0;
        cairo_surface_get_device_scale(Surface, &Sx, &Sy);
        EXPECT_EQ(Sx, Factor);
        EXPECT_EQ(cairo_image_surface_get_width(Surface), 80 * Factor);
        cairo_surface_destroy(Surface);
    }
    // Its box is the designed one, in the window's pixels.
    EXPECT_EQ(Allocation(Image).width, 80);
    GdkPixbuf* Pic = Photograph(Shown.View.Window());
    ASSERT_NE(Pic, nullptr);
    EXPECT_EQ(gdk_pixbuf_get_width(Pic), 500 * Factor) << "photographed in the screen's pixels";
    fs::create_directories(QVEL_TEST_SHOTS);
    const std::string Shot =
        std::string(QVEL_TEST_SHOTS) + "/stub-at-" + std::to_string(100 * Factor) + ".png";
    EXPECT_TRUE(gdk_pixbuf_save(Pic, Shot.c_str(), "png", nullptr, nullptr));
    g_object_unref(Pic);
}

TEST_F(StubView, EveryBoxShowsItsHintAtStartAndEnterUnlocksItsRow) {
    TShown Shown(Exe("pass"), 96);
    TStubForm& Form = *Shown.Form;
    stub::TStubView& View = Shown.View;
    EXPECT_EQ(gtk_window_get_focus(View.Window()), nullptr) << "no box hides its hint";
    GtkWidget* P1 = View.WidgetOf(Form.Find("FEdP1"));
    GtkWidget* P2 = View.WidgetOf(Form.Find("FEdP2"));
    EXPECT_STREQ(gtk_entry_get_placeholder_text(GTK_ENTRY(P1)), "First passphrase");
    EXPECT_STREQ(gtk_entry_get_placeholder_text(GTK_ENTRY(P2)), "Second passphrase");
    // Every box has a name for screen readers.
    for (const char* Name : {"FEdP1", "FEdP2", "FEdDest"}) {
        AtkObject* Acc = gtk_widget_get_accessible(View.WidgetOf(Form.Find(Name)));
        const gchar* Said = atk_object_get_name(Acc);
        EXPECT_TRUE(Said != nullptr && *Said != 0) << Name;
    }
    gtk_widget_grab_focus(P1);
    gtk_entry_set_text(GTK_ENTRY(P1), "one");
    g_signal_emit_by_name(P1, "activate");
    EXPECT_TRUE(Form.Entered(1));
    EXPECT_TRUE(gtk_widget_has_focus(P2)) << "on to the second person's box";
    gtk_entry_set_text(GTK_ENTRY(P2), "two");
    g_signal_emit_by_name(P2, "activate");
    EXPECT_TRUE(Form.Entered(2));
    EXPECT_TRUE(gtk_widget_has_focus(View.WidgetOf(Form.Find("FBtnExtract"))));
}

// Any 2 of 3 people: a named row per person that fits at every resolution,
// before and after a row is accepted; photographed with one row accepted.
TEST_F(StubView, PeopleRowsFitAt96144And192Dpi) {
    for (const int Dpi : {96, 144, 192}) {
        SCOPED_TRACE(std::to_string(Dpi) + " DPI");
        TShown Shown(Exe("people"), Dpi);
        ASSERT_EQ(ui::ScreenDpi(), Dpi);
        TStubForm& Form = *Shown.Form;
        ExpectLaidOut(Shown);
        for (size_t Row = 1; Row <= 3; ++Row) {
            EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(
                             Shown.View.WidgetOf(Form.Find("FLblPerson" + std::to_string(Row))))),
                         Form.PersonName(Row).c_str());
        }
        Form.EditChanged(Form.PersonEdit(1), "alice one");
        Form.Click(Form.PersonUnlock(1));
        Shown.View.Sync();
        qvel_test::Settle();
        ASSERT_TRUE(Form.Find("FOkPerson1").Visible);
        ExpectLaidOut(Shown);
        GdkPixbuf* Pic = Photograph(Shown.View.Window());
        ASSERT_NE(Pic, nullptr);
        fs::create_directories(QVEL_TEST_SHOTS);
        const std::string Shot =
            std::string(QVEL_TEST_SHOTS) + "/stub-people-" + std::to_string(Dpi) + ".png";
        EXPECT_TRUE(gdk_pixbuf_save(Pic, Shot.c_str(), "png", nullptr, nullptr));
        g_object_unref(Pic);
    }
}

// Two of the three people type into their own boxes (Enter in one, the row's
// Unlock button in the other) and Extract opens it.
TEST_F(StubView, TwoOfThreePeopleExtractThroughTheirBoxes) {
    qvel_test::TTempDir Out;
    TShown Shown(Exe("people"), 96);
    TStubForm& Form = *Shown.Form;
    stub::TStubView& View = Shown.View;
    const auto Widget = [&](const std::string& Name) { return View.WidgetOf(Form.Find(Name)); };
    GtkWidget* Extract = Widget("FBtnExtract");
    gtk_entry_set_text(GTK_ENTRY(Widget("FEdDest")), Out.Path().c_str());
    gtk_entry_set_text(GTK_ENTRY(Widget("FEdPerson1")), "alice one");
    g_signal_emit_by_name(Widget("FEdPerson1"), "activate");
    EXPECT_TRUE(Form.PersonEntered(1));
    EXPECT_TRUE(gtk_widget_has_focus(Widget("FEdPerson2"))) << "on to the next person's box";
    EXPECT_FALSE(gtk_widget_get_sensitive(Extract));
    gtk_entry_set_text(GTK_ENTRY(Widget("FEdPerson3")), "zoe three");
    gtk_button_clicked(GTK_BUTTON(Widget("FBtnUnlockPerson3")));
    EXPECT_TRUE(Form.PersonEntered(3));
    EXPECT_FALSE(gtk_widget_get_visible(Widget("FBtnUnlockPerson3")));
    EXPECT_TRUE(gtk_widget_get_visible(Widget("FOkPerson3")));
    EXPECT_STREQ(gtk_label_get_text(GTK_LABEL(Widget("FStatus"))),
                 "2 of 3 passphrases entered, 2 needed. Press Extract.");
    ASSERT_TRUE(gtk_widget_get_sensitive(Extract));

    gtk_button_clicked(GTK_BUTTON(Extract));
    const std::string Done = "Done. Files extracted to " + Out.Path();
    EXPECT_TRUE(qvel_test::EventsUntil(
        [&] { return gtk_label_get_text(GTK_LABEL(Widget("FStatus"))) == Done; }));
    std::ifstream In(Out / "secret.txt");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(In), {}), "the payload");
    for (const char* Box : {"FEdPerson1", "FEdPerson2", "FEdPerson3"}) {
        EXPECT_STREQ(gtk_entry_get_text(GTK_ENTRY(Widget(Box))), "") << Box;
    }
}
