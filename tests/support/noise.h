// Bytes that no compressor shrinks, the same on every run (xorshift32).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace qvel_test {

inline std::string Noise(size_t Bytes) {
    std::string Out(Bytes, '\0');
    uint32_t X = 2463534242U;
    for (char& Ch : Out) {
        X ^= X << 13;
        X ^= X >> 17;
        X ^= X << 5;
        Ch = static_cast<char>(X);
    }
    return Out;
}

} // namespace qvel_test
