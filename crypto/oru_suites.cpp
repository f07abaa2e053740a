/*
 * Routes sealing and opening to the cipher code that a text names. Each call compares the name
 * with three constants and hands its other arguments on unchanged to the AEAD or the CBC-HMAC
 * functions; a name that matches none raises EOruCrypto before any data is processed. SuiteSeal
 * and SuiteOpen must list the same suites with the same targets, or data sealed by the first could
 * not be opened by the second.
 */
#include "crypto/oru_suites.h"

#include <string_view>

namespace oru {

namespace {

// These must stay in lower case: IsSuite folds only the caller's name, so a capital here would
// never match.
constexpr std::string_view KAesGcm = "aes-256-gcm";
constexpr std::string_view KChaCha = "chacha20-poly1305";
constexpr std::string_view KCbcHmac = "aes-256-cbc-hmac";

// ASCII letters only: a locale's case rules must not decide which cipher runs.
char FoldAscii(char C) {
    return C >= 'A' && C <= 'Z' ? static_cast<char>(C - 'A' + 'a') : C;
}

bool IsSuite(const std::string& Name, std::string_view Suite) {
    if (Name.size() != Suite.size())
        return false;
    for (size_t I = 0; I < Name.size(); ++I)
        if (FoldAscii(Name[I]) != Suite[I])
            return false;
    return true;
}

[[noreturn]] void UnknownCipher(const std::string& Cipher) {
    throw EOruCrypto("Unknown cipher: " + Cipher);
}

} // namespace

TBytes SuiteSeal(const std::string& Cipher, const TBytes& Plain, TKeyView Key, const TBytes& Nonce,
                 const TBytes& Aad) {
    if (IsSuite(Cipher, KAesGcm))
        return AeadSeal("AES", Plain, Key, Nonce, Aad);
    if (IsSuite(Cipher, KChaCha))
        return AeadSeal("CHACHA20_POLY1305", Plain, Key, Nonce, Aad);
    if (IsSuite(Cipher, KCbcHmac))
        return CbcHmacSeal(Plain, Key, Nonce, Aad);
    UnknownCipher(Cipher);
}

TBytes SuiteOpen(const std::string& Cipher, const TBytes& Sealed, TKeyView Key, const TBytes& Nonce,
                 const TBytes& Aad) {
    if (IsSuite(Cipher, KAesGcm))
        return AeadOpen("AES", Sealed, Key, Nonce, Aad);
    if (IsSuite(Cipher, KChaCha))
        return AeadOpen("CHACHA20_POLY1305", Sealed, Key, Nonce, Aad);
    if (IsSuite(Cipher, KCbcHmac))
        return CbcHmacOpen(Sealed, Key, Nonce, Aad);
    UnknownCipher(Cipher);
}

} // namespace oru
