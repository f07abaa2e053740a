// The built unlock program as a person meets it, under a virtual X server:
// its window in each layout, two people unlocking with real mouse clicks and
// key presses, and the libraries it needs from the system.
#include "platform/plat_res.h"
#include "sfx/vel_build.h"
#include "sfx/vel_icon.h"
#include "sfx/vel_res_elf.h"
#include "sfx/vel_sfx.h"
#include "stub/stub_form.h"
#include "stub/stub_own_file.h"
#include "tests/support/file_contents.h"
#include "tests/support/file_times.h"
#include "tests/support/icon_images.h"
#include "tests/support/noise.h"
#include "tests/support/temp_dir.h"
#include "tests/support/unprivileged.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using qvel_test::FileText;
using qvel_test::TextTree;

constexpr int32_t Iterations = 100000;
const std::string Pass1 = "first person's words";
const std::string Pass2 = "second person's words";

// The output of a program run to its end, and its exit status.
std::string Capture(const std::vector<std::string>& Argv, int* Status = nullptr) {
    int Pipe[2];
    if (pipe(Pipe) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t Actions;
    posix_spawn_file_actions_init(&Actions);
    posix_spawn_file_actions_adddup2(&Actions, Pipe[1], 1);
    posix_spawn_file_actions_addclose(&Actions, Pipe[0]);
    std::vector<char*> Args;
    for (const std::string& A : Argv) {
        Args.push_back(const_cast<char*>(A.c_str()));
    }
    Args.push_back(nullptr);
    pid_t Pid = -1;
    const int Err = posix_spawnp(&Pid, Args[0], &Actions, nullptr, Args.data(), environ);
    posix_spawn_file_actions_destroy(&Actions);
    close(Pipe[1]);
    std::string Out;
    char Buf[4096];
    for (ssize_t N; (N = read(Pipe[0], Buf, sizeof Buf)) > 0;) {
        Out.append(Buf, static_cast<size_t>(N));
    }
    close(Pipe[0]);
    int WaitStatus = 0;
    if (Err == 0) {
        waitpid(Pid, &WaitStatus, 0);
    }
    if (Status != nullptr) {
        *Status = Err == 0 && WIFEXITED(WaitStatus) ? WEXITSTATUS(WaitStatus) : -1;
    }
    return Out;
}

// Runs an X tool and fails the test when it fails.
std::string X(const std::vector<std::string>& Argv) {
    int Status = 0;
    std::string Out = Capture(Argv, &Status);
    EXPECT_EQ(Status, 0) << Argv[0] << " " << (Argv.size() > 1 ? Argv[1] : "");
    return Out;
}

// A locked program started as a person would start it, with the environment
// variables and working folder given; ended when the object goes.
class TProgram {
public:
    TProgram(const std::string& Exe, const std::map<std::string, std::string>& Env,
             const std::string& Cwd = ".") {
        std::vector<std::string> Vars;
        for (char** E = environ; *E != nullptr; ++E) {
            const std::string Var = *E;
            if (Env.count(Var.substr(0, Var.find('='))) == 0) {
                Vars.push_back(Var);
            }
        }
        for (const auto& [Name, Value] : Env) {
            Vars.push_back(Name + "=" + Value);
        }
        std::vector<char*> Envp;
        for (std::string& V : Vars) {
            Envp.push_back(V.data());
        }
        Envp.push_back(nullptr);
        char* Argv[] = {const_cast<char*>(Exe.c_str()), nullptr};
        posix_spawn_file_actions_t Actions;
        posix_spawn_file_actions_init(&Actions);
        posix_spawn_file_actions_addchdir_np(&Actions, Cwd.c_str());
        const int Err = posix_spawn(&FPid, Exe.c_str(), &Actions, nullptr, Argv, Envp.data());
        posix_spawn_file_actions_destroy(&Actions);
        if (Err != 0) {
            throw std::runtime_error("cannot start " + Exe);
        }
        // The only window on this server with the title.
        const std::string Found = X({"timeout", "60", "xdotool", "search", "--sync",
                                     "--onlyvisible", "--name", "^Quorvel - secure file$"});
        FWindow = Found.substr(0, Found.find('\n'));
        if (FWindow.empty()) {
            // Without a window id, xwininfo and import would wait for a click.
            kill(FPid, SIGTERM);
            waitpid(FPid, nullptr, 0);
            throw std::runtime_error("the window of " + Exe + " did not appear");
        }
    }
    TProgram(const TProgram&) = delete;
    TProgram& operator=(const TProgram&) = delete;
    ~TProgram() {
        kill(FPid, SIGTERM);
        waitpid(FPid, nullptr, 0);
    }

    const std::string& Window() const { return FWindow; }

    void Click(int X0, int Y0) const {
        X({"xdotool", "mousemove", "--window", FWindow, std::to_string(X0), std::to_string(Y0),
           "click", "1"});
    }
    void Type(const std::string& Text) const { X({"xdotool", "type", "--delay", "5", "--", Text}); }
    void Key(const std::string& Keys) const { X({"xdotool", "key", Keys}); }
    void Shot(const std::string& Png) const { X({"import", "-window", FWindow, Png}); }

private:
    pid_t FPid = -1;
    std::string FWindow;
};

// The designed layout of a locked program, read from the window's own model.
class TLayout : public stub::IStubScreen {
public:
    explicit TLayout(std::string AExe) : FExe(std::move(AExe)), FFile(FExe, FExe), FForm(*this) {}

    // The centre of a control, and its box, in window pixels at 96 DPI.
    std::pair<int, int> Centre(const char* Name) const {
        const ui::TBounds& B = FForm.Find(Name).Bounds;
        return {B.Left + B.Width / 2, B.Top + B.Height / 2};
    }
    ui::TBounds Box(const char* Name) const { return FForm.Find(Name).Bounds; }
    const stub::TStubForm& Form() const { return FForm; }

    std::string OwnPath() override { return FExe; }
    plat::TStream& OwnFile() override { return FFile.Stream(); }
    std::optional<vel::TBytes> OwnRawResource(const std::string&) override { return {}; }
    int PixelsPerInch() override { return 96; }
    ui::TPictureRef LoadPicture(const vel::TBytes&, int, int) override { return nullptr; }
    std::optional<std::string> OpenFileDialog(const ui::TFileDialogOptions&) override { return {}; }
    std::optional<std::string> PickFolderDialog(const std::string&, const std::string&) override {
        return {};
    }
    void OpenFolder(const std::string&) override {}
    void RepaintNow(const ui::TControl&) override {}
    void ProcessMessages() override {}
    void SetBusyCursor(bool) override {}

private:
    std::string FExe;
    vel::TOwnFile FFile;
    stub::TStubForm FForm;
};

void ClickOn(const TProgram& P, const TLayout& L, const char* Name) {
    const auto [X0, Y0] = L.Centre(Name);
    P.Click(X0, Y0);
}

// Whether a screenshot shows, inside the control's box, a pixel for which
// Match holds.
bool Shows(const std::string& Png, const ui::TBounds& Box,
           const std::function<bool(int R, int G, int B)>& Match) {
    GError* Error = nullptr;
    GdkPixbuf* Pic = gdk_pixbuf_new_from_file(Png.c_str(), &Error);
    if (Pic == nullptr) {
        g_error_free(Error);
        return false;
    }
    const int Channels = gdk_pixbuf_get_n_channels(Pic);
    const int Stride = gdk_pixbuf_get_rowstride(Pic);
    const guchar* Pixels = gdk_pixbuf_read_pixels(Pic);
    bool Found = false;
    for (int Y = Box.Top; Y < Box.Top + Box.Height && !Found; ++Y) {
        for (int X0 = Box.Left; X0 < Box.Left + Box.Width && !Found; ++X0) {
            const guchar* P = Pixels + Y * Stride + X0 * Channels;
            Found = Match(P[0], P[1], P[2]);
        }
    }
    g_object_unref(Pic);
    return Found;
}

// "Accepted ✓" in the theme's success colour, darkened to read.
bool Green(int R, int G, int B) {
    return G >= 90 && G > R + 40 && G > B + 20;
}
bool DarkRed(int R, int G, int B) {
    return R >= 100 && G < 50 && B < 50;
} // an error
bool LockBlue(int R, int G, int B) {
    return B > R + 40 && B > G + 20;
} // the blue of the padlock picture

// Polls Condition until it holds or the time is up.
bool WaitFor(const std::function<bool()>& Condition, std::chrono::seconds Limit = 60s) {
    const auto Deadline = std::chrono::steady_clock::now() + Limit;
    while (std::chrono::steady_clock::now() < Deadline) {
        if (Condition()) {
            return true;
        }
        std::this_thread::sleep_for(100ms);
    }
    return Condition();
}

class Velstub : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        Dir = new qvel_test::TTempDir();
        fs::create_directories(*Dir / "data/inner");
        std::ofstream(*Dir / "data/note.txt") << "for both of us";
        std::string Big(300 * 1024, '\0');
        for (size_t I = 0; I < Big.size(); ++I) {
            Big[I] = static_cast<char>((I * 40503U) >> 7);
        }
        std::ofstream(*Dir / "data/inner/big.bin", std::ios::binary) << Big;
        qvel_test::SetMTime(*Dir / "data/note.txt", NoteTime);
        qvel_test::SetMTime(*Dir / "data/inner", InnerTime);
        vel::BuildLockedProgram({.StubPath = QVEL_VELSTUB,
                                 .Source = *Dir / "data",
                                 .OutputPath = *Dir / "pass.run",
                                 .Cipher = "aes-256-gcm",
                                 .Iterations = Iterations},
                                vel::KeysFromPassphrases(Pass1, Pass2));
        vel::CreateKeyFile(*Dir / "k.qkey");
        vel::BuildLockedProgram({.StubPath = QVEL_VELSTUB,
                                 .Source = *Dir / "data",
                                 .OutputPath = *Dir / "key.run",
                                 .Cipher = "chacha20-poly1305",
                                 .Iterations = Iterations},
                                vel::KeysFromKeyFile(vel::LoadKeyFile(*Dir / "k.qkey")));

        // The desktop's folder opener, replaced by one that writes down what
        // it was asked to open.
        fs::create_directory(*Dir / "bin");
        std::ofstream(*Dir / "bin/xdg-open")
            << "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" << (*Dir / "opened.log") << "'\n";
        fs::permissions(*Dir / "bin/xdg-open", fs::perms::owner_all);
        // An OpenSSL configuration that leaves no algorithm at all: a program
        // that read it could not unlock anything.
        std::ofstream(*Dir / "null.cnf") << "openssl_conf = openssl_init\n"
                                            "[openssl_init]\nproviders = provider_sect\n"
                                            "[provider_sect]\nnull = null_sect\n"
                                            "[null_sect]\nactivate = 1\n";
        fs::create_directories(QVEL_SCREENSHOTS);
    }
    static void TearDownTestSuite() {
        delete Dir;
        Dir = nullptr;
    }

    static std::map<std::string, std::string> Env() {
        return {{"PATH", *Dir / "bin" + ":" + std::getenv("PATH")},
                {"OPENSSL_CONF", *Dir / "null.cnf"}};
    }
    static std::string Opened() { return FileText(*Dir / "opened.log"); }

    static qvel_test::TTempDir* Dir;
    // To the nanosecond, one before 1970: given back by the window's unlock.
    static constexpr int64_t NoteTime = 1262304000123456789;
    static constexpr int64_t InnerTime = -86400LL * 1000000000 + 7;
};
qvel_test::TTempDir* Velstub::Dir = nullptr;

