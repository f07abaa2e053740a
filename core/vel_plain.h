// Plaintext on its way between the threads of the unlock.
#pragma once

#include "crypto/oru_crypto.h"

#include <cstddef>

namespace vel {

// Bytes of plaintext, wiped when they are let go on any path.
struct TPlainBuf {
    TPlainBuf() = default;
    explicit TPlainBuf(size_t Size) : Bytes(Size) {}
    TPlainBuf(TPlainBuf&&) noexcept = default;
    TPlainBuf& operator=(TPlainBuf&& Other) noexcept {
        oru::Wipe(Bytes);
        Bytes = std::move(Other.Bytes);
        return *this;
    }
    TPlainBuf(const TPlainBuf&) = delete;
    TPlainBuf& operator=(const TPlainBuf&) = delete;
    ~TPlainBuf() { oru::Wipe(Bytes); }

    oru::TBytes Bytes;
};

} // namespace vel
