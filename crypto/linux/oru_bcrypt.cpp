// The provider over OpenSSL 3 libcrypto. The OpenSSL contexts behind key and hash
// objects sit on OpenSSL's heap and are cleansed when freed.
#include "crypto/oru_bcrypt.h"

#include "crypto/oru_bcrypt_checks.h"
#include "crypto/oru_seam.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <cstring>
#include <new>

namespace oru::bcrypt {

using namespace checks;

// Offers BCrypt-style calls for algorithms, keys, hashes, PBKDF2 and random bytes on top of
// OpenSSL's EVP interface. A caller opens an algorithm handle, then makes keys and hashes from it
// in buffers of its own; these copy what they need and do not refer back to the handle. The usual
// order in an entry point is planned status from the seam, handle, arguments, and only then
// OpenSSL. The calls that destroy or close differ: they release a valid object even when a failure
// is planned. The fetched ciphers, MAC and digest sit in one TLibrary shared by the whole process.
constexpr uint32_t KMaxKeyLength = 32;
// OpenSSL counts in int: longer inputs go through in pieces of this size.
constexpr size_t KMaxPiece = size_t{1} << 30;

// Allocated by BCryptOpenAlgorithmProvider and deleted by BCryptCloseAlgorithmProvider. A key
// copies Chain when it is made, so a later change here leaves existing keys in their mode.
struct TAlgObject {
    uint32_t Magic;
    TAlgKind Kind;
    TChain Chain;
};

// Lives inside the caller's buffer and owns Ctx, so the buffer must stay in place until
// BCryptDestroyKey has run.
struct TKeyObject {
    uint32_t Magic;
    TChain Chain;
    uint32_t KeyLength;
    // Borrowed from TLibrary, which keeps it for the life of the process; destroying the key does
    // not free it.
    const EVP_CIPHER* Cipher;
    EVP_CIPHER_CTX* Ctx;
    // The raw key stays here because each encrypt or decrypt call initialises Ctx with it afresh.
    // A 16-byte key leaves the last 16 bytes zero.
    uint8_t Key[KMaxKeyLength];
};

// Also placed in the caller's buffer. The HMAC key is not kept here: it goes into Ctx when the
// hash is created.
struct THashObject {
    uint32_t Magic;
    // Set as soon as BCryptFinishHash starts the final step; the argument checks of later calls on
    // the hash receive it.
    bool Finished;
    EVP_MAC_CTX* Ctx;
};

namespace {

// Fetched implementations hold no secrets and fetching is slow, so they are fetched
// once per process. The configuration file is never read: a locked program must not
// depend on the machine it is opened on.
class TLibrary {
public:
    TLibrary() {
        // Has to come before the first fetch, since a fetch would otherwise initialise libcrypto
        // with its default settings, configuration file included.
        OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
        static const char* const Gcm[] = {"AES-128-GCM", "AES-192-GCM", "AES-256-GCM"};
        static const char* const Cbc[] = {"AES-128-CBC", "AES-192-CBC", "AES-256-CBC"};
        for (size_t I = 0; I < 3; ++I) {
            // A failed fetch leaves a null and raises nothing; Offers and Cipher pass that on to
            // the callers.
            FAesGcm[I] = EVP_CIPHER_fetch(nullptr, Gcm[I], nullptr);
            FAesCbc[I] = EVP_CIPHER_fetch(nullptr, Cbc[I], nullptr);
        }
        FChaCha = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
        FHmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
        FSha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    }
    // The free functions accept null, so entries that could not be fetched need no test.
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