TEST_F(Velstub, ShowsEachLayoutInItsWindow) {
    const std::pair<const char*, std::string> Cases[] = {
        {"empty", QVEL_VELSTUB}, {"passphrases", *Dir / "pass.run"}, {"keyfile", *Dir / "key.run"}};
    for (const auto& [Name, Exe] : Cases) {
        SCOPED_TRACE(Name);
        const TLayout Layout(Exe);
        const TProgram P(Exe, Env());
        EXPECT_EQ(X({"xdotool", "getwindowname", P.Window()}), "Quorvel - secure file\n");
        const std::string Info = X({"xwininfo", "-id", P.Window()});
        EXPECT_NE(Info.find("Width: 500\n"), std::string::npos) << Info;
        EXPECT_NE(Info.find("Height: " + std::to_string(Layout.Form().ClientHeight()) + "\n"),
                  std::string::npos)
            << Info;
        const std::string Props =
            X({"xprop", "-id", P.Window(), "WM_CLASS", "_NET_WM_ICON", "_NET_WM_NAME"});
        EXPECT_NE(Props.find("WM_CLASS(STRING) = \"qvel\""), std::string::npos) << Props;
        // The icon comes from the program's own MAINICON: every size that the
        // X server takes in one property.
        for (const char* Size : {"16 x 16", "24 x 24", "32 x 32", "48 x 48"}) {
            EXPECT_NE(Props.find(std::string("Icon (") + Size + "):"), std::string::npos) << Size;
        }
        // The picture is drawn at the top right, once the window has drawn.
        const std::string Png = std::string(QVEL_SCREENSHOTS) + "/stub-" + Name + ".png";
        EXPECT_TRUE(WaitFor([&] {
            P.Shot(Png);
            return Shows(Png, Layout.Box("FPic"), LockBlue);
        }));
    }
}

