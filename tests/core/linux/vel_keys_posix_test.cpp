// What key files add on Linux: a FIFO refused without waiting, the new file the
// owner's alone, and an existing name's mode and link left as they were.
#include "core/vel_core.h"
#include "tests/core/pipeline_support.h"
#include "tests/support/file_contents.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using qtest::ErrorOf;
using qtest::TTempDir;
using qvel_test::PutFile;

TEST(VelKeyFile, AFifoIsRefusedWithoutWaiting) {
    TTempDir Dir;
    // A FIFO would block a plain open until some writer came.
    const std::string Fifo = Dir / "fifo.qkey";
    ASSERT_EQ(::mkfifo(Fifo.c_str(), 0600), 0);
    EXPECT_EQ(ErrorOf([&] { vel::LoadKeyFile(Fifo); }), "That does not look like a qvel keyfile");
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