    // AES counts as offered when both 256-bit entries are there. A missing 128- or 192-bit entry
    // comes out of Cipher as null, which key generation answers with KStatusInvalidParameter.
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
        // Must stay ahead of the index below: a length under 16 would wrap the unsigned
        // subtraction and read far outside the tables.
        if (!KeyLengthFits(Kind, KeyLength))
            return nullptr;
        if (Kind == TAlgKind::akChaCha)
            return FChaCha;
        // Lengths 16, 24 and 32 give 0, 1 and 2, the order of the name tables in the constructor.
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
    // Built on the first call; C++ makes other threads wait until the constructor is done.
    // Afterwards the object is only read, so it needs no lock.
    static const TLibrary Instance;
    return Instance;
}

// The status a seam planned for this call; success when no seam is set.
NTSTATUS PlannedStatus(TCall Call) noexcept {
    // Drops the rest of the hit; Crypt calls the seam itself because it also needs Miscount.
    return seam::Enter(Call).Status;
}

// Feeds In to the cipher in pieces OpenSSL can count; Out null feeds associated data.
bool Update(EVP_CIPHER_CTX* Ctx, uint8_t* Out, const uint8_t* In, size_t Size, size_t& Written) {
    // With Size 0 nothing is called and In is not looked at, so empty data may come with a null
    // pointer. The largest 32-bit size, 4294967295, takes three full pieces and one of 1073741823
    // bytes.
    while (Size > 0) {
        const size_t Piece = Size < KMaxPiece ? Size : KMaxPiece;
        int Got = 0;
        if (EVP_CipherUpdate(Ctx, Out, &Got, In, static_cast<int>(Piece)) != 1 || Got < 0)
            return false;
        // Associated data yields no output, so it must not add to Written, which becomes the
        // caller's result size.
        if (Out != nullptr) {
            Out += Got;
            Written += static_cast<size_t>(Got);
        }
        In += Piece;
        Size -= Piece;
    }
    return true;
}

NTSTATUS CryptAead(bool Encrypt, TKeyObject& Key, const uint8_t* In, uint32_t Size,
                   const void* PaddingInfo, const uint8_t* Iv, uint32_t IvSize, uint8_t* Out,
                   uint32_t* Result) {
    // Comes first because the next statement reads PaddingInfo as the mode info structure.
    if (const NTSTATUS S = CheckAead(Key.Chain, PaddingInfo, Iv, IvSize); S != KStatusSuccess)
        return S;
    const auto& Info = *static_cast<const BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO*>(PaddingInfo);
    EVP_CIPHER_CTX* Ctx = Key.Ctx;
    size_t Written = 0;
    // Only the nonce's address is passed, no length, so OpenSSL reads its default of 12 bytes for
    // GCM and ChaCha20-Poly1305.
    bool Ok =
        EVP_CipherInit_ex2(Ctx, Key.Cipher, Key.Key, Info.pbNonce, Encrypt ? 1 : 0, nullptr) == 1;
    // The final call compares tags when decrypting, so the expected one has to be in the context
    // before it.
    if (Ok && !Encrypt)
        Ok = EVP_CIPHER_CTX_ctrl(Ctx, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(Info.cbTag),
                                 Info.pbTag) == 1;
    // Associated data must go in before the first message byte; both modes authenticate it ahead
    // of the ciphertext.
    Ok = Ok && Update(Ctx, nullptr, Info.pbAuthData, Info.cbAuthData, Written);
    Ok = Ok && Update(Ctx, Out, In, Size, Written);
    if (!Ok) {
        if (Out != nullptr)
            OPENSSL_cleanse(Out, Size);
        return KStatusUnsuccessful;
    }
    uint8_t Tail[KAesBlock];
    int TailSize = 0;
    // These modes hold no bytes back, so a tail would mean a wrong count. When decrypting, the
    // plaintext is already in Out at this point and a failure here is reported as a tag mismatch.
    if (EVP_CipherFinal_ex(Ctx, Tail, &TailSize) != 1 || TailSize != 0) {
        // Plaintext that failed authentication never leaves the provider.
        if (Out != nullptr)
            OPENSSL_cleanse(Out, Size);
        return Encrypt ? KStatusUnsuccessful : KStatusAuthTagMismatch;
    }
    // The tag exists only after the final call. It goes to the caller's pbTag and is not counted
    // in *Result.
    if (Encrypt && EVP_CIPHER_CTX_ctrl(Ctx, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(Info.cbTag),
                                       Info.pbTag) != 1)
        return KStatusUnsuccessful;
    *Result = static_cast<uint32_t>(Written);
    return KStatusSuccess;
}

NTSTATUS CryptCbc(bool Encrypt, TKeyObject& Key, const uint8_t* In, uint32_t Size,
                  const void* PaddingInfo, uint8_t* Iv, uint32_t IvSize, uint8_t* Out,
                  uint32_t* Result) {
    if (const NTSTATUS S = CheckCbc(PaddingInfo, Iv, IvSize, Size); S != KStatusSuccess)
        return S;
    // Without this, the address of the last block would lie before the start of the buffer. The IV
    // stays as it is, and *Result is not written here.
    if (Size == 0)
        return KStatusSuccess;
    // The next IV is the last ciphertext block; keep it before an in-place decryption
    // overwrites it.
    uint8_t NextIv[KAesBlock] = {};
    if (!Encrypt)
        std::memcpy(NextIv, In + Size - KAesBlock, KAesBlock);
    EVP_CIPHER_CTX* Ctx = Key.Ctx;
    size_t Written = 0;
    // OpenSSL pads by default, which would turn 32 bytes into 48. With padding off the output is
    // as long as the input, and the final call fails if a partial block is left.
    bool Ok = EVP_CipherInit_ex2(Ctx, Key.Cipher, Key.Key, Iv, Encrypt ? 1 : 0, nullptr) == 1 &&
              EVP_CIPHER_CTX_set_padding(Ctx, 0) == 1 && Update(Ctx, Out, In, Size, Written);
    uint8_t Tail[KAesBlock];
    int TailSize = 0;
    Ok = Ok && EVP_CipherFinal_ex(Ctx, Tail, &TailSize) == 1 && TailSize == 0;
    // The caller's IV has not been touched yet, so a failed call leaves it at its old value.
    if (!Ok) {
        OPENSSL_cleanse(Out, Size);
        return KStatusUnsuccessful;
    }
    // When encrypting, the last ciphertext block exists only now. For 32 bytes it is the 16
    // starting at Out + 16.
    if (Encrypt)
        std::memcpy(NextIv, Out + Size - KAesBlock, KAesBlock);
    // Lets the next call carry on the chain: two calls of 16 bytes with the same IV buffer give
    // the same ciphertext as one call of 32.
    std::memcpy(Iv, NextIv, KAesBlock);
    *Result = static_cast<uint32_t>(Written);
    return KStatusSuccess;
}

NTSTATUS Crypt(TCall Call, BCRYPT_KEY_HANDLE hKey, const uint8_t* pbInput, uint32_t cbInput,
               const void* pPaddingInfo, uint8_t* pbIV, uint32_t cbIV, uint8_t* pbOutput,
               uint32_t cbOutput, uint32_t* pcbResult, uint32_t dwFlags) {
    // A planned failure returns before the handle or any buffer is looked at.
    const seam::THit Hit = seam::Enter(Call);
    if (Hit.Status != KStatusSuccess)
        return Hit.Status;
    if (!Valid(hKey, KKeyMagic))
        return KStatusInvalidHandle;
    if (const NTSTATUS S = CheckCrypt(pbInput, cbInput, pbOutput, cbOutput, pcbResult, dwFlags);
        S != KStatusSuccess)
        return S;
    const bool Encrypt = Call == TCall::Encrypt;
    // Everything but CBC goes the AEAD way, including ChaCha20-Poly1305, whose algorithm is opened
    // with cmNone.
    const NTSTATUS Status = hKey->Chain == TChain::cmCbc
                                ? CryptCbc(Encrypt, *hKey, pbInput, cbInput, pPaddingInfo, pbIV,
                                           cbIV, pbOutput, pcbResult)
                                : CryptAead(Encrypt, *hKey, pbInput, cbInput, pPaddingInfo, pbIV,
                                            cbIV, pbOutput, pcbResult);
    // The seam can ask for a result one byte short, 31 instead of 32, while the data stays whole.
    // The test for zero keeps the count from wrapping to 4294967295.
    if (Hit.Miscount && Status == KStatusSuccess && *pcbResult > 0) [[unlikely]]
        --*pcbResult;
    return Status;
}

// Frees the OpenSSL context of a key or hash object and wipes the object, which
// lives in the caller's memory.
template <class TObject, class TFreeCtx>
NTSTATUS DestroyObject(TCall Call, TObject* Object, uint32_t Magic, TFreeCtx FreeCtx) noexcept {
    // Taken first but returned last: a planned failure is reported after the object has been
    // released, so nothing leaks. An invalid handle takes precedence over it.
    NTSTATUS Status = PlannedStatus(Call);
    if (!Valid(Object, Magic))
        return KStatusInvalidHandle;
    // Must precede the wipe, which also erases the Ctx pointer. The wipe clears Magic too, and the
    // memory itself stays with the caller.
    FreeCtx(Object->Ctx);
    OPENSSL_cleanse(Object, sizeof(TObject));
    seam::Released();
    return Status;
}

} // namespace

NTSTATUS BCryptOpenAlgorithmProvider(BCRYPT_ALG_HANDLE* phAlgorithm, const char* pszAlgId,
                                     const char* pszImplementation, uint32_t dwFlags) noexcept {
    if (const NTSTATUS S = PlannedStatus(TCall::OpenAlgorithmProvider); S != KStatusSuccess)
        return S;
    TAlgKind Kind = TAlgKind::akAes;
    if (const NTSTATUS S = CheckOpen(phAlgorithm, pszAlgId, pszImplementation, dwFlags, Kind);
        S != KStatusSuccess)
        return S;
    // The first call that gets here builds the library and pays for the fetches.
    if (!Library().Offers(Kind))
        return KStatusNotFound;
    // AES starts in CBC, and a key takes the mode its algorithm has at that moment, so GCM must be
    // set before the key is made.
    const TChain Chain = Kind == TAlgKind::akAes ? TChain::cmCbc : TChain::cmNone;
    // The function is noexcept, so an allocation that threw would end the process; nothrow turns
    // it into a status.
    auto* H = new (std::nothrow) TAlgObject{KAlgMagic, Kind, Chain};
    if (H == nullptr)
        return KStatusNoMemory;
    *phAlgorithm = H;
    seam::Created();
    return KStatusSuccess;
}

NTSTATUS BCryptSetProperty(BCRYPT_ALG_HANDLE hObject, const char* pszProperty,
                           const uint8_t* pbInput, uint32_t cbInput, uint32_t dwFlags) noexcept {
    if (const NTSTATUS S = PlannedStatus(TCall::SetProperty); S != KStatusSuccess)
        return S;
    if (!Valid(hObject, KAlgMagic))
        return KStatusInvalidHandle;
    return CheckSetProperty(hObject->Kind, pszProperty, pbInput, cbInput, dwFlags, hObject->Chain);
}

NTSTATUS BCryptGetProperty(BCRYPT_ALG_HANDLE hObject, const char* pszProperty, uint8_t* pbOutput,
                           uint32_t cbOutput, uint32_t* pcbResult, uint32_t dwFlags) noexcept {
    if (const NTSTATUS S = PlannedStatus(TCall::GetProperty); S != KStatusSuccess)
        return S;
    if (!Valid(hObject, KAlgMagic))
        return KStatusInvalidHandle;
    if (const NTSTATUS S = CheckGetProperty(pszProperty, pcbResult, dwFlags); S != KStatusSuccess)
        return S;
    // The same lengths are the minimum that BCryptGenerateSymmetricKey and BCryptCreateHash
    // accept, so a caller can size its buffer from this answer.
    return PutObjectLength(hObject->Kind == TAlgKind::akHmacSha256 ? ObjectLength<THashObject>()
                                                                   : ObjectLength<TKeyObject>(),
                           pbOutput, cbOutput, pcbResult);
}

NTSTATUS BCryptGenerateSymmetricKey(BCRYPT_ALG_HANDLE hAlgorithm, BCRYPT_KEY_HANDLE* phKey,
                                    uint8_t* pbKeyObject, uint32_t cbKeyObject,
                                    const uint8_t* pbSecret, uint32_t cbSecret,
                                    uint32_t dwFlags) noexcept {
    if (const NTSTATUS S = PlannedStatus(TCall::GenerateSymmetricKey); S != KStatusSuccess)
        return S;
    if (!Valid(hAlgorithm, KAlgMagic))
        return KStatusInvalidHandle;
    if (const NTSTATUS S =
            CheckGenerateKey(hAlgorithm->Kind, phKey, pbKeyObject, pbSecret, cbSecret, dwFlags);
        S != KStatusSuccess)
        return S;
    // Tested before the context is allocated, so this return has nothing to free.
    if (cbKeyObject < ObjectLength<TKeyObject>())
        return KStatusBufferTooSmall;
    const EVP_CIPHER* Cipher = Library().Cipher(hAlgorithm->Kind, hAlgorithm->Chain, cbSecret);
    if (Cipher == nullptr)
        return KStatusInvalidParameter;
    // The last step that can fail. From here on the context always gets an owner in the key
    // object.
    EVP_CIPHER_CTX* Ctx = EVP_CIPHER_CTX_new();
    if (Ctx == nullptr)
        return KStatusNoMemory;
    // The empty braces zero the whole Key array before the secret is copied in.
    auto* Key = new (PlaceIn<TKeyObject>(pbKeyObject, cbKeyObject))
        TKeyObject{KKeyMagic, hAlgorithm->Chain, cbSecret, Cipher, Ctx, {}};
    // Stays within Key because Cipher has already refused lengths that do not fit the algorithm.
    std::memcpy(Key->Key, pbSecret, cbSecret);
    *phKey = Key;
    seam::Created();
    return KStatusSuccess;
}

NTSTATUS BCryptEncrypt(BCRYPT_KEY_HANDLE hKey, const uint8_t* pbInput, uint32_t cbInput,
                       const void* pPaddingInfo, uint8_t* pbIV, uint32_t cbIV, uint8_t* pbOutput,
                       uint32_t cbOutput, uint32_t* pcbResult, uint32_t dwFlags) noexcept {
    return Crypt(TCall::Encrypt, hKey, pbInput, cbInput, pPaddingInfo, pbIV, cbIV, pbOutput,
                 cbOutput, pcbResult, dwFlags);
}

// Only an AEAD key can report KStatusAuthTagMismatch. CBC carries no tag and no padding, so
// altered ciphertext decrypts with success to different bytes.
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
    if (const NTSTATUS S = PlannedStatus(TCall::DeriveKeyPBKDF2); S != KStatusSuccess)
        return S;
    if (!Valid(hPrf, KAlgMagic))
        return KStatusInvalidHandle;
    if (const NTSTATUS S = CheckPbkdf2(hPrf->Kind, pbPassword, cbPassword, pbSalt, cbSalt,
                                       cIterations, pbDerivedKey, cbDerivedKey, dwFlags);
        S != KStatusSuccess)
        return S;
    static const uint8_t Empty = 0;
    // The casts keep their values only up to 2147483647, so the range checks have to come before
    // this call. Empty lends an address for a zero-length password or salt; with length 0 its byte
    // does not enter the result.
    if (PKCS5_PBKDF2_HMAC(reinterpret_cast<const char*>(cbPassword != 0 ? pbPassword : &Empty),
                          static_cast<int>(cbPassword), cbSalt != 0 ? pbSalt : &Empty,
                          static_cast<int>(cbSalt), static_cast<int>(cIterations),
                          Library().Sha256(), static_cast<int>(cbDerivedKey), pbDerivedKey) != 1) {
        // A failure may leave part of a key behind, so the whole output is wiped.
        OPENSSL_cleanse(pbDerivedKey, cbDerivedKey);
        return KStatusUnsuccessful;
    }
    return KStatusSuccess;
}

