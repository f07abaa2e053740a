// What key files add on Linux: a FIFO refused without waiting, the new file the
// owner's alone, and an existing name's mode and link left as they were.
#include "core/vel_core.h"
#include "tests/core/pipeline_support.h"
#include "tests/support/file_contents.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace {

using qtest::ErrorOf;
using qtest::TTempDir;
using qvel_test::PutFile;

// What is no file says what it is, and is refused without waiting (a FIFO
// would block a plain open until some writer came).
TEST(VelKeyFile, SpecialFilesAndLinksSayWhatTheyAre) {
    TTempDir Dir;
    const std::string Fifo = Dir / "fifo.qkey";
    ASSERT_EQ(::mkfifo(Fifo.c_str(), 0600), 0);
    const std::string Socket = Dir / "socket.qkey";
    const int Fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un Address{};
    Address.sun_family = AF_UNIX;
    ASSERT_LT(Socket.size(), sizeof Address.sun_path);
    std::copy(Socket.begin(), Socket.end(), Address.sun_path);
    ASSERT_EQ(::bind(Fd, reinterpret_cast<const sockaddr*>(&Address), sizeof Address), 0);
    PutFile(Dir / "good.qkey", std::vector<uint8_t>(64, 1));
    ASSERT_EQ(::symlink("good.qkey", (Dir / "to-good.qkey").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere.qkey", (Dir / "dangling.qkey").c_str()), 0);
    ASSERT_EQ(::symlink(".", (Dir / "to-folder.qkey").c_str()), 0);
    const struct {
        std::string Path;
        std::string Problem;
    } Cases[] = {
        {Fifo, "That is a pipe, not a keyfile: " + Fifo},
        {"/dev/null", "That is a device, not a keyfile: /dev/null"},
        {Socket, "That is a socket, not a keyfile: " + Socket},
        {Dir / "to-good.qkey", ""},
        {Dir / "dangling.qkey", "No such file: " + Dir / "dangling.qkey"},
        {Dir / "to-folder.qkey", "That is a folder, not a keyfile: " + Dir / "to-folder.qkey"},
    };
    for (const auto& C : Cases) {
        EXPECT_EQ(vel::KeyFilePathProblem(C.Path), C.Problem) << C.Path;
        if (!C.Problem.empty()) {
            EXPECT_EQ(ErrorOf([&] { vel::LoadKeyFile(C.Path); }), C.Problem);
        }
    }
    ::close(Fd);
}

TEST(VelKeyFile, ANewKeyFileIsTheOwnersAlone) {
    TTempDir Dir;
    const std::string A = Dir / "a.qkey";
    vel::CreateKeyFile(A);
    struct stat St {};
    ASSERT_EQ(::stat(A.c_str(), &St), 0);
    EXPECT_EQ(St.st_mode & 0777, 0600u);
}

// The mode of what holds the name, and what a link there points to, stay as they were.
TEST(VelKeyFile, AnExistingNamesModeAndLinkAreNeverTouched) {
    TTempDir Dir;
    const std::string File = Dir / "taken.qkey";
    PutFile(File, {1, 2, 3});
    ASSERT_EQ(::chmod(File.c_str(), 0644), 0);
    const std::string Link = Dir / "link.qkey";
    const std::string Target = Dir / "target";
    ASSERT_EQ(::symlink(Target.c_str(), Link.c_str()), 0);

    const std::string Exists = "That keyfile already exists - choose a new name";
    for (const std::string& Name : {File, Link}) {
        EXPECT_EQ(ErrorOf([&] { vel::CreateKeyFile(Name); }), Exists) << Name;
    }
    struct stat St {};
    ASSERT_EQ(::stat(File.c_str(), &St), 0);
    EXPECT_EQ(St.st_mode & 0777, 0644u);
    EXPECT_NE(::access(Target.c_str(), F_OK), 0) << "the dangling link's target was created";
    ASSERT_EQ(::lstat(Link.c_str(), &St), 0);
    EXPECT_TRUE(S_ISLNK(St.st_mode));
}

} // namespace
