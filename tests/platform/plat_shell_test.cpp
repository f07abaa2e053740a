// Opening a folder in the desktop: the opener gets one argument, the folder's
// absolute path, whatever the folder is called.
#include "platform/plat_shell.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using qvel_test::FileText;

// A stand-in opener on PATH that writes down its arguments, one a line,
// and whether its standard input is /dev/null and it leads its own session.
class PlatShell : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directory(Dir / "bin");
        std::ofstream(Dir / "bin/xdg-open")
            << "#!/bin/sh\n"
               "log='"
            << (Dir / "log")
            << "'\n"
               "for a in \"$@\"; do printf '%s\\n' \"$a\" >> \"$log\"; done\n"
               "[ \"$(readlink /proc/self/fd/0)\" = /dev/null ] && echo stdin-null >> \"$log\"\n"
               "[ \"$(cut -d' ' -f6 /proc/$$/stat)\" = $$ ] && echo own-session >> \"$log\"\n";
        fs::permissions(Dir / "bin/xdg-open", fs::perms::owner_all);
        FPath = std::getenv("PATH");
        setenv("PATH", (Dir / "bin" + ":" + FPath).c_str(), 1);
        FCwd = fs::current_path();
        fs::current_path(Dir.Path());
    }
    void TearDown() override {
        fs::current_path(FCwd);
        setenv("PATH", FPath.c_str(), 1);
    }

    // What the opener was given for one call.
    std::string Run(const std::string& Folder) {
        fs::remove(Dir / "log");
        const pid_t Pid = plat::ShellOpenFolder(Folder);
        EXPECT_GT(Pid, 0);
        int Status = -1;
        EXPECT_EQ(waitpid(Pid, &Status, 0), Pid);
        return FileText(Dir / "log");
    }

    qvel_test::TTempDir Dir;
    std::string FPath;
    fs::path FCwd;
};

TEST_F(PlatShell, OpenerGetsTheAbsoluteFolder) {
    const std::string Tail = "stdin-null\nown-session\n";
    const std::pair<std::string, std::string> Cases[] = {
        {Dir.Path(), Dir.Path() + "\n"},
        {Dir / "a b/", Dir / "a b/" + "\n"},
        // Names that would otherwise read as an option or a web address.
        {"--help", Dir / "--help" + "\n"},
        {"-x", Dir / "-x" + "\n"},
        {"https://example.org/x", Dir / "https:/example.org/x" + "\n"},
        {"a/../b; rm -rf ~", Dir / "b; rm -rf ~" + "\n"},
    };
    for (const auto& [Folder, Expected] : Cases) {
        EXPECT_EQ(Run(Folder), Expected + Tail) << Folder;
    }
}

TEST_F(PlatShell, NothingToStart) {
    EXPECT_EQ(plat::ShellOpenFolder(""), -1);
    EXPECT_EQ(plat::SpawnDetached({}), -1);
    EXPECT_EQ(plat::SpawnDetached({"qvel-no-such-program"}), -1);
}

// Files dropped on the locker arrive as a text/uri-list; files handed to it by
// its launcher arrive as arguments.
TEST(FilesFromUriList, Table) {
    using TList = std::vector<std::string>;
    const std::pair<std::string, TList> Cases[] = {
        {"file:///home/u/My%20Photos\r\nfile:///tmp/b.txt\r\n",
         {"/home/u/My Photos", "/tmp/b.txt"}},
        {"# from the file manager\r\nfile://localhost/srv/x\r\n", {"/srv/x"}},
        {"file:/short/form", {"/short/form"}},
        {"FILE:///upper/scheme", {"/upper/scheme"}},
        {"file:///home/u/Folder/", {"/home/u/Folder/"}},
        {"file:///caf%C3%A9/%e2%82%ac", {"/caf\xC3\xA9/\xE2\x82\xAC"}},
        {"file:///a%3Fb?query#frag", {"/a?b"}},
        {"https://example.com/a\r\nfile://elsewhere/x\r\nfile:///kept", {"/kept"}},
        {"file:///cut%00here\r\nfile:///bad%G1\r\nfile:///end%2", {}},
        {"file:relative/path\r\nfile://", {}},
        {"", {}},
    };
    for (const auto& [List, Files] : Cases) {
        EXPECT_EQ(plat::FilesFromUriList(List), Files) << List;
    }
}

TEST(FilesFromArgs, AbsoluteInOrderWithoutTheProgramOrEmptyArguments) {
    const std::string Here = std::filesystem::current_path().string();
    const char* Argv[] = {"quorvel", "/home/u/My Photos", "", "notes.txt", "../up/x", "/tmp/b/"};
    EXPECT_EQ(plat::FilesFromArgs(6, Argv),
              (std::vector<std::string>{"/home/u/My Photos", Here + "/notes.txt", Here + "/../up/x",
                                        "/tmp/b/"}));
    EXPECT_TRUE(plat::FilesFromArgs(1, Argv).empty());
}

} // namespace