NTSTATUS BCryptCreateHash(BCRYPT_ALG_HANDLE hAlgorithm, BCRYPT_HASH_HANDLE* phHash,
                          uint8_t* pbHashObject, uint32_t cbHashObject, const uint8_t* pbSecret,
                          uint32_t cbSecret, uint32_t dwFlags) noexcept {
    if (const NTSTATUS S = PlannedStatus(TCall::CreateHash); S != KStatusSuccess)
        return S;
    if (!Valid(hAlgorithm, KAlgMagic))
        return KStatusInvalidHandle;
    if (const NTSTATUS S =
            CheckCreateHash(hAlgorithm->Kind, phHash, pbHashObject, pbSecret, cbSecret, dwFlags);
        S != KStatusSuccess)
        return S;
    if (cbHashObject < ObjectLength<THashObject>())
        return KStatusBufferTooSmall;
    EVP_MAC_CTX* Ctx = EVP_MAC_CTX_new(Library().Hmac());
    if (Ctx == nullptr)
        return KStatusNoMemory;
    // A writable array because OSSL_PARAM takes a char pointer; the size 0 below makes OpenSSL
    // measure the string itself.
    char Digest[] = "SHA256";
    const OSSL_PARAM Params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, Digest, 0),
                                 OSSL_PARAM_END};
    // An empty HMAC key is legal; OpenSSL wants a pointer even then.
    static const uint8_t Empty = 0;
    if (EVP_MAC_init(Ctx, cbSecret != 0 ? pbSecret : &Empty, cbSecret, Params) != 1) {
        // No hash object owns the context yet, so it must be freed here.
        EVP_MAC_CTX_free(Ctx);
        return KStatusUnsuccessful;
    }
    *phHash =
        new (PlaceIn<THashObject>(pbHashObject, cbHashObject)) THashObject{KHashMagic, false, Ctx};
    seam::Created();
    return KStatusSuccess;
}

