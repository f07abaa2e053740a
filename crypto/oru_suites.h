// Cipher suites by name: "aes-256-gcm", "chacha20-poly1305", "aes-256-cbc-hmac",
// ASCII letters compared without regard to case.
#pragma once

#include "crypto/oru_crypto.h"

namespace oru {

TBytes SuiteSeal(const std::string& Cipher, const TBytes& Plain, TKeyView Key, const TBytes& Nonce,
                 const TBytes& Aad);
TBytes SuiteOpen(const std::string& Cipher, const TBytes& Sealed, TKeyView Key, const TBytes& Nonce,
                 const TBytes& Aad);

} // namespace oru