TEST_F(Velstub, TwoPeopleUnlockWithRealInput) {
    qvel_test::TTempDir Out;
    const std::string Exe = *Dir / "pass.run";
    const TLayout L(Exe);
    const TProgram P(Exe, Env());
    const std::string Shot = Out / "shot.png";
    const auto Marks = [&](bool Want) {
        return WaitFor([&] {
            P.Shot(Shot);
            return Shows(Shot, L.Box("FOk1"), Green) == Want &&
                   Shows(Shot, L.Box("FOk2"), Green) == Want;
        });
    };
    const auto EnterBoth = [&](const std::string& First, const std::string& Second) {
        ClickOn(P, L, "FEdP1");
        P.Type(First);
        ClickOn(P, L, "FBtnUnlock1");
        ClickOn(P, L, "FEdP2");
        P.Type(Second);
        ClickOn(P, L, "FBtnUnlock2");
    };
    const std::string Dest = Out / "extracted";

    // Each person types the other's passphrase: both marks appear, and
    // Extract then fails with the error in dark red and both marks gone.
    EnterBoth(Pass2, Pass1);
    ASSERT_TRUE(Marks(true)) << "both passphrases accepted";
    ClickOn(P, L, "FEdDest");
    P.Key("ctrl+a");
    P.Type(Dest);
    ClickOn(P, L, "FBtnExtract");
    ASSERT_TRUE(WaitFor([&] {
        P.Shot(Shot);
        return Shows(Shot, L.Box("FStatus"), DarkRed) && !Shows(Shot, L.Box("FOk1"), Green) &&
               !Shows(Shot, L.Box("FOk2"), Green);
    })) << "wrong passphrases reported";
    P.Shot(std::string(QVEL_SCREENSHOTS) + "/stub-wrong-passphrases.png");
    EXPECT_EQ(Opened(), "");

    // Typed again into the edits as they are now: had they kept the wrong
    // text, this would fail as well. Enter presses Extract.
    EnterBoth(Pass1, Pass2);
    ASSERT_TRUE(Marks(true));
    P.Shot(std::string(QVEL_SCREENSHOTS) + "/stub-accepted.png");
    ClickOn(P, L, "FEdDest");
    P.Key("Return");
    ASSERT_TRUE(WaitFor([&] { return !Opened().empty(); })) << "no folder opened";
    EXPECT_EQ(Opened(), Dest + "\n");
    EXPECT_EQ(TextTree(Dest + "/data"), TextTree(*Dir / "data"));
    EXPECT_EQ(qvel_test::MTimeOf(Dest + "/data/note.txt"), NoteTime);
    EXPECT_EQ(qvel_test::MTimeOf(Dest + "/data/inner"), InnerTime);
    P.Shot(std::string(QVEL_SCREENSHOTS) + "/stub-done.png");
    fs::remove(*Dir / "opened.log");
}

