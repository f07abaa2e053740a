// Linux has no ANSI code page: Windows-1252, that of Western Windows systems.
#include "platform/plat_text.h"

#include <algorithm>
#include <iterator>

namespace plat {

std::string AnsiCodePageText(const std::string& Utf8) {
    // Code points of the bytes 0x80 to 0x9F; zero where the byte is unused.
    static constexpr char16_t High[32] = {
        0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
        0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
        0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
    std::string Out;
    for (const char32_t Cp : DecodeUtf8(Utf8)) {
        if (Cp < 0x80 || (Cp >= 0xA0 && Cp <= 0xFF)) {
            Out += static_cast<char>(Cp);
            continue;
        }
        const auto* Hit = std::find(std::begin(High), std::end(High), Cp);
        Out += Hit != std::end(High) ? static_cast<char>(0x80 + (Hit - std::begin(High))) : '?';
    }
    return Out;
}

} // namespace plat
