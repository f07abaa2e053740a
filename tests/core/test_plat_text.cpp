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

} // namespace