// Escape in the middle of a large extraction, then Yes: the run stops, the
// file it was writing is removed, nothing is opened and the window stays.
TEST_F(Velstub, EscapeThenYesStopsALargeExtraction) {
    qvel_test::TTempDir T;
    fs::create_directory(T / "data");
    std::ofstream(T / "data/noise.bin", std::ios::binary) << qvel_test::Noise(64 << 20);
    vel::BuildLockedProgram({.StubPath = QVEL_VELSTUB,
                             .Source = T / "data",
                             .OutputPath = T / "large.run",
                             .Cipher = "aes-256-gcm",
                             .Iterations = Iterations},
                            vel::KeysFromPassphrases(Pass1, Pass2));
    const std::string Exe = T / "large.run";
    const TLayout L(Exe);
    const TProgram P(Exe, Env());
    // Enter in each box presses its row's Unlock; the focus moves on by itself.
    ClickOn(P, L, "FEdP1");
    P.Type(Pass1);
    P.Key("Return");
    P.Type(Pass2);
    P.Key("Return");
    ClickOn(P, L, "FEdDest");
    P.Key("ctrl+a");
    const std::string Dest = T / "out";
    P.Type(Dest);
    ClickOn(P, L, "FBtnExtract");
    P.Key("Escape");
    const std::string Found =
        X({"timeout", "60", "xdotool", "search", "--sync", "--onlyvisible", "--name", "^Quorvel$"});
    const std::string Dialog = Found.substr(0, Found.find('\n'));
    ASSERT_FALSE(Dialog.empty()) << "no question";
    X({"xdotool", "windowfocus", "--sync", Dialog, "key", "alt+y"});
    const std::string Shot = T / "shot.png";
    ASSERT_TRUE(WaitFor([&] {
        P.Shot(Shot);
        return Shows(Shot, L.Box("FStatus"), DarkRed);
    })) << "the run never ended";
    P.Shot(std::string(QVEL_SCREENSHOTS) + "/stub-stopped.png");
    EXPECT_FALSE(fs::exists(Dest + "/data/noise.bin")) << "a file cut short was left";
    EXPECT_EQ(Opened(), "");
    EXPECT_EQ(X({"xdotool", "getwindowname", P.Window()}), "Quorvel - secure file\n");
}

