// Authenticated encryption, key derivation, randomness and key wiping over the
// platform cipher provider (see oru_bcrypt.h). Every function is stateless.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace oru {

using TBytes = std::vector<uint8_t>;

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
// The same for text that held a secret (a passphrase).
void WipeString(std::string& S) noexcept;

// Wipes the arrays it watches when the scope ends, on every path.
class TWipeGuard {
public:
    explicit TWipeGuard(TBytes& A) : FA(A) {}
    TWipeGuard(const TWipeGuard&) = delete;
    TWipeGuard& operator=(const TWipeGuard&) = delete;
    ~TWipeGuard() { Wipe(FA); }

private:
    TBytes& FA;
};

// AlgId is "AES" (GCM) or "CHACHA20_POLY1305"; the result is ciphertext || 16-byte tag.
TBytes AeadSeal(const std::string& AlgId, const TBytes& Plain, const TBytes& Key,
                const TBytes& Nonce, const TBytes& Aad);
TBytes AeadOpen(const std::string& AlgId, const TBytes& Sealed, const TBytes& Key,
                const TBytes& Nonce, const TBytes& Aad);

TBytes RandomBytes(int32_t Count);
TBytes Pbkdf2Sha256(const std::string& Passphrase, const TBytes& Salt, int32_t Iterations,
                    int32_t KeyLength);
TBytes HmacSha256(const TBytes& Key, const TBytes& Data);

TBytes AesCbc(bool Encrypt, const TBytes& Key, const TBytes& Iv, const TBytes& Data);
TBytes Pkcs7Pad(const TBytes& Data);
TBytes Pkcs7Unpad(const TBytes& Padded);
bool ConstantTimeEqual(const TBytes& A, const TBytes& B);

// AES-256-CBC with PKCS#7 padding, then HMAC-SHA256 over Aad || Nonce || ciphertext.
TBytes CbcHmacSeal(const TBytes& Plain, const TBytes& Key, const TBytes& Nonce, const TBytes& Aad);
TBytes CbcHmacOpen(const TBytes& Sealed, const TBytes& Key, const TBytes& Nonce, const TBytes& Aad);

} // namespace oru
