// The cipher provider in the shape of Windows CNG (bcrypt.h): only the calls the crypto
// code makes. On Linux it runs over OpenSSL 3 libcrypto, on Windows it passes each call
// to bcrypt.dll. Every call returns an NTSTATUS: 0 on success, the Windows code of the
// failure otherwise, so the "(%d)" messages built from it read as they do on Windows.
// Text arguments are UTF-8.
//
// The calls and types keep CNG's names inside this namespace; the constants that
// <bcrypt.h> and <ntstatus.h> define as macros have names of their own, so this header
// can stand beside the system's.
//
// Key and hash objects live in buffers the program owns (their size is the
// "ObjectLength" property); the program wipes them after the destroy call.
//
// Its test seam, which lets a test make one chosen call fail, is in oru_seam.h.
#pragma once

#include <cstddef>
#include <cstdint>

namespace oru::bcrypt {

using NTSTATUS = int32_t;

constexpr bool Succeeded(NTSTATUS Status) {
    return Status >= 0;
}

inline constexpr NTSTATUS KStatusSuccess = 0;
inline constexpr NTSTATUS KStatusUnsuccessful = static_cast<NTSTATUS>(0xC0000001);
inline constexpr NTSTATUS KStatusInvalidHandle = static_cast<NTSTATUS>(0xC0000008);
inline constexpr NTSTATUS KStatusInvalidParameter = static_cast<NTSTATUS>(0xC000000D);
inline constexpr NTSTATUS KStatusNoMemory = static_cast<NTSTATUS>(0xC0000017);
inline constexpr NTSTATUS KStatusBufferTooSmall = static_cast<NTSTATUS>(0xC0000023);
inline constexpr NTSTATUS KStatusNotSupported = static_cast<NTSTATUS>(0xC00000BB);
inline constexpr NTSTATUS KStatusInvalidBufferSize = static_cast<NTSTATUS>(0xC0000206);
inline constexpr NTSTATUS KStatusNotFound = static_cast<NTSTATUS>(0xC0000225);
inline constexpr NTSTATUS KStatusAuthTagMismatch = static_cast<NTSTATUS>(0xC000A002);

struct TAlgObject;
struct TKeyObject;
struct THashObject;
using BCRYPT_ALG_HANDLE = TAlgObject*;
using BCRYPT_KEY_HANDLE = TKeyObject*;
using BCRYPT_HASH_HANDLE = THashObject*;

inline constexpr char KAesAlgorithm[] = "AES";
inline constexpr char KChaCha20Poly1305Algorithm[] = "CHACHA20_POLY1305";
inline constexpr char KSha256Algorithm[] = "SHA256";

inline constexpr char KObjectLength[] = "ObjectLength";
inline constexpr char KChainingMode[] = "ChainingMode";
// Property values are passed with their terminating zero, as sizeof gives them.
inline constexpr char KChainModeCbc[] = "ChainingModeCBC";
inline constexpr char KChainModeGcm[] = "ChainingModeGCM";

inline constexpr uint32_t KAlgHandleHmacFlag = 0x00000008;
inline constexpr uint32_t KUseSystemPreferredRng = 0x00000002;
inline constexpr uint32_t KAuthModeInfoVersion = 1;

// The authenticated-cipher mode record of BCryptEncrypt and BCryptDecrypt. Only
// single calls are offered: pbMacContext, cbMacContext and dwFlags stay zero.
struct BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO {
    uint32_t cbSize;
    uint32_t dwInfoVersion;
    const uint8_t* pbNonce;
    uint32_t cbNonce;
    const uint8_t* pbAuthData;
    uint32_t cbAuthData;
    uint8_t* pbTag;
    uint32_t cbTag;
    uint8_t* pbMacContext;
    uint32_t cbMacContext;
    uint32_t cbAAD;
    uint64_t cbData;
    uint32_t dwFlags;
};

inline void InitAuthModeInfo(BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO& Info) {
    Info = {};
    Info.cbSize = sizeof(BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO);
    Info.dwInfoVersion = KAuthModeInfoVersion;
}

// "AES" (chaining mode CBC until set otherwise), "CHACHA20_POLY1305", or "SHA256" with
// KAlgHandleHmacFlag. Ids are compared exactly; no implementation names.
NTSTATUS BCryptOpenAlgorithmProvider(BCRYPT_ALG_HANDLE* phAlgorithm, const char* pszAlgId,
                                     const char* pszImplementation, uint32_t dwFlags) noexcept;
NTSTATUS BCryptSetProperty(BCRYPT_ALG_HANDLE hObject, const char* pszProperty,
                           const uint8_t* pbInput, uint32_t cbInput, uint32_t dwFlags) noexcept;
NTSTATUS BCryptGetProperty(BCRYPT_ALG_HANDLE hObject, const char* pszProperty, uint8_t* pbOutput,
                           uint32_t cbOutput, uint32_t* pcbResult, uint32_t dwFlags) noexcept;
NTSTATUS BCryptGenerateSymmetricKey(BCRYPT_ALG_HANDLE hAlgorithm, BCRYPT_KEY_HANDLE* phKey,
                                    uint8_t* pbKeyObject, uint32_t cbKeyObject,
                                    const uint8_t* pbSecret, uint32_t cbSecret,
                                    uint32_t dwFlags) noexcept;
// GCM and ChaCha20-Poly1305 take the mode record and a 12-byte nonce, no IV; CBC takes
// no record and a 16-byte IV that is updated for the next call, and no padding.
NTSTATUS BCryptEncrypt(BCRYPT_KEY_HANDLE hKey, const uint8_t* pbInput, uint32_t cbInput,
                       const void* pPaddingInfo, uint8_t* pbIV, uint32_t cbIV, uint8_t* pbOutput,
                       uint32_t cbOutput, uint32_t* pcbResult, uint32_t dwFlags) noexcept;
// A tag mismatch returns KStatusAuthTagMismatch and leaves the output zeroed.
NTSTATUS BCryptDecrypt(BCRYPT_KEY_HANDLE hKey, const uint8_t* pbInput, uint32_t cbInput,
                       const void* pPaddingInfo, uint8_t* pbIV, uint32_t cbIV, uint8_t* pbOutput,
                       uint32_t cbOutput, uint32_t* pcbResult, uint32_t dwFlags) noexcept;
NTSTATUS BCryptDeriveKeyPBKDF2(BCRYPT_ALG_HANDLE hPrf, const uint8_t* pbPassword,
                               uint32_t cbPassword, const uint8_t* pbSalt, uint32_t cbSalt,
                               uint64_t cIterations, uint8_t* pbDerivedKey, uint32_t cbDerivedKey,
                               uint32_t dwFlags) noexcept;
NTSTATUS BCryptCreateHash(BCRYPT_ALG_HANDLE hAlgorithm, BCRYPT_HASH_HANDLE* phHash,
                          uint8_t* pbHashObject, uint32_t cbHashObject, const uint8_t* pbSecret,
                          uint32_t cbSecret, uint32_t dwFlags) noexcept;
NTSTATUS BCryptHashData(BCRYPT_HASH_HANDLE hHash, const uint8_t* pbInput, uint32_t cbInput,
                        uint32_t dwFlags) noexcept;
// cbOutput must be the hash length, 32.
NTSTATUS BCryptFinishHash(BCRYPT_HASH_HANDLE hHash, uint8_t* pbOutput, uint32_t cbOutput,
                          uint32_t dwFlags) noexcept;
// No algorithm handle, flag KUseSystemPreferredRng.
NTSTATUS BCryptGenRandom(BCRYPT_ALG_HANDLE hAlgorithm, uint8_t* pbBuffer, uint32_t cbBuffer,
                         uint32_t dwFlags) noexcept;
NTSTATUS BCryptDestroyKey(BCRYPT_KEY_HANDLE hKey) noexcept;
NTSTATUS BCryptDestroyHash(BCRYPT_HASH_HANDLE hHash) noexcept;
NTSTATUS BCryptCloseAlgorithmProvider(BCRYPT_ALG_HANDLE hAlgorithm, uint32_t dwFlags) noexcept;

} // namespace oru::bcrypt
