// Bytes from hex text and back, for test vectors and fixture arguments.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace qvel_test {

inline std::vector<uint8_t> Hex(const std::string& Text) {
    auto Nibble = [&](char C) -> uint8_t {
        if (C >= '0' && C <= '9')
            return static_cast<uint8_t>(C - '0');
        if (C >= 'a' && C <= 'f')
            return static_cast<uint8_t>(C - 'a' + 10);
        if (C >= 'A' && C <= 'F')
            return static_cast<uint8_t>(C - 'A' + 10);
        throw std::invalid_argument("not hex: " + Text);
    };
    if (Text.size() % 2 != 0)
        throw std::invalid_argument("odd hex: " + Text);
    std::vector<uint8_t> Out;
    for (size_t I = 0; I < Text.size(); I += 2)
        Out.push_back(static_cast<uint8_t>(Nibble(Text[I]) << 4 | Nibble(Text[I + 1])));
    return Out;
}

// Count bytes counting up from From, as the test vectors' fixed draws.
inline std::vector<uint8_t> ByteRange(uint8_t From, size_t Count) {
    std::vector<uint8_t> B(Count);
    for (size_t I = 0; I < Count; ++I)
        B[I] = static_cast<uint8_t>(From + I);
    return B;
}

inline std::string ToHex(const std::vector<uint8_t>& Bytes) {
    static const char Digits[] = "0123456789abcdef";
    std::string Out;
    for (const uint8_t B : Bytes) {
        Out += Digits[B >> 4];
        Out += Digits[B & 15];
    }
    return Out;
}

} // namespace qvel_test
