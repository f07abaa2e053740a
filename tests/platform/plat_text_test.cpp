#include "platform/plat_text.h"

#include <gtest/gtest.h>

namespace {

TEST(PlatText, TrimTextCutsSpacesAndControlCharactersOnly) {
    const struct {
        const char* In;
        const char* Out;
    } Cases[] = {
        {"", ""},
        {" \t\r\n\x01\x1f", ""},
        {"  Photos 2024  ", "Photos 2024"},
        {"\tname\n", "name"},
        {"a", "a"},
        // DEL and every byte of a multi-byte character stay: U+00A0, U+00E9, U+3000.
        {"\x7fx\x7f", "\x7fx\x7f"},
        {" \xc2\xa0\xc3\xa9\xe3\x80\x80 ", "\xc2\xa0\xc3\xa9\xe3\x80\x80"},
    };
    for (const auto& C : Cases) {
        EXPECT_EQ(plat::TrimText(C.In), C.Out) << '"' << C.In << '"';
    }
}

TEST(PlatText, DisplayTextEscapesWhatWouldCutOrDisguiseAName) {
    const struct {
        std::string In;
        std::string Out;
    } Cases[] = {
        {"", ""},
        {"plain name.txt", "plain name.txt"},
        {std::string("a\0b", 3), "a\\x00b"},
        {"tab\tnew\nline\r\x1b[31m\x7f", "tab\\x09new\\x0aline\\x0d\\x1b[31m\\x7f"},
        // Valid UTF-8 stays, U+FFFD included; each malformed byte is escaped.
        {"\xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80 \xef\xbf\xbd",
         "\xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80 \xef\xbf\xbd"},
        {"bad\xff\xc3(\xc0\xaf\xed\xa0\x80", "bad\\xff\\xc3(\\xc0\\xaf\\xed\\xa0\\x80"},
        // A C1 control, a direction override and a line separator.
        {"\xc2\x85x\xe2\x80\xaetxt.exe\xe2\x80\xa8", "\\u0085x\\u202etxt.exe\\u2028"},
    };
    for (const auto& C : Cases) {
        EXPECT_EQ(plat::DisplayText(C.In), C.Out) << C.Out;
    }
}

} // namespace