TEST_F(Velstub, KeyFileUnlockWithRealInput) {
    qvel_test::TTempDir Out;
    const std::string Exe = *Dir / "key.run";
    const TLayout L(Exe);
    const TProgram P(Exe, Env(), Out.Path());
    ClickOn(P, L, "FEdP1");
    P.Type(*Dir / "k.qkey");
    ClickOn(P, L, "FEdDest");
    P.Key("ctrl+a");
    // A folder typed relative to the working folder is opened by its absolute
    // path, so that no name can pass for an option of the opener.
    P.Type("--help");
    ClickOn(P, L, "FBtnExtract");
    ASSERT_TRUE(WaitFor([&] { return !Opened().empty(); })) << "no folder opened";
    EXPECT_EQ(Opened(), Out / "--help" + "\n");
    EXPECT_EQ(TextTree(Out / "--help/data"), TextTree(*Dir / "data"));
    fs::remove(*Dir / "opened.log");
}

TEST_F(Velstub, RenamedWhileItsWindowIsOpenItStillExtracts) {
    qvel_test::TTempDir Out;
    const std::string Exe = Out / "program.run";
    fs::copy_file(*Dir / "key.run", Exe);
    const TLayout L(Exe);
    const TProgram P(Exe, Env());
    fs::rename(Exe, Out / "renamed.run");
    ClickOn(P, L, "FEdP1");
    P.Type(*Dir / "k.qkey");
    ClickOn(P, L, "FEdDest");
    P.Key("ctrl+a");
    P.Type(Out / "extracted");
    ClickOn(P, L, "FBtnExtract");
    ASSERT_TRUE(WaitFor([&] { return !Opened().empty(); })) << "no folder opened";
    EXPECT_EQ(TextTree(Out / "extracted/data"), TextTree(*Dir / "data"));
    fs::remove(*Dir / "opened.log");
}

TEST_F(Velstub, DesktopTypesALockedProgramAsAProgram) {
    // As a file manager asks, by name and content: an ".exe" name would make
    // it a Windows program, offered to Wine or to nothing.
    const std::string Info = X({"env", "GIO_USE_VFS=local", "gio", "info", "-a",
                                "standard::content-type", *Dir / "pass.run"});
    EXPECT_NE(Info.find("standard::content-type: application/x-executable\n"), std::string::npos)
        << Info;
}

bool DarkText(int R, int G, int B) {
    return R < 90 && G < 90 && B < 90;
} // the status line in the window-text colour
bool Face(int R, int G, int B) {
    return std::min({R, G, B}) >= 200 && std::max({R, G, B}) < 255 &&
           std::max({R, G, B}) - std::min({R, G, B}) < 10;
} // the window's light grey, which the bare server's black and white never shows

// The icon images the window gives the desktop, as xprop lists them.
std::string WindowIcons(const TProgram& P) {
    const std::string Props = X({"xprop", "-id", P.Window(), "_NET_WM_ICON"});
    std::string Sizes;
    const std::regex Icon("Icon \\(([0-9]+ x [0-9]+)\\):");
    for (std::sregex_iterator I(Props.begin(), Props.end(), Icon), End; I != End; ++I) {
        Sizes += (*I)[1].str() + ";";
    }
    return Sizes;
}

