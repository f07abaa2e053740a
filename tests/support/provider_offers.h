// Which ciphers the system's provider offers, for tests that run on every system.
#pragma once

#include "crypto/oru_bcrypt.h"
#include "crypto/oru_crypto.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace qtest {

// Whether the system's provider has ChaCha20-Poly1305: Wine 8's CNG lacks it and
// refuses to open it (0xC0000002). Where it is missing, the tests expect that refusal
// instead of the cipher's results. Asked once, on first use; ask before making a seam.
inline oru::bcrypt::NTSTATUS ChaChaStatus() {
    static const oru::bcrypt::NTSTATUS Status = [] {
        oru::bcrypt::BCRYPT_ALG_HANDLE H = nullptr;
        const oru::bcrypt::NTSTATUS S = oru::bcrypt::BCryptOpenAlgorithmProvider(
            &H, oru::bcrypt::KChaCha20Poly1305Algorithm, nullptr, 0);
        if (H != nullptr)
            oru::bcrypt::BCryptCloseAlgorithmProvider(H, 0);
        return S;
    }();
    return Status;
}

// For an algorithm id or a suite name: false only for ChaCha20-Poly1305 where the
// provider lacks it.
inline bool Offered(const std::string& Name) {
    std::string Lower = Name;
    for (char& C : Lower)
        C = C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C;
    return Lower.rfind("chacha", 0) != 0 || oru::bcrypt::Succeeded(ChaChaStatus());
}

// What sealing or opening with ChaCha20-Poly1305 raises where the provider lacks it.
inline std::string ChaChaRefusal() {
    return "algorithm CHACHA20_POLY1305 is not available (" + std::to_string(ChaChaStatus()) + ")";
}

// Where ChaCha20-Poly1305 is missing, a use of it raises the provider's refusal.
inline void ExpectRefused(const std::function<void()>& Use) {
    try {
        Use();
        ADD_FAILURE() << "ChaCha20-Poly1305 ran without the provider having it";
    } catch (const oru::EOruCrypto& E) {
        EXPECT_EQ(E.what(), ChaChaRefusal());
    }
}

} // namespace qtest
