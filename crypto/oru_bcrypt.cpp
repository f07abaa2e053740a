#include "crypto/oru_bcrypt.h"

#include "crypto/oru_seam.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <climits>
#include <cstring>
#include <memory>
#include <new>

namespace oru::bcrypt {

enum class TAlgKind : uint8_t { akAes, akChaCha, akHmacSha256 };
enum class TChain : uint8_t { cmNone, cmCbc, cmGcm };

// Tags that mark live objects, so that a stale or foreign handle is refused.
constexpr uint32_t KAlgMagic = 0x4F524141;
constexpr uint32_t KKeyMagic = 0x4F52414B;
constexpr uint32_t KHashMagic = 0x4F524148;

constexpr uint32_t KMaxKeyLength = 32;
constexpr uint32_t KAeadNonceLength = 12;
constexpr uint32_t KAesBlock = 16;
constexpr uint32_t KSha256Length = 32;
// OpenSSL counts in int: longer inputs go through in pieces of this size.
constexpr size_t KMaxPiece = size_t{1} << 30;

struct TAlgObject {
    uint32_t Magic;
    TAlgKind Kind;
    TChain Chain;
};

struct TKeyObject {
    uint32_t Magic;
    TChain Chain;
    uint32_t KeyLength;
    const EVP_CIPHER* Cipher;
    EVP_CIPHER_CTX* Ctx;
    uint8_t Key[KMaxKeyLength];
};

struct THashObject {
    uint32_t Magic;
    bool Finished;
    EVP_MAC_CTX* Ctx;
};

namespace {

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

// Fetched implementations hold no secrets and fetching is slow, so they are fetched
// once per process. The configuration file is never read: a locked program must not
// depend on the machine it is opened on.
class TLibrary {
public:
    TLibrary() {
        OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
        static const char* const Gcm[] = {"AES-128-GCM", "AES-192-GCM", "AES-256-GCM"};
        static const char* const Cbc[] = {"AES-128-CBC", "AES-192-CBC", "AES-256-CBC"};
        for (size_t I = 0; I < 3; ++I) {
            FAesGcm[I] = EVP_CIPHER_fetch(nullptr, Gcm[I], nullptr);
            FAesCbc[I] = EVP_CIPHER_fetch(nullptr, Cbc[I], nullptr);
        }
        FChaCha = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
        FHmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        FSha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    }
    ~TLibrary() {
        for (size_t I = 0; I < 3; ++I) {
            EVP_CIPHER_free(FAesGcm[I]);
            EVP_CIPHER_free(FAesCbc[I]);
        }
        EVP_CIPHER_free(FChaCha);
        EVP_MAC_free(FHmac);
        EVP_MD_free(FSha256);
    }
    TLibrary(const TLibrary&) = delete;
    TLibrary& operator=(const TLibrary&) = delete;

    bool Offers(TAlgKind Kind) const {
        switch (Kind) {
        case TAlgKind::akAes:
            return FAesGcm[2] != nullptr && FAesCbc[2] != nullptr;
        case TAlgKind::akChaCha:
            return FChaCha != nullptr;
        case TAlgKind::akHmacSha256:
            return FHmac != nullptr && FSha256 != nullptr;
        }
        return false;
    }

    // The cipher for a key of that length, or null when the length does not fit.
    const EVP_CIPHER* Cipher(TAlgKind Kind, TChain Chain, uint32_t KeyLength) const {
        if (Kind == TAlgKind::akChaCha)
            return KeyLength == 32 ? FChaCha : nullptr;
        if (Kind != TAlgKind::akAes || (KeyLength != 16 && KeyLength != 24 && KeyLength != 32))
            return nullptr;
        const size_t I = (KeyLength - 16) / 8;
        return Chain == TChain::cmGcm ? FAesGcm[I] : FAesCbc[I];
    }