// What a started program shows: its window, the picture at the top right or
// not, the icon images it gives the desktop, and a status line in dark red
// for an error or in the window-text colour otherwise. Layout is what the
// window's own rules lay out for the same file.
void ExpectStartedWindow(const std::string& Exe, const TLayout& Layout, bool Picture,
                         const std::string& Icons, bool ErrorStatus,
                         const std::map<std::string, std::string>& Env) {
    const TProgram P(Exe, Env);
    EXPECT_EQ(WindowIcons(P), Icons);
    const qvel_test::TTempDir T;
    const std::string Shot = T / "shot.png";
    // The window draws in one frame: once its status line shows on the
    // window's face, so does the picture, if there is one.
    EXPECT_TRUE(WaitFor([&] {
        P.Shot(Shot);
        return Shows(Shot, Layout.Box("FStatus"), Face) &&
               Shows(Shot, Layout.Box("FStatus"), ErrorStatus ? DarkRed : DarkText);
    })) << "the window never drew its status line";
    EXPECT_EQ(Shows(Shot, Layout.Box("FPic"), LockBlue), Picture);
    EXPECT_EQ(Shows(Shot, Layout.Box("FStatus"), DarkRed), ErrorStatus);
}

TEST_F(Velstub, StartUpEndsInAWindowWhateverItsResourcesHold) {
    qvel_test::TTempDir T;
    // A resource section with an unknown version: no picture, no icon.
    const std::vector<uint8_t> Section =
        plat::EncodeResources(plat::ReadResources(*Dir / "pass.run"));
    std::vector<uint8_t> Damaged = qvel_test::FileBytes(*Dir / "pass.run");
    const auto At = std::search(Damaged.begin(), Damaged.end(), Section.begin(), Section.end());
    ASSERT_NE(At, Damaged.end());
    At[4] = 9;
    qvel_test::PutFile(T / "damaged.run", Damaged);
    fs::permissions(T / "damaged.run", fs::perms::owner_all);
    // A stub given by hand an icon image of 16384 x 16384 pixels, which no
    // locker lets through and which would take gigabytes to decode: the
    // picture, and no icon.
    const std::vector<uint8_t> Png = qvel_test::BlackPng(16384, 16384);
    vel::TIcoEntry Entry;
    Entry.BitCount = 32;
    Entry.Planes = 1;
    Entry.BytesInRes = static_cast<uint32_t>(Png.size());
    const vel::TBytes Group = vel::BuildGroupIcon({Entry});
    const std::vector<uint8_t> Stub = qvel_test::FileBytes(QVEL_VELSTUB);
    std::vector<plat::TResource> Resources = vel::ElfResources(Stub);
    plat::PutResource(Resources, {plat::RT_ICON, plat::TResName::Numbered(1), 0, Png});
    plat::PutResource(Resources,
                      {plat::RT_GROUP_ICON, plat::TResName::Named(vel::MainIconName), 0, Group});
    qvel_test::PutFile(T / "huge-icon-stub", vel::ElfWithResources(Stub, Resources));
    fs::permissions(T / "huge-icon-stub", fs::perms::owner_all);
    vel::BuildLockedProgram({.StubPath = T / "huge-icon-stub",
                             .Source = *Dir / "data/note.txt",
                             .OutputPath = T / "huge-icon.run",
                             .Cipher = "aes-256-gcm",
                             .Iterations = Iterations},
                            vel::KeysFromPassphrases(Pass1, Pass2));

    for (const auto& [Name, Picture] : {std::pair{"damaged.run", false}, {"huge-icon.run", true}}) {
        SCOPED_TRACE(Name);
        const TLayout L(T / Name);
        EXPECT_TRUE(L.Form().Found());
        ExpectStartedWindow(T / Name, L, Picture, "", false, Env());
    }
}

TEST_F(Velstub, UnreadableOwnFileOpensTheWindowWithTheErrorInItsStatus) {
    if (qvel_test::RanAsNobody()) {
        return;
    }
    // It can be started, not read.
    qvel_test::TTempDir T;
    fs::copy_file(*Dir / "pass.run", T / "unreadable.run");
    fs::permissions(T / "unreadable.run", fs::perms::owner_exec);
    // The layout of a file that cannot be read is that of a missing one.
    const TLayout L(T / "missing");
    EXPECT_FALSE(L.Form().Found());
    ExpectStartedWindow(T / "unreadable.run", L, false, "", true, Env());
}

