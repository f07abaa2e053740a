// Authenticated encryption, key derivation, randomness and key wiping over the
// platform cipher provider (see oru_bcrypt.h). Every function is stateless.
#pragma once

#include "crypto/oru_secret.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace oru {

using TBytes = std::vector<uint8_t>;
// Key bytes as a call takes them, from an ordinary array or from secret memory.
using TKeyView = std::span<const uint8_t>;

// Every refusal and provider failure of this layer.
class EOruCrypto : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A failed authentication tag: wrong key or altered data.
class EOruAuth : public EOruCrypto {
public:
    EOruAuth() : EOruCrypto("Authentication tag mismatch") {}
};

// The fill behind Wipe: called through a pointer the optimiser cannot see
// through, so the zeroing of memory about to be freed is never dropped.
using TWipeFillProc = void (*)(void* Dest, size_t Count, uint8_t Value);
extern TWipeFillProc const volatile WipeFill;

// Zeroes A's bytes (its whole capacity), then releases its storage and leaves it empty.
void Wipe(TBytes& A) noexcept;
// Secret memory is zeroed as it is given back: this only gives it back now.
void Wipe(TSecretBytes& A) noexcept;
// The same for text that held a secret (a passphrase).
void WipeString(std::string& S) noexcept;

// Wipes the arrays it watches when the scope ends, on every path.
template <class TArray>
class TWipeGuard {
public:
    explicit TWipeGuard(TArray& A) : FA(A) {}
    TWipeGuard(const TWipeGuard&) = delete;
    TWipeGuard& operator=(const TWipeGuard&) = delete;
    ~TWipeGuard() { Wipe(FA); }

private:
    TArray& FA;
};

// AlgId is "AES" (GCM) or "CHACHA20_POLY1305"; the result is ciphertext || 16-byte tag.
TBytes AeadSeal(const std::string& AlgId, const TBytes& Plain, TKeyView Key, const TBytes& Nonce,
                const TBytes& Aad);
TBytes AeadOpen(const std::string& AlgId, const TBytes& Sealed, TKeyView Key, const TBytes& Nonce,
                const TBytes& Aad);

TBytes RandomBytes(int32_t Count);
// For a new key.
TSecretBytes SecretRandomBytes(int32_t Count);
TBytes Pbkdf2Sha256(std::string_view Passphrase, const TBytes& Salt, int32_t Iterations,
                    int32_t KeyLength);
TBytes HmacSha256(TKeyView Key, TKeyView Data);
// The same with the result in secret memory: for keys.
TSecretBytes SecretPbkdf2Sha256(std::string_view Passphrase, const TBytes& Salt, int32_t Iterations,
                                int32_t KeyLength);
TSecretBytes SecretHmacSha256(TKeyView Key, TKeyView Data);

TBytes AesCbc(bool Encrypt, TKeyView Key, const TBytes& Iv, const TBytes& Data);
TBytes Pkcs7Pad(const TBytes& Data);
TBytes Pkcs7Unpad(const TBytes& Padded);
bool ConstantTimeEqual(const TBytes& A, const TBytes& B);

// AES-256-CBC with PKCS#7 padding, then HMAC-SHA256 over Aad || Nonce || ciphertext.
TBytes CbcHmacSeal(const TBytes& Plain, TKeyView Key, const TBytes& Nonce, const TBytes& Aad);
TBytes CbcHmacOpen(const TBytes& Sealed, TKeyView Key, const TBytes& Nonce, const TBytes& Aad);

} // namespace oru