    EVP_MAC* Hmac() const { return FHmac; }
    const EVP_MD* Sha256() const { return FSha256; }

private:
    EVP_CIPHER* FAesGcm[3] = {};
    EVP_CIPHER* FAesCbc[3] = {};
    EVP_CIPHER* FChaCha = nullptr;
    EVP_MAC* FHmac = nullptr;
    EVP_MD* FSha256 = nullptr;
};

const TLibrary& Library() {
    static const TLibrary Instance;
    return Instance;
}

// The status a seam planned for this call; success when no seam is set.
NTSTATUS PlannedStatus(TCall Call) noexcept {
    return seam::Enter(Call).Status;
}

bool Valid(const TAlgObject* H) {
    return H != nullptr && H->Magic == KAlgMagic;
}
bool Valid(const TKeyObject* H) {
    return H != nullptr && H->Magic == KKeyMagic;
}
bool Valid(const THashObject* H) {
    return H != nullptr && H->Magic == KHashMagic;
}

bool SameText(const char* A, const char* B) {
    return A != nullptr && std::strcmp(A, B) == 0;
}

template <size_t N>
bool SameValue(const uint8_t* Input, uint32_t Size, const char (&Value)[N]) {
    return Input != nullptr && Size == N && std::memcmp(Input, Value, N) == 0;
}

// Feeds In to the cipher in pieces OpenSSL can count; Out null feeds associated data.
bool Update(EVP_CIPHER_CTX* Ctx, uint8_t* Out, const uint8_t* In, size_t Size, size_t& Written) {
    while (Size > 0) {
        const size_t Piece = Size < KMaxPiece ? Size : KMaxPiece;
        int Got = 0;
        if (EVP_CipherUpdate(Ctx, Out, &Got, In, static_cast<int>(Piece)) != 1 || Got < 0)
            return false;
        if (Out != nullptr) {
            Out += Got;
            Written += static_cast<size_t>(Got);
        }
        In += Piece;
        Size -= Piece;
    }
    return true;
}

bool TagLengthFits(TChain Chain, uint32_t Length) {
    return Chain == TChain::cmGcm ? Length >= 12 && Length <= 16 : Length == 16;
}

NTSTATUS CryptAead(bool Encrypt, TKeyObject& Key, const uint8_t* In, uint32_t Size,
                   const void* PaddingInfo, const uint8_t* Iv, uint32_t IvSize, uint8_t* Out,
                   uint32_t* Result) {
    if (PaddingInfo == nullptr || Iv != nullptr || IvSize != 0)
        return STATUS_INVALID_PARAMETER;
    const auto& Info = *static_cast<const BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO*>(PaddingInfo);
    if (Info.cbSize != sizeof(Info) ||
        Info.dwInfoVersion != BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO_VERSION ||
        Info.pbMacContext != nullptr || Info.cbMacContext != 0 || Info.dwFlags != 0)
        return STATUS_INVALID_PARAMETER;
    // CNG takes 96-bit nonces only; other lengths would take GCM's weaker hashed-IV path.
    if (Info.pbNonce == nullptr || Info.cbNonce != KAeadNonceLength)
        return STATUS_INVALID_PARAMETER;
    if ((Info.cbAuthData != 0 && Info.pbAuthData == nullptr) || Info.pbTag == nullptr ||
        !TagLengthFits(Key.Chain, Info.cbTag))
        return STATUS_INVALID_PARAMETER;

    EVP_CIPHER_CTX* Ctx = Key.Ctx;
    size_t Written = 0;
    bool Ok =
        EVP_CipherInit_ex2(Ctx, Key.Cipher, Key.Key, Info.pbNonce, Encrypt ? 1 : 0, nullptr) == 1;
    if (Ok && !Encrypt)
        Ok = EVP_CIPHER_CTX_ctrl(Ctx, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(Info.cbTag),
                                 Info.pbTag) == 1;
    Ok = Ok && Update(Ctx, nullptr, Info.pbAuthData, Info.cbAuthData, Written);
    Ok = Ok && Update(Ctx, Out, In, Size, Written);
    if (!Ok) {
        if (Out != nullptr)
            OPENSSL_cleanse(Out, Size);
        return STATUS_UNSUCCESSFUL;
    }
    uint8_t Tail[KAesBlock];
    int TailSize = 0;
    if (EVP_CipherFinal_ex(Ctx, Tail, &TailSize) != 1 || TailSize != 0) {
        // Plaintext that failed authentication never leaves the provider.
        if (Out != nullptr)
            OPENSSL_cleanse(Out, Size);
        return Encrypt ? STATUS_UNSUCCESSFUL : STATUS_AUTH_TAG_MISMATCH;
    }
    if (Encrypt && EVP_CIPHER_CTX_ctrl(Ctx, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(Info.cbTag),
                                       Info.pbTag) != 1)
        return STATUS_UNSUCCESSFUL;
    *Result = static_cast<uint32_t>(Written);
    return STATUS_SUCCESS;
}

NTSTATUS CryptCbc(bool Encrypt, TKeyObject& Key, const uint8_t* In, uint32_t Size,
                  const void* PaddingInfo, uint8_t* Iv, uint32_t IvSize, uint8_t* Out,
                  uint32_t* Result) {
    if (PaddingInfo != nullptr || Iv == nullptr || IvSize != KAesBlock)
        return STATUS_INVALID_PARAMETER;
    if (Size % KAesBlock != 0)
        return STATUS_INVALID_BUFFER_SIZE;
    if (Size == 0)
        return STATUS_SUCCESS;
    // The next IV is the last ciphertext block; keep it before an in-place decryption
    // overwrites it.
    uint8_t NextIv[KAesBlock] = {};
    if (!Encrypt)
        std::memcpy(NextIv, In + Size - KAesBlock, KAesBlock);
    EVP_CIPHER_CTX* Ctx = Key.Ctx;
    size_t Written = 0;
    bool Ok = EVP_CipherInit_ex2(Ctx, Key.Cipher, Key.Key, Iv, Encrypt ? 1 : 0, nullptr) == 1 &&
              EVP_CIPHER_CTX_set_padding(Ctx, 0) == 1 && Update(Ctx, Out, In, Size, Written);
    uint8_t Tail[KAesBlock];
    int TailSize = 0;
    Ok = Ok && EVP_CipherFinal_ex(Ctx, Tail, &TailSize) == 1 && TailSize == 0;
    if (!Ok) {
        OPENSSL_cleanse(Out, Size);
        return STATUS_UNSUCCESSFUL;
    }
    if (Encrypt)
        std::memcpy(NextIv, Out + Size - KAesBlock, KAesBlock);
    std::memcpy(Iv, NextIv, KAesBlock);
    *Result = static_cast<uint32_t>(Written);
    return STATUS_SUCCESS;
}

NTSTATUS Crypt(TCall Call, BCRYPT_KEY_HANDLE hKey, const uint8_t* pbInput, uint32_t cbInput,
               const void* pPaddingInfo, uint8_t* pbIV, uint32_t cbIV, uint8_t* pbOutput,
               uint32_t cbOutput, uint32_t* pcbResult, uint32_t dwFlags) {
    const seam::THit Hit = seam::Enter(Call);
    if (Hit.Status != STATUS_SUCCESS)
        return Hit.Status;
    if (!Valid(hKey))
        return STATUS_INVALID_HANDLE;
    if (pcbResult == nullptr || dwFlags != 0 || (cbInput != 0 && pbInput == nullptr))
        return STATUS_INVALID_PARAMETER;
    *pcbResult = 0;
    if (cbOutput < cbInput)
        return STATUS_BUFFER_TOO_SMALL;
    if (cbInput != 0 && pbOutput == nullptr)
        return STATUS_INVALID_PARAMETER;
    const bool Encrypt = Call == TCall::Encrypt;
    const NTSTATUS Status = hKey->Chain == TChain::cmCbc
                                ? CryptCbc(Encrypt, *hKey, pbInput, cbInput, pPaddingInfo, pbIV,
                                           cbIV, pbOutput, pcbResult)
                                : CryptAead(Encrypt, *hKey, pbInput, cbInput, pPaddingInfo, pbIV,
                                            cbIV, pbOutput, pcbResult);
    if (Hit.Miscount && Status == STATUS_SUCCESS && *pcbResult > 0) [[unlikely]]
        --*pcbResult;
    return Status;
}

// Frees the OpenSSL context of a key or hash object and wipes the object, which
// lives in the caller's memory.
template <class TObject, class TFreeCtx>
NTSTATUS DestroyObject(TCall Call, TObject* Object, TFreeCtx FreeCtx) noexcept {
    NTSTATUS Status = PlannedStatus(Call);
    if (!Valid(Object))
        return STATUS_INVALID_HANDLE;
    FreeCtx(Object->Ctx);
    OPENSSL_cleanse(Object, sizeof(TObject));
    seam::Released();
    return Status;
}

} // namespace

NTSTATUS BCryptOpenAlgorithmProvider(BCRYPT_ALG_HANDLE* phAlgorithm, const char* pszAlgId,
                                     const char* pszImplementation, uint32_t dwFlags) noexcept {
    if (const NTSTATUS S = PlannedStatus(TCall::OpenAlgorithmProvider); S != STATUS_SUCCESS)
        return S;
    if (phAlgorithm == nullptr || pszAlgId == nullptr)
        return STATUS_INVALID_PARAMETER;
    *phAlgorithm = nullptr;
    if (pszImplementation != nullptr)
        return STATUS_NOT_FOUND;
    if (dwFlags != 0 && dwFlags != BCRYPT_ALG_HANDLE_HMAC_FLAG)
        return STATUS_INVALID_PARAMETER;
    const bool Hmac = dwFlags == BCRYPT_ALG_HANDLE_HMAC_FLAG;
    TAlgKind Kind;
    if (SameText(pszAlgId, BCRYPT_AES_ALGORITHM))
        Kind = TAlgKind::akAes;
    else if (SameText(pszAlgId, BCRYPT_CHACHA20_POLY1305_ALGORITHM))
        Kind = TAlgKind::akChaCha;
    else if (SameText(pszAlgId, BCRYPT_SHA256_ALGORITHM))
        Kind = TAlgKind::akHmacSha256;
    else
        return STATUS_NOT_FOUND;
    // Plain hashing is not offered: SHA-256 serves here only as HMAC.
    if (Hmac != (Kind == TAlgKind::akHmacSha256))
        return Hmac ? STATUS_INVALID_PARAMETER : STATUS_NOT_SUPPORTED;
    if (!Library().Offers(Kind))
        return STATUS_NOT_FOUND;
    const TChain Chain = Kind == TAlgKind::akAes ? TChain::cmCbc : TChain::cmNone;
    auto* H = new (std::nothrow) TAlgObject{KAlgMagic, Kind, Chain};
    if (H == nullptr)
        return STATUS_NO_MEMORY;
    *phAlgorithm = H;
    seam::Created();
    return STATUS_SUCCESS;
}

NTSTATUS BCryptSetProperty(BCRYPT_ALG_HANDLE hObject, const char* pszProperty,
                           const uint8_t* pbInput, uint32_t cbInput, uint32_t dwFlags) noexcept {
    if (const NTSTATUS S = PlannedStatus(TCall::SetProperty); S != STATUS_SUCCESS)
        return S;
    if (!Valid(hObject))
        return STATUS_INVALID_HANDLE;
    if (pszProperty == nullptr || dwFlags != 0)
        return STATUS_INVALID_PARAMETER;
    if (!SameText(pszProperty, BCRYPT_CHAINING_MODE) || hObject->Kind != TAlgKind::akAes)
        return STATUS_NOT_SUPPORTED;
    if (SameValue(pbInput, cbInput, BCRYPT_CHAIN_MODE_GCM))
        hObject->Chain = TChain::cmGcm;
    else if (SameValue(pbInput, cbInput, BCRYPT_CHAIN_MODE_CBC))
        hObject->Chain = TChain::cmCbc;
    else
        return STATUS_NOT_SUPPORTED;
    return STATUS_SUCCESS;
}

NTSTATUS BCryptGetProperty(BCRYPT_ALG_HANDLE hObject, const char* pszProperty, uint8_t* pbOutput,
                           uint32_t cbOutput, uint32_t* pcbResult, uint32_t dwFlags) noexcept {
    if (const NTSTATUS S = PlannedStatus(TCall::GetProperty); S != STATUS_SUCCESS)
        return S;
    if (!Valid(hObject))
        return STATUS_INVALID_HANDLE;
    if (pszProperty == nullptr || pcbResult == nullptr || dwFlags != 0)
        return STATUS_INVALID_PARAMETER;
    if (!SameText(pszProperty, BCRYPT_OBJECT_LENGTH))
        return STATUS_NOT_SUPPORTED;
    const uint32_t Value = hObject->Kind == TAlgKind::akHmacSha256 ? ObjectLength<THashObject>()
                                                                   : ObjectLength<TKeyObject>();
    *pcbResult = sizeof(Value);
    if (pbOutput == nullptr || cbOutput < sizeof(Value))
        return STATUS_BUFFER_TOO_SMALL;
    std::memcpy(pbOutput, &Value, sizeof(Value));
    return STATUS_SUCCESS;
}

NTSTATUS BCryptGenerateSymmetricKey(BCRYPT_ALG_HANDLE hAlgorithm, BCRYPT_KEY_HANDLE* phKey,
                                    uint8_t* pbKeyObject, uint32_t cbKeyObject,
                                    const uint8_t* pbSecret, uint32_t cbSecret,
                                    uint32_t dwFlags) noexcept {
    if (const NTSTATUS S = PlannedStatus(TCall::GenerateSymmetricKey); S != STATUS_SUCCESS)
        return S;
    if (!Valid(hAlgorithm))
        return STATUS_INVALID_HANDLE;
    if (phKey == nullptr || pbKeyObject == nullptr || dwFlags != 0 ||
        (cbSecret != 0 && pbSecret == nullptr))
        return STATUS_INVALID_PARAMETER;
    *phKey = nullptr;
    if (hAlgorithm->Kind == TAlgKind::akHmacSha256)
        return STATUS_NOT_SUPPORTED;
    if (cbKeyObject < ObjectLength<TKeyObject>())
        return STATUS_BUFFER_TOO_SMALL;
    const EVP_CIPHER* Cipher = Library().Cipher(hAlgorithm->Kind, hAlgorithm->Chain, cbSecret);
    if (Cipher == nullptr)
        return STATUS_INVALID_PARAMETER;
    EVP_CIPHER_CTX* Ctx = EVP_CIPHER_CTX_new();
    if (Ctx == nullptr)
        return STATUS_NO_MEMORY;
    auto* Key = new (PlaceIn<TKeyObject>(pbKeyObject, cbKeyObject))
        TKeyObject{KKeyMagic, hAlgorithm->Chain, cbSecret, Cipher, Ctx, {}};
    std::memcpy(Key->Key, pbSecret, cbSecret);
    *phKey = Key;
    seam::Created();
    return STATUS_SUCCESS;
}

NTSTATUS BCryptEncrypt(BCRYPT_KEY_HANDLE hKey, const uint8_t* pbInput, uint32_t cbInput,
                       const void* pPaddingInfo, uint8_t* pbIV, uint32_t cbIV, uint8_t* pbOutput,
                       uint32_t cbOutput, uint32_t* pcbResult, uint32_t dwFlags) noexcept {
    return Crypt(TCall::Encrypt, hKey, pbInput, cbInput, pPaddingInfo, pbIV, cbIV, pbOutput,
                 cbOutput, pcbResult, dwFlags);
}

NTSTATUS BCryptDecrypt(BCRYPT_KEY_HANDLE hKey, const uint8_t* pbInput, uint32_t cbInput,
                       const void* pPaddingInfo, uint8_t* pbIV, uint32_t cbIV, uint8_t* pbOutput,
                       uint32_t cbOutput, uint32_t* pcbResult, uint32_t dwFlags) noexcept {
    return Crypt(TCall::Decrypt, hKey, pbInput, cbInput, pPaddingInfo, pbIV, cbIV, pbOutput,
                 cbOutput, pcbResult, dwFlags);
}

NTSTATUS BCryptDeriveKeyPBKDF2(BCRYPT_ALG_HANDLE hPrf, const uint8_t* pbPassword,
                               uint32_t cbPassword, const uint8_t* pbSalt, uint32_t cbSalt,
                               uint64_t cIterations, uint8_t* pbDerivedKey, uint32_t cbDerivedKey,
                               uint32_t dwFlags) noexcept {
    if (const NTSTATUS S = PlannedStatus(TCall::DeriveKeyPBKDF2); S != STATUS_SUCCESS)
        return S;
    if (!Valid(hPrf))
        return STATUS_INVALID_HANDLE;
    if (hPrf->Kind != TAlgKind::akHmacSha256)
        return STATUS_NOT_SUPPORTED;
    if (dwFlags != 0 || cIterations == 0 || cIterations > INT_MAX || cbPassword > INT_MAX ||
        cbSalt > INT_MAX || cbDerivedKey == 0 || cbDerivedKey > INT_MAX ||
        pbDerivedKey == nullptr || (cbPassword != 0 && pbPassword == nullptr) ||
        (cbSalt != 0 && pbSalt == nullptr))
        return STATUS_INVALID_PARAMETER;
    static const uint8_t Empty = 0;
    if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(cbPassword != 0 ? pbPassword : &Empty),
                          static_cast<int>(cbPassword), cbSalt != 0 ? pbSalt : &Empty,
                          static_cast<int>(cbSalt), static_cast<int>(cIterations),
                          Library().Sha256(), static_cast<int>(cbDerivedKey), pbDerivedKey) != 1) {
        OPENSSL_cleanse(pbDerivedKey, cbDerivedKey);
        return STATUS_UNSUCCESSFUL;
    }
    return STATUS_SUCCESS;
}

