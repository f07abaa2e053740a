// What each system supplies under the provider's front (oru_bcrypt.cpp): only the
// calls into its library, OpenSSL 3 on Linux, CNG on Windows. The front has checked
// every argument, the handles and the test seam before any of these runs, and it
// wipes what a failed call leaves in the caller's buffers. Private to crypto/.
#pragma once

#include "crypto/oru_bcrypt_checks.h"

namespace oru::bcrypt::sys {

using checks::TAlgKind;
using checks::TChain;

// The system's handle of an algorithm, key or hash; what it points to is the
// system's own.
using THandle = void*;

// An algorithm of that kind, or KStatusNotFound when the library lacks it.
NTSTATUS OpenAlgorithm(TAlgKind Kind, uint32_t Flags, THandle& Alg) noexcept;
NTSTATUS CloseAlgorithm(THandle Alg) noexcept;
// AES's chaining mode; the front keeps the mode it set.
NTSTATUS SetChain(THandle Alg, TChain Chain) noexcept;
// The room the system's own key or hash object takes after the front's record in
// the caller's buffer.
NTSTATUS ObjectRoom(THandle Alg, TAlgKind Kind, uint32_t& Room) noexcept;

// A key of a length that fits the kind, its state placed in Room.
NTSTATUS GenerateKey(THandle Alg, TAlgKind Kind, TChain Chain, uint8_t* Room, uint32_t RoomSize,
                     const uint8_t* Secret, uint32_t SecretSize, THandle& Key) noexcept;
NTSTATUS DestroyKey(THandle Key) noexcept;
// One whole authenticated call; a tag that does not match is KStatusAuthTagMismatch.
NTSTATUS CryptAead(bool Encrypt, THandle Key, const uint8_t* In, uint32_t Size,
                   const BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO& Info, uint8_t* Out,
                   uint32_t OutSize, uint32_t& Written) noexcept;
// Whole blocks without padding from Iv; the front carries the next IV.
NTSTATUS CryptCbc(bool Encrypt, THandle Key, const uint8_t* In, uint32_t Size, uint8_t* Iv,
                  uint32_t IvSize, uint8_t* Out, uint32_t OutSize, uint32_t& Written) noexcept;

NTSTATUS DerivePbkdf2(THandle Prf, const uint8_t* Password, uint32_t PasswordSize,
                      const uint8_t* Salt, uint32_t SaltSize, uint64_t Iterations, uint8_t* Key,
                      uint32_t KeySize) noexcept;

NTSTATUS CreateHash(THandle Alg, uint8_t* Room, uint32_t RoomSize, const uint8_t* Secret,
                    uint32_t SecretSize, THandle& Hash) noexcept;
NTSTATUS HashData(THandle Hash, const uint8_t* In, uint32_t Size) noexcept;
NTSTATUS FinishHash(THandle Hash, uint8_t* Out, uint32_t Size) noexcept;
NTSTATUS DestroyHash(THandle Hash) noexcept;

NTSTATUS GenRandom(uint8_t* Buffer, uint32_t Size) noexcept;
// Wipes with the system's own call, which the compiler cannot drop.
void Cleanse(void* Data, size_t Size) noexcept;

} // namespace oru::bcrypt::sys