TEST_F(Velstub, ChosenIconAddsLittleMoreThanItsOwnBytes) {
    // The release stub, or this build's without its symbol tables, which would
    // otherwise follow the resources and make the icon's update append them.
    const char* UnderTest = std::getenv("QVEL_VELSTUB_UNDER_TEST");
    qvel_test::TTempDir T;
    const std::string Stub = T / "velstub";
    X({"strip", "-o", Stub, UnderTest != nullptr ? UnderTest : QVEL_VELSTUB});
    const std::vector<uint8_t> Ico = qvel_test::IcoFile({{qvel_test::IconDib(16, 16), 16, 16}});
    ASSERT_LT(Ico.size(), 1200U);
    qvel_test::PutFile(T / "one.ico", Ico);
    const std::string Out = T / "locked.run";
    vel::BuildLockedProgram({.StubPath = Stub,
                             .Source = *Dir / "data/note.txt",
                             .OutputPath = Out,
                             .Cipher = "aes-256-gcm",
                             .Iterations = Iterations,
                             .IconFile = T / "one.ico"},
                            vel::KeysFromPassphrases(Pass1, Pass2));
    const vel::TPayloadLocation L = vel::FindPayload(Out);
    ASSERT_TRUE(L.Found);
    EXPECT_LT(L.Offset - static_cast<int64_t>(fs::file_size(Stub)), 5 * 1024);

    // The rewritten program starts, with the chosen icon.
    const TProgram P(Out, Env());
    const std::string Props = X({"xprop", "-id", P.Window(), "_NET_WM_ICON"});
    EXPECT_NE(Props.find("Icon (16 x 16):"), std::string::npos) << Props;
    EXPECT_EQ(Props.find("Icon (32 x 32):"), std::string::npos) << Props;
}

// The stub whose links are read: the release build's when scripts/test.sh
// names it, the one users get; else this build's. Empty when this build's
// carries a sanitizer runtime, which brings libraries and symbols of its own.
std::string LinkedStub() {
    if (const char* UnderTest = std::getenv("QVEL_VELSTUB_UNDER_TEST")) {
        return UnderTest;
    }
#ifdef QVEL_SANITIZED
    return {};
#else
    return QVEL_VELSTUB;
#endif
}

TEST_F(Velstub, NeedsOnlyLibrariesEveryDesktopShips) {
    const std::string Exe = LinkedStub();
    if (Exe.empty()) {
        GTEST_SKIP() << "a sanitizer runtime is linked in this build";
    }
    // Linked directly: the C library, GTK 3 and the libraries under it,
    // libcrypto 3, zlib and the unwinder; the C++ runtime is inside the program.
    const std::regex Direct("lib(c|m|gtk-3|gdk-3|gdk_pixbuf-2\\.0|gobject-2\\.0|glib-2\\.0|"
                            "gio-2\\.0|pango-1\\.0|pangocairo-1\\.0|cairo|cairo-gobject|"
                            "crypto|z|gcc_s)\\.so\\.[0-9]+|ld-linux-x86-64\\.so\\.2");
    const std::string Dynamic = X({"readelf", "-d", Exe});
    const std::regex Needed("\\(NEEDED\\)\\s+Shared library: \\[([^\\]]+)\\]");
    int Count = 0;
    for (std::sregex_iterator I(Dynamic.begin(), Dynamic.end(), Needed), End; I != End; ++I) {
        const std::string Lib = (*I)[1];
        EXPECT_TRUE(std::regex_match(Lib, Direct)) << Lib;
        EXPECT_NE(Lib, "libcrypto.so.1.1");
        ++Count;
    }
    EXPECT_GT(Count, 0);
    EXPECT_NE(Dynamic.find("[libcrypto.so.3]"), std::string::npos);

    // Everything loaded with them: what GTK 3 itself brings along.
    const std::regex Closure(
        "linux-vdso\\.so\\.1|ld-linux-x86-64\\.so\\.2|"
        "lib(c|m|dl|pthread|rt)\\.so\\.[0-9]+|"
        "lib(gtk|gdk)-3\\.so\\.0|libgdk_pixbuf-2\\.0\\.so\\.0|"
        "lib(glib|gobject|gio|gmodule|gthread)-2\\.0\\.so\\.0|"
        "libpango(cairo|ft2|xft)?-1\\.0\\.so\\.0|libcairo(-gobject)?\\.so\\.2|"
        "libharfbuzz\\.so\\.0|libfontconfig\\.so\\.1|libfreetype\\.so\\.6|libfribidi\\.so\\.0|"
        "libthai\\.so\\.0|libdatrie\\.so\\.1|libgraphite2\\.so\\.3|libpixman-1\\.so\\.0|"
        "libpng16\\.so\\.16|libjpeg\\.so\\.[0-9]+|libexpat\\.so\\.1|libbrotli(common|dec)\\.so\\.1|"
        "libbz2\\.so\\.1(\\.0)?|libatk-1\\.0\\.so\\.0|libatk-bridge-2\\.0\\.so\\.0|"
        "libatspi\\.so\\.0|libdbus-1\\.so\\.3|libepoxy\\.so\\.0|libxkbcommon\\.so\\.0|"
        "libwayland-(client|cursor|egl)\\.so\\.[01]|libX[a-zA-Z0-9]*\\.so\\.[0-9]+|"
        "libxcb(-[a-z]+)?\\.so\\.[0-9]+|libffi\\.so\\.[0-9]+|libpcre2-8\\.so\\.0|"
        "libmount\\.so\\.1|libblkid\\.so\\.1|libselinux\\.so\\.1|libsystemd\\.so\\.0|"
        "libcap\\.so\\.2|libgcrypt\\.so\\.20|libgpg-error\\.so\\.0|liblz4\\.so\\.1|"
        "liblzma\\.so\\.5|libzstd\\.so\\.1|libbsd\\.so\\.0|libmd\\.so\\.0|"
        "libcrypto\\.so\\.3|libz\\.so\\.1|libgcc_s\\.so\\.1");
    const std::string Loaded = X({"ldd", Exe});
    std::istringstream Lines(Loaded);
    for (std::string Line; std::getline(Lines, Line);) {
        const size_t From = Line.find_first_not_of(" \t");
        const std::string Path = Line.substr(From, Line.find_first_of(" \t", From) - From);
        const std::string Lib = Path.substr(Path.rfind('/') + 1);
        EXPECT_TRUE(std::regex_match(Lib, Closure)) << Line;
        EXPECT_EQ(Line.find("not found"), std::string::npos) << Line;
    }
    for (const char* Never : {"libstdc++", "libssl"}) {
        EXPECT_EQ(Loaded.find(Never), std::string::npos) << Never;
    }
}