NTSTATUS BCryptCreateHash(BCRYPT_ALG_HANDLE hAlgorithm, BCRYPT_HASH_HANDLE* phHash,
                          uint8_t* pbHashObject, uint32_t cbHashObject, const uint8_t* pbSecret,
                          uint32_t cbSecret, uint32_t dwFlags) noexcept {
    if (const NTSTATUS S = PlannedStatus(TCall::CreateHash); S != STATUS_SUCCESS)
        return S;
    if (!Valid(hAlgorithm))
        return STATUS_INVALID_HANDLE;
    if (phHash == nullptr || pbHashObject == nullptr || dwFlags != 0 ||
        (cbSecret != 0 && pbSecret == nullptr))
        return STATUS_INVALID_PARAMETER;
    *phHash = nullptr;
    if (hAlgorithm->Kind != TAlgKind::akHmacSha256)
        return STATUS_NOT_SUPPORTED;
    if (cbHashObject < ObjectLength<THashObject>())
        return STATUS_BUFFER_TOO_SMALL;
    EVP_MAC_CTX* Ctx = EVP_MAC_CTX_new(Library().Hmac());
    if (Ctx == nullptr)
        return STATUS_NO_MEMORY;
    char Digest[] = "SHA256";
    const OSSL_PARAM Params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, Digest, 0),
                                 OSSL_PARAM_END};
    // An empty HMAC key is legal; OpenSSL wants a pointer even then.
    static const uint8_t Empty = 0;
    if (EVP_MAC_init(Ctx, cbSecret != 0 ? pbSecret : &Empty, cbSecret, Params) != 1) {
        EVP_MAC_CTX_free(Ctx);
        return STATUS_UNSUCCESSFUL;
    }
    *phHash =
        new (PlaceIn<THashObject>(pbHashObject, cbHashObject)) THashObject{KHashMagic, false, Ctx};
    seam::Created();
    return STATUS_SUCCESS;
}

