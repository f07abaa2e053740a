/*
 * Checks which file names pass as relative paths and which single components count as device
 * names. SafeRelativePath gives an optional: names in the first table come back unchanged, and
 * names in the second give no value. The last table puts single components to
 * IsReservedDeviceName, while the refusals also hold device names inside longer paths, such as
 * a/PRN/b.
 */
#include "core/vel_core.h"

#include <gtest/gtest.h>

namespace {

using vel::IsReservedDeviceName;
using vel::SafeRelativePath;

std::string Repeat(std::string_view Piece, int Times) {
    std::string S;
    for (int I = 0; I < Times; ++I) {
        S += Piece;
    }
    return S;
}

TEST(SafeRelativePath, AcceptsAndJoinsWithSlash) {
    const struct {
        std::string Name;
        std::string Rel;
    } Cases[] = {
        {"a", "a"},
        {"Photos/2019/b.jpg", "Photos/2019/b.jpg"},
        {".hidden", ".hidden"},
        {"a/.b", "a/.b"},
        {"con_", "con_"},
        {"CONSOLE", "CONSOLE"},
        {"COM10", "COM10"},
        {".con", ".con"},
        {"a b", "a b"},
        {" lead", " lead"},
        {"x\x7fy", "x\x7fy"},
        {"caf\xc3\xa9/\xe6\x97\xa5\xe6\x9c\xac", "caf\xc3\xa9/\xe6\x97\xa5\xe6\x9c\xac"},
        {"emoji\xf0\x9f\x98\x80", "emoji\xf0\x9f\x98\x80"},
        {std::string(4000, 'x'), std::string(4000, 'x')},
        // Characters outside the basic plane count two units each: 4000 in all.
        {Repeat("\xf0\x9f\x98\x80", 2000), Repeat("\xf0\x9f\x98\x80", 2000)},
    };
    for (const auto& C : Cases) {
        const auto R = SafeRelativePath(C.Name);
        // The ASSERT stops before an empty optional is read. The cut to 40 bytes keeps the
        // 4000-byte names out of the log.
        ASSERT_TRUE(R.has_value()) << C.Name.substr(0, 40);
        EXPECT_EQ(*R, C.Rel);
    }
}

TEST(SafeRelativePath, RefusesUnsafeNames) {
    // The name with a zero byte is built with its length, as a bare literal would end there and
    // read as "a". The two longest cases are one unit over the limit, at 4001.
    const std::string Cases[] = {
        "",
        "/a",
        "\\a",
        "a\\b",
        "C:x",
        "C:\\x",
        "..\\x",
        "\\\\server\\share\\x",
        "a:b",
        "aux.txt",
        "a:stream",
        "a?b",
        "a*b",
        "a\"b",
        "a<b",
        "a>b",
        "a|b",
        "a\tb",
        std::string("a\0b", 3),
        "a\x1f",
        "a//b",
        "a/",
        "./a",
        "a/./b",
        "a/../b",
        "..",
        ".",
        "a.",
        "a ",
        "dir./x",
        "CON",
        "con",
        "con.txt",
        "aux.tar.gz",
        "nul .txt",
        "COM1",
        "COM3",
        "com0",
        "lpt0.log",
        "LPT9",
        "a/PRN/b",
        "conin$",
        "CONOUT$.x",
        std::string(4001, 'x'),
        Repeat("\xf0\x9f\x98\x80", 2000) + "x",
        "bad\xff",
        "\xc0\xaf",
    };
    for (const std::string& Name : Cases) {
        EXPECT_FALSE(SafeRelativePath(Name).has_value()) << Name.substr(0, 40);
    }
}

TEST(IsReservedDeviceName, Table) {
    // Blanks around a device name or an extension after it change nothing, but COM and LPT need
    // exactly one digit: COM0 matches, COM10 and COMX do not.
    const struct {
        std::string_view Component;
        bool Device;
    } Cases[] = {
        {"con", true},      {"Con.anything", true}, {"nul .txt", true}, {"COM1", true},
        {"lpt9.txt", true}, {"COM0", true},         {" aux ", true},    {"\tPRN", true},
        {"CONIN$", true},   {"conout$", true},      {"COM10", false},   {"CONSOLE", false},
        {".con", false},    {"con_", false},        {"COMX", false},    {"LPT", false},
        {"", false},        {"com\xc2\xb9", false},
    };
    for (const auto& C : Cases) {
        EXPECT_EQ(IsReservedDeviceName(C.Component), C.Device) << C.Component;
    }
}

} // namespace
