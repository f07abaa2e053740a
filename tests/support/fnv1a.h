// FNV-1a, 64 bits: a short fingerprint of a resource's bytes. The probe that
// lists its resources and the tests that read its listing must hash alike.
#pragma once

#include <cstdint>
#include <vector>

namespace qvel_test {

inline uint64_t Fnv1a(const std::vector<uint8_t>& Data) {
    uint64_t H = 0xcbf29ce484222325ull;
    for (uint8_t B : Data)
        H = (H ^ B) * 0x100000001b3ull;
    return H;
}

} // namespace qvel_test