NTSTATUS BCryptHashData(BCRYPT_HASH_HANDLE hHash, const uint8_t* pbInput, uint32_t cbInput,
                        uint32_t dwFlags) noexcept {
    if (const NTSTATUS S = PlannedStatus(TCall::HashData); S != STATUS_SUCCESS)
        return S;
    if (!Valid(hHash))
        return STATUS_INVALID_HANDLE;
    if (hHash->Finished || dwFlags != 0 || (cbInput != 0 && pbInput == nullptr))
        return STATUS_INVALID_PARAMETER;
    if (cbInput != 0 && EVP_MAC_update(hHash->Ctx, pbInput, cbInput) != 1)
        return STATUS_UNSUCCESSFUL;
    return STATUS_SUCCESS;
}

NTSTATUS BCryptFinishHash(BCRYPT_HASH_HANDLE hHash, uint8_t* pbOutput, uint32_t cbOutput,
                          uint32_t dwFlags) noexcept {
    if (const NTSTATUS S = PlannedStatus(TCall::FinishHash); S != STATUS_SUCCESS)
        return S;
    if (!Valid(hHash))
        return STATUS_INVALID_HANDLE;
    if (hHash->Finished || dwFlags != 0 || pbOutput == nullptr || cbOutput != KSha256Length)
        return STATUS_INVALID_PARAMETER;
    size_t Written = 0;
    hHash->Finished = true;
    if (EVP_MAC_final(hHash->Ctx, pbOutput, &Written, cbOutput) != 1 || Written != cbOutput) {
        OPENSSL_cleanse(pbOutput, cbOutput);
        return STATUS_UNSUCCESSFUL;
    }
    return STATUS_SUCCESS;
}