NTSTATUS BCryptHashData(BCRYPT_HASH_HANDLE hHash, const uint8_t* pbInput, uint32_t cbInput,
                        uint32_t dwFlags) noexcept {
    if (const NTSTATUS S = PlannedStatus(TCall::HashData); S != KStatusSuccess)
        return S;
    if (!Valid(hHash, KHashMagic))
        return KStatusInvalidHandle;
    if (const NTSTATUS S = CheckHashData(hHash->Finished, pbInput, cbInput, dwFlags);
        S != KStatusSuccess)
        return S;
    // Empty input skips OpenSSL, so pbInput may then be null. Data may arrive in any split: "a"
    // then "bc" gives the same MAC as "abc".
    if (cbInput != 0 && EVP_MAC_update(hHash->Ctx, pbInput, cbInput) != 1)
        return KStatusUnsuccessful;
    return KStatusSuccess;
}

NTSTATUS BCryptFinishHash(BCRYPT_HASH_HANDLE hHash, uint8_t* pbOutput, uint32_t cbOutput,
                          uint32_t dwFlags) noexcept {
    if (const NTSTATUS S = PlannedStatus(TCall::FinishHash); S != KStatusSuccess)
        return S;
    if (!Valid(hHash, KHashMagic))
        return KStatusInvalidHandle;
    if (const NTSTATUS S = CheckFinishHash(hHash->Finished, pbOutput, cbOutput, dwFlags);
        S != KStatusSuccess)
        return S;
    size_t Written = 0;
    // Set before the final step, so the hash counts as finished even if that step fails; another
    // MAC needs a new hash object.
    hHash->Finished = true;
    // HMAC-SHA256 yields 32 bytes. A 20-byte buffer makes the call fail, and with 64 the count
    // differs, so both end in a wipe and KStatusUnsuccessful.
    if (EVP_MAC_final(hHash->Ctx, pbOutput, &Written, cbOutput) != 1 || Written != cbOutput) {
        OPENSSL_cleanse(pbOutput, cbOutput);
        return KStatusUnsuccessful;
    }
    return KStatusSuccess;
}

