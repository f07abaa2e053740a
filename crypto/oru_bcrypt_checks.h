// What both implementations of the provider refuse before any work, and the small
// pieces they share, so that a misuse gets the same status on either system. Private
// to the provider's front and the system files under it.
#pragma once

#include "crypto/oru_bcrypt.h"

#include <climits>
#include <cstring>
#include <memory>

namespace oru::bcrypt::checks {

enum class TAlgKind : uint8_t { akAes, akChaCha, akHmacSha256 };
enum class TChain : uint8_t { cmNone, cmCbc, cmGcm };

// Tags that mark live objects, so that a stale or foreign handle is refused.
inline constexpr uint32_t KAlgMagic = 0x4F524141;
inline constexpr uint32_t KKeyMagic = 0x4F52414B;
inline constexpr uint32_t KHashMagic = 0x4F524148;

inline constexpr uint32_t KAeadNonceLength = 12;
inline constexpr uint32_t KAesBlock = 16;
inline constexpr uint32_t KSha256Length = 32;

template <class T>
bool Valid(const T* Object, uint32_t Magic) {
    return Object != nullptr && Object->Magic == Magic;
}

// A buffer of this size holds the object at any alignment of the buffer.
template <class T>
constexpr uint32_t ObjectLength() {
    return static_cast<uint32_t>(sizeof(T) + alignof(T) - 1);
}

template <class T>
T* PlaceIn(uint8_t* Buffer, uint32_t Size) {
    void* P = Buffer;
    size_t Space = Size;
    return static_cast<T*>(std::align(alignof(T), sizeof(T), P, Space));
}

inline bool SameText(const char* A, const char* B) {
    return A != nullptr && std::strcmp(A, B) == 0;
}

template <size_t N>
bool SameValue(const uint8_t* Input, uint32_t Size, const char (&Value)[N]) {
    return Input != nullptr && Size == N && std::memcmp(Input, Value, N) == 0;
}

// "AES", "CHACHA20_POLY1305", or "SHA256" with the HMAC flag; ids compared exactly,
// no implementation names. Plain hashing is not offered: SHA-256 serves only as HMAC.
inline NTSTATUS CheckOpen(BCRYPT_ALG_HANDLE* phAlgorithm, const char* pszAlgId,
                          const char* pszImplementation, uint32_t dwFlags, TAlgKind& Kind) {
    if (phAlgorithm == nullptr || pszAlgId == nullptr)
        return KStatusInvalidParameter;
    *phAlgorithm = nullptr;
    if (pszImplementation != nullptr)
        return KStatusNotFound;
    if (dwFlags != 0 && dwFlags != KAlgHandleHmacFlag)
        return KStatusInvalidParameter;
    const bool Hmac = dwFlags == KAlgHandleHmacFlag;
    if (SameText(pszAlgId, KAesAlgorithm))
        Kind = TAlgKind::akAes;
    else if (SameText(pszAlgId, KChaCha20Poly1305Algorithm))
        Kind = TAlgKind::akChaCha;
    else if (SameText(pszAlgId, KSha256Algorithm))
        Kind = TAlgKind::akHmacSha256;
    else
        return KStatusNotFound;
    if (Hmac != (Kind == TAlgKind::akHmacSha256))
        return Hmac ? KStatusInvalidParameter : KStatusNotSupported;
    return KStatusSuccess;
}

// Only the chaining mode of AES, CBC or GCM.
inline NTSTATUS CheckSetProperty(TAlgKind Kind, const char* pszProperty, const uint8_t* pbInput,
                                 uint32_t cbInput, uint32_t dwFlags, TChain& Chain) {
    if (pszProperty == nullptr || dwFlags != 0)
        return KStatusInvalidParameter;
    if (!SameText(pszProperty, KChainingMode) || Kind != TAlgKind::akAes)
        return KStatusNotSupported;
    if (SameValue(pbInput, cbInput, KChainModeGcm))
        Chain = TChain::cmGcm;
    else if (SameValue(pbInput, cbInput, KChainModeCbc))
        Chain = TChain::cmCbc;
    else
        return KStatusNotSupported;
    return KStatusSuccess;
}

// Only "ObjectLength".
inline NTSTATUS CheckGetProperty(const char* pszProperty, uint32_t* pcbResult, uint32_t dwFlags) {
    if (pszProperty == nullptr || pcbResult == nullptr || dwFlags != 0)
        return KStatusInvalidParameter;
    if (!SameText(pszProperty, KObjectLength))
        return KStatusNotSupported;
    return KStatusSuccess;
}

inline NTSTATUS PutObjectLength(uint32_t Value, uint8_t* pbOutput, uint32_t cbOutput,
                                uint32_t* pcbResult) {
    *pcbResult = sizeof(Value);
    if (pbOutput == nullptr || cbOutput < sizeof(Value))
        return KStatusBufferTooSmall;
    std::memcpy(pbOutput, &Value, sizeof(Value));
    return KStatusSuccess;
}

// The key object's size is checked by the caller, which knows it; the key length then.
inline NTSTATUS CheckGenerateKey(TAlgKind Kind, BCRYPT_KEY_HANDLE* phKey,
                                 const uint8_t* pbKeyObject, const uint8_t* pbSecret,
                                 uint32_t cbSecret, uint32_t dwFlags) {
    if (phKey == nullptr || pbKeyObject == nullptr || dwFlags != 0 ||
        (cbSecret != 0 && pbSecret == nullptr))
        return KStatusInvalidParameter;
    *phKey = nullptr;
    if (Kind == TAlgKind::akHmacSha256)
        return KStatusNotSupported;
    return KStatusSuccess;
}

inline bool KeyLengthFits(TAlgKind Kind, uint32_t Length) {
    if (Kind == TAlgKind::akChaCha)
        return Length == 32;
    return Kind == TAlgKind::akAes && (Length == 16 || Length == 24 || Length == 32);
}

// The arguments every encryption and decryption shares; clears the count first.
inline NTSTATUS CheckCrypt(const uint8_t* pbInput, uint32_t cbInput, const uint8_t* pbOutput,
                           uint32_t cbOutput, uint32_t* pcbResult, uint32_t dwFlags) {
    if (pcbResult == nullptr || dwFlags != 0 || (cbInput != 0 && pbInput == nullptr))
        return KStatusInvalidParameter;
    *pcbResult = 0;
    if (cbOutput < cbInput)
        return KStatusBufferTooSmall;
    if (cbInput != 0 && pbOutput == nullptr)
        return KStatusInvalidParameter;
    return KStatusSuccess;
}

inline bool TagLengthFits(TChain Chain, uint32_t Length) {
    return Chain == TChain::cmGcm ? Length >= 12 && Length <= 16 : Length == 16;
}

// GCM and ChaCha20-Poly1305: the mode record of one single call, a 12-byte nonce, no IV.
// Chained calls are not offered: Wine's CNG gets them wrong.
inline NTSTATUS CheckAead(TChain Chain, const void* PaddingInfo, const uint8_t* Iv,
                          uint32_t IvSize) {
    if (PaddingInfo == nullptr || Iv != nullptr || IvSize != 0)
        return KStatusInvalidParameter;
    const auto& Info = *static_cast<const BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO*>(PaddingInfo);
    if (Info.cbSize != sizeof(Info) || Info.dwInfoVersion != KAuthModeInfoVersion ||
        Info.pbMacContext != nullptr || Info.cbMacContext != 0 || Info.dwFlags != 0)
        return KStatusInvalidParameter;
    // CNG takes 96-bit nonces only; other lengths would take GCM's weaker hashed-IV path.
    if (Info.pbNonce == nullptr || Info.cbNonce != KAeadNonceLength)
        return KStatusInvalidParameter;
    if ((Info.cbAuthData != 0 && Info.pbAuthData == nullptr) || Info.pbTag == nullptr ||
        !TagLengthFits(Chain, Info.cbTag))
        return KStatusInvalidParameter;
    return KStatusSuccess;
}

// CBC: no mode record, a 16-byte IV, whole blocks and no padding.
inline NTSTATUS CheckCbc(const void* PaddingInfo, const uint8_t* Iv, uint32_t IvSize,
                         uint32_t Size) {
    if (PaddingInfo != nullptr || Iv == nullptr || IvSize != KAesBlock)
        return KStatusInvalidParameter;
    if (Size % KAesBlock != 0)
        return KStatusInvalidBufferSize;
    return KStatusSuccess;
}

inline NTSTATUS CheckPbkdf2(TAlgKind Kind, const uint8_t* pbPassword, uint32_t cbPassword,
                            const uint8_t* pbSalt, uint32_t cbSalt, uint64_t cIterations,
                            const uint8_t* pbDerivedKey, uint32_t cbDerivedKey, uint32_t dwFlags) {
    if (Kind != TAlgKind::akHmacSha256)
        return KStatusNotSupported;
    if (dwFlags != 0 || cIterations == 0 || cIterations > INT_MAX || cbPassword > INT_MAX ||
        cbSalt > INT_MAX || cbDerivedKey == 0 || cbDerivedKey > INT_MAX ||
        pbDerivedKey == nullptr || (cbPassword != 0 && pbPassword == nullptr) ||
        (cbSalt != 0 && pbSalt == nullptr))
        return KStatusInvalidParameter;
    return KStatusSuccess;
}

// The hash object's size is checked by the caller, which knows it.
inline NTSTATUS CheckCreateHash(TAlgKind Kind, BCRYPT_HASH_HANDLE* phHash,
                                const uint8_t* pbHashObject, const uint8_t* pbSecret,
                                uint32_t cbSecret, uint32_t dwFlags) {
    if (phHash == nullptr || pbHashObject == nullptr || dwFlags != 0 ||
        (cbSecret != 0 && pbSecret == nullptr))
        return KStatusInvalidParameter;
    *phHash = nullptr;
    if (Kind != TAlgKind::akHmacSha256)
        return KStatusNotSupported;
    return KStatusSuccess;
}

inline NTSTATUS CheckHashData(bool Finished, const uint8_t* pbInput, uint32_t cbInput,
                              uint32_t dwFlags) {
    if (Finished || dwFlags != 0 || (cbInput != 0 && pbInput == nullptr))
        return KStatusInvalidParameter;
    return KStatusSuccess;
}

inline NTSTATUS CheckFinishHash(bool Finished, const uint8_t* pbOutput, uint32_t cbOutput,
                                uint32_t dwFlags) {
    if (Finished || dwFlags != 0 || pbOutput == nullptr || cbOutput != KSha256Length)
        return KStatusInvalidParameter;
    return KStatusSuccess;
}

// No algorithm handle: the system's preferred generator only.
inline NTSTATUS CheckGenRandom(BCRYPT_ALG_HANDLE hAlgorithm, const uint8_t* pbBuffer,
                               uint32_t cbBuffer, uint32_t dwFlags) {
    if (hAlgorithm != nullptr || dwFlags != KUseSystemPreferredRng ||
        (cbBuffer != 0 && pbBuffer == nullptr))
        return KStatusInvalidParameter;
    return KStatusSuccess;
}

} // namespace oru::bcrypt::checks