NTSTATUS BCryptGenRandom(BCRYPT_ALG_HANDLE hAlgorithm, uint8_t* pbBuffer, uint32_t cbBuffer,
                         uint32_t dwFlags) noexcept {
    if (const NTSTATUS S = PlannedStatus(TCall::GenRandom); S != STATUS_SUCCESS)
        return S;
    if (hAlgorithm != nullptr || dwFlags != BCRYPT_USE_SYSTEM_PREFERRED_RNG ||
        (cbBuffer != 0 && pbBuffer == nullptr))
        return STATUS_INVALID_PARAMETER;
    Library();
    for (uint32_t Done = 0; Done < cbBuffer;) {
        const uint32_t Piece =
            cbBuffer - Done < KMaxPiece ? cbBuffer - Done : static_cast<uint32_t>(KMaxPiece);
        if (RAND_bytes(pbBuffer + Done, static_cast<int>(Piece)) != 1) {
            OPENSSL_cleanse(pbBuffer, cbBuffer);
            return STATUS_UNSUCCESSFUL;
        }
        Done += Piece;
    }
    return STATUS_SUCCESS;
}

NTSTATUS BCryptDestroyKey(BCRYPT_KEY_HANDLE hKey) noexcept {
    return DestroyObject(TCall::DestroyKey, hKey, EVP_CIPHER_CTX_free);
}

NTSTATUS BCryptDestroyHash(BCRYPT_HASH_HANDLE hHash) noexcept {
    return DestroyObject(TCall::DestroyHash, hHash, EVP_MAC_CTX_free);
}

NTSTATUS BCryptCloseAlgorithmProvider(BCRYPT_ALG_HANDLE hAlgorithm, uint32_t dwFlags) noexcept {
    NTSTATUS Status = PlannedStatus(TCall::CloseAlgorithmProvider);
    if (!Valid(hAlgorithm))
        return STATUS_INVALID_HANDLE;
    hAlgorithm->Magic = 0;
    delete hAlgorithm;
    seam::Released();
    if (dwFlags != 0 && Status == STATUS_SUCCESS)
        Status = STATUS_INVALID_PARAMETER;
    return Status;
}

} // namespace oru::bcrypt