NTSTATUS BCryptGenRandom(BCRYPT_ALG_HANDLE hAlgorithm, uint8_t* pbBuffer, uint32_t cbBuffer,
                         uint32_t dwFlags) noexcept {
    if (const NTSTATUS S = PlannedStatus(TCall::GenRandom); S != KStatusSuccess)
        return S;
    if (const NTSTATUS S = CheckGenRandom(hAlgorithm, pbBuffer, cbBuffer, dwFlags);
        S != KStatusSuccess)
        return S;
    // Called for its constructor alone, so that libcrypto is initialised without the configuration
    // file before RAND_bytes would do it.
    Library();
    for (uint32_t Done = 0; Done < cbBuffer;) {
        const uint32_t Piece =
            cbBuffer - Done < KMaxPiece ? cbBuffer - Done : static_cast<uint32_t>(KMaxPiece);
        if (RAND_bytes(pbBuffer + Done, static_cast<int>(Piece)) != 1) {
            // Wipes the buffer from its start, earlier pieces included: the caller gets all the
            // bytes or none.
            OPENSSL_cleanse(pbBuffer, cbBuffer);
            return KStatusUnsuccessful;
        }
        Done += Piece;
    }
    return KStatusSuccess;
}

NTSTATUS BCryptDestroyKey(BCRYPT_KEY_HANDLE hKey) noexcept {
    return DestroyObject(TCall::DestroyKey, hKey, KKeyMagic, EVP_CIPHER_CTX_free);
}

// Finished is not consulted, so a hash can be dropped halfway through its data.
NTSTATUS BCryptDestroyHash(BCRYPT_HASH_HANDLE hHash) noexcept {
    return DestroyObject(TCall::DestroyHash, hHash, KHashMagic, EVP_MAC_CTX_free);
}

NTSTATUS BCryptCloseAlgorithmProvider(BCRYPT_ALG_HANDLE hAlgorithm, uint32_t dwFlags) noexcept {
    // As in DestroyObject, a planned failure does not keep the handle open. With a valid handle
    // the object is gone whatever status comes back, so the caller must not close it again.
    NTSTATUS Status = PlannedStatus(TCall::CloseAlgorithmProvider);
    if (!Valid(hAlgorithm, KAlgMagic))
        return KStatusInvalidHandle;
    hAlgorithm->Magic = 0;
    delete hAlgorithm;
    seam::Released();
    // Bad flags are reported only after the release, and a planned failure takes precedence over
    // them.
    if (dwFlags != 0 && Status == KStatusSuccess)
        Status = KStatusInvalidParameter;
    return Status;
}

} // namespace oru::bcrypt