// A version tag's numbers, "2.34" as {2, 34}.
std::vector<int> VersionNumbers(const std::string& Text) {
    std::vector<int> Numbers;
    std::istringstream In(Text);
    for (std::string Part; std::getline(In, Part, '.');) {
        Numbers.push_back(std::stoi(Part));
    }
    return Numbers;
}

TEST_F(Velstub, NeedsNoSymbolNewerThanTheOldestDesktopHas) {
    const std::string Exe = LinkedStub();
    if (Exe.empty()) {
        GTEST_SKIP() << "a sanitizer runtime is linked in this build";
    }
    // The newest version of each library's symbols that RHEL 9 and Ubuntu
    // 22.04, the oldest systems with OpenSSL 3 and GTK 3, define. Symbols of
    // the GTK stack carry no version ("Base"); the C++ runtime is inside the
    // program, so its tags (GLIBCXX, CXXABI) must not appear at all.
    const std::map<std::string, std::string> Newest = {
        {"GLIBC", "2.34"}, {"OPENSSL", "3.0.0"}, {"GCC", "7.0.0"}, {"ZLIB", "1.2.11"}};
    const std::string Table = X({"objdump", "-T", Exe});
    const std::regex Symbol("\\t[0-9a-f]{16} +\\(?([^ )]+)\\)? +(\\S+)\\n");
    int Count = 0;
    for (std::sregex_iterator I(Table.begin(), Table.end(), Symbol), End; I != End; ++I) {
        ++Count;
        const std::string Version = (*I)[1];
        const std::string Name = (*I)[2];
        if (Version == "Base") {
            continue;
        }
        const size_t Cut = Version.rfind('_');
        const auto Limit = Newest.find(Version.substr(0, Cut == std::string::npos ? 0 : Cut));
        if (Limit == Newest.end() ||
            Version.find_first_not_of("0123456789.", Cut + 1) != std::string::npos) {
            ADD_FAILURE() << Name << " needs " << Version;
            continue;
        }
        EXPECT_LE(VersionNumbers(Version.substr(Cut + 1)), VersionNumbers(Limit->second))
            << Name << " needs " << Version;
    }
    EXPECT_GT(Count, 100) << Table;

    // Every recipient downloads it. The release build drops every section
    // nothing calls (without that the static C++ runtime alone would take it
    // well past 1 MiB), links no lock code and not the runtime's demangler.
    // The unlock's file writers took it from about 776,000 bytes to 817,000.
    if (std::getenv("QVEL_VELSTUB_UNDER_TEST") != nullptr) {
        EXPECT_LT(fs::file_size(Exe), 900000U);
    }
}

} // namespace
