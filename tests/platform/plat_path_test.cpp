/*
 * Tests the path functions on text: absolute and normal forms, the test for a root, and the
 * comparisons for "same" and "below". The last two run over tables of cases, and drive letters,
 * backslashes and network shares are tried only on Windows.
 */
#include "platform/plat_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// generic_u8string gives UTF-8 with "/" on every system. Its char8_t elements do not convert to a
// std::string directly, so they are copied one by one.
std::string WorkingFolder() {
    const std::u8string Text = std::filesystem::current_path().generic_u8string();
    return std::string(Text.begin(), Text.end());
}

// Paths come back UTF-8 with "/" and without "." or "..", on every system.
TEST(PlatPath, AbsoluteAndNormalForms) {
    const std::string Here = WorkingFolder();
    // "." drops out and "b/.." cancels, which leaves "a/c" to be put behind the working folder.
    EXPECT_EQ(plat::AbsolutePath("a/./b/../c"), Here + "/a/c");
    EXPECT_EQ(plat::NormalPath("a//b/./c/../d"), "a/b/d");
    EXPECT_EQ(plat::NormalPath("x/\xC3\xA9t\xC3\xA9/\xF0\x9F\x94\x91"),
              "x/\xC3\xA9t\xC3\xA9/\xF0\x9F\x94\x91");
    std::error_code Ec;
    // The overload with an error code must give the same kind of result and leave Ec clear on
    // success.
    EXPECT_EQ(plat::AbsolutePath("d/\xC3\xBC", Ec), Here + "/d/\xC3\xBC");
    EXPECT_FALSE(Ec);
#ifdef _WIN32
    EXPECT_EQ(plat::NormalPath("C:\\Users\\x\\..\\y"), "C:/Users/y");
    EXPECT_EQ(plat::AbsolutePath("C:\\a\\.\\b"), "C:/a/b");
    // A share keeps its root: "//" is not folded into the current drive's "/".
    EXPECT_EQ(plat::NormalPath("//server/share/x/../y"), "//server/share/y");
    EXPECT_EQ(plat::NormalPath("\\\\server\\share\\x\\.\\y"), "//server/share/x/y");
    // ".." cannot climb above the share, so the root remains, with its closing slash. The next
    // line shows that no slash is added where none was given.
    EXPECT_EQ(plat::AbsolutePath("//server/share/.."), "//server/share/");
    EXPECT_EQ(plat::AbsolutePath("//server/share"), "//server/share");
    EXPECT_EQ(plat::AbsolutePath("//server/share/d/", Ec), "//server/share/d/");
    EXPECT_FALSE(Ec);
#else
    // "//" is the root on Linux.
    EXPECT_EQ(plat::NormalPath("//server/share/x/../y"), "/server/share/y");
#endif
}

TEST(PlatPath, RootsHaveNoName) {
    struct TCase {
        std::string Path;
        bool Root;
    };
    // An empty path is no root, though it has no name either.
    std::vector<TCase> Cases = {{"/", true}, {"/a", false}, {"a", false}, {"", false}};
#ifdef _WIN32
    Cases.insert(Cases.end(), {{"C:/", true},
                               {"C:\\", true},
                               {"C:/x", false},
                               {"//server/share/", true},
                               {"//server/share", true},
                               {"\\\\server\\share\\", true},
                               {"//server/share/x", false},
                               {"//server/", false}});
#endif
    for (const TCase& C : Cases) {
        EXPECT_EQ(plat::IsRootPath(C.Path), C.Root) << C.Path;
    }
}

// Names compare as the file system compares them: without regard to case on
// Windows (non-ASCII letters too), exactly on Linux; "below" is a whole
// component below, never a longer name beside.
TEST(PlatPath, ComparedAsTheFileSystemComparesNames) {
#ifdef _WIN32
    const bool Blind = true;
#else
    const bool Blind = false;
#endif
    struct TCase {
        std::string A, B;
        bool Same, ABelowB;
    };
    // "/a/bc" begins with the text "/a/b" but goes on with "c" instead of "/", so it is not below.
    // A trailing slash makes "/a/b/" neither the same text as "/a/b" nor a path below it.
    const TCase Cases[] = {
        {"/a/b", "/a/b", true, false},
        {"/a/b/c", "/a/b", false, true},
        {"/a/b/", "/a/b", false, false},
        {"/a/bc", "/a/b", false, false},
        {"/a", "/", false, true},
        {"/", "/", true, false},
        {"/Src/Locked.exe", "/src", false, Blind},
        {"/SRC", "/src", Blind, false},
        {"/\xC3\x89t\xC3\xA9/x", "/\xC3\xA9T\xC3\xA9", false, Blind},
    };
    for (const TCase& C : Cases) {
        EXPECT_EQ(plat::SamePathText(C.A, C.B), C.Same) << C.A << " ~ " << C.B;
        EXPECT_EQ(plat::PathBelow(C.A, C.B), C.ABelowB) << C.A << " below " << C.B;
    }
#ifdef _WIN32
    EXPECT_TRUE(plat::PathBelow("C:/Users/X/dest", "c:/users/x"));
    EXPECT_TRUE(plat::SamePathText("//Server/Share/a", "//server/SHARE/A"));
#endif
}

} // namespace
