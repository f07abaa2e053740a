// The provider over Windows CNG: each call is checked against the same contract as on
// Linux, then passed to bcrypt.dll. Handles are the layer's own, each holding the CNG
// handle, so that a stale or foreign one is refused before CNG sees it. A key or hash
// object starts with that record and CNG's own object follows it in the same
// program-owned buffer.
#include "crypto/oru_bcrypt.h"

#include "crypto/oru_bcrypt_checks.h"
#include "crypto/oru_seam.h"

#include <windows.h>

#include <bcrypt.h>

#include <cstring>
#include <new>

namespace oru::bcrypt {

using namespace checks;

// The record behind an algorithm handle: made on the heap by BCryptOpenAlgorithmProvider, deleted
// by BCryptCloseAlgorithmProvider, which also closes Cng.
struct TAlgObject {
    uint32_t Magic;
    TAlgKind Kind;
    // The mode that new keys take. Each key copies it when it is generated, so a later
    // BCryptSetProperty does not change the record of a key already made.
    TChain Chain;
    ::BCRYPT_ALG_HANDLE Cng;
};

// Lies in the caller's key buffer with CNG's object behind it, so the buffer must stay in place
// and untouched until BCryptDestroyKey.
struct TKeyObject {
    uint32_t Magic;
    TChain Chain;
    ::BCRYPT_KEY_HANDLE Cng;
};

struct THashObject {
    uint32_t Magic;
    // Set by BCryptFinishHash and handed to the checks of later BCryptHashData and
    // BCryptFinishHash calls.
    bool Finished;
    ::BCRYPT_HASH_HANDLE Cng;
};

namespace {

// Reports the call to the seam and returns the outcome planned for it. Calls that create or use an
// object return a planned failure at once; those that destroy or close one still do their work and
// report the failure afterwards.
NTSTATUS PlannedStatus(TCall Call) noexcept {
    return seam::Enter(Call).Status;
}

// CNG's prototypes take writable buffers for what it only reads.
PUCHAR Writable(const uint8_t* P) {
    return const_cast<PUCHAR>(P);
}

const wchar_t* CngId(TAlgKind Kind) {
    switch (Kind) {
    case TAlgKind::akAes:
        return BCRYPT_AES_ALGORITHM;
    case TAlgKind::akChaCha:
        return L"CHACHA20_POLY1305";
    case TAlgKind::akHmacSha256:
        // CNG has no separate name for HMAC: it is SHA-256 opened with the HMAC flag, which
        // reaches CNG through the flags of the open call.
        return BCRYPT_SHA256_ALGORITHM;
    }
    return L"";
}

// The size of CNG's own key or hash object behind the algorithm handle.
NTSTATUS CngObjectLength(const TAlgObject& Alg, uint32_t& Length) {
    ULONG Value = 0;
    ULONG Got = 0;
    const NTSTATUS S = ::BCryptGetProperty(
        Alg.Cng, BCRYPT_OBJECT_LENGTH, reinterpret_cast<PUCHAR>(&Value), sizeof(Value), &Got, 0);
    // Set even when the query failed, so callers must look at the status before they use Length.
    Length = static_cast<uint32_t>(Value);
    return S;
}

// Places the layer's record of type T in a caller's buffer and finds the room for
// CNG's object after it; fails when the buffer is smaller than the length reported.
template <class T>
NTSTATUS PlaceWithCng(const TAlgObject& Alg, uint8_t* Buffer, uint32_t Size, T*& Record,
                      PUCHAR& CngObject, ULONG& CngSize) {
    uint32_t CngLength = 0;
    if (const NTSTATUS S = CngObjectLength(Alg, CngLength); !Succeeded(S))
        return S;
    // The order of the two tests matters: the sizes are unsigned, and the subtraction would wrap
    // round for a buffer smaller than the layer's own part. With 40 bytes for the layer and 600
    // for CNG, a buffer of 639 leaves 599 and is refused, while 640 passes.
    if (Size < ObjectLength<T>() || Size - ObjectLength<T>() < CngLength)
        return KStatusBufferTooSmall;
    Record = PlaceIn<T>(Buffer, Size);
    CngObject = reinterpret_cast<PUCHAR>(Record + 1);
    // Counted from the end of the record and not from the start of the buffer, so CNG is never
    // told of more room than really follows the record.
    CngSize = static_cast<ULONG>(Buffer + Size - CngObject);
    return KStatusSuccess;
}

// Each encryption and decryption runs on a fresh copy of the key, given back after the
// call: Wine's CNG carries the CBC state of one call into the next one with the same
// IV, and a copy starts from the key alone.
class TFreshKey {
public:
    // With no buffer given (nullptr, 0), CNG allocates the copy's object itself, so the caller's
    // key buffer needs no room for it. Check Status() before using Handle().
    explicit TFreshKey(const TKeyObject& Key)
        : FStatus(::BCryptDuplicateKey(Key.Cng, &FCng, nullptr, 0, 0)) {}
    // FCng is still null when the duplication failed, and then there is nothing to give back.
    ~TFreshKey() {
        if (FCng != nullptr)
            ::BCryptDestroyKey(FCng);
    }
    // A copied object would hold the same CNG handle, and both destructors would destroy it.
    TFreshKey(const TFreshKey&) = delete;
    TFreshKey& operator=(const TFreshKey&) = delete;

    NTSTATUS Status() const { return FStatus; }
    ::BCRYPT_KEY_HANDLE Handle() const { return FCng; }

private:
    ::BCRYPT_KEY_HANDLE FCng = nullptr;
    // Must stay declared after FCng. Members are initialised in the order of declaration, and the
    // duplication that gives FStatus its value also writes FCng; the other way round, the nullptr
    // initialiser would overwrite the new handle and the copy would leak.
    NTSTATUS FStatus;
};

// Wine's CNG accepts any tag on an empty ciphertext. The tag of nothing is the tag an
// encryption of nothing gives, so it is made that way and compared here, in time that
// does not depend on where the tags differ.
NTSTATUS CheckTagOfNothing(const TFreshKey& Key, ::BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO& Cng,
                           const uint8_t* Tag, uint32_t TagSize) {
    // Receives the computed tag in place of the caller's, which must stay intact for the
    // comparison. TagSize may not be more than these 16 bytes, and Cng.cbTag must equal it. Cng
    // points to this local array from here on, so the caller must not use it after the return.
    uint8_t Expected[16] = {};
    Cng.pbTag = Expected;
    ULONG Written = 0;
    const NTSTATUS S =
        ::BCryptEncrypt(Key.Handle(), nullptr, 0, &Cng, nullptr, 0, nullptr, 0, &Written, 0);
    // Collects the differing bits of all bytes without leaving the loop early. A byte 0x5A against
    // 0x5B adds 0x01, and no later byte can clear it again, so Diff is 0 only when all TagSize
    // bytes agree.
    uint8_t Diff = 0;
    for (uint32_t I = 0; I < TagSize; ++I)
        Diff = static_cast<uint8_t>(Diff | (Expected[I] ^ Tag[I]));
    // Expected is the valid tag for this key, nonce and associated data, so it is wiped before the
    // status is looked at, on the failing path too.
    SecureZeroMemory(Expected, sizeof(Expected));
    if (!Succeeded(S))
        return S;
    return Diff == 0 ? KStatusSuccess : KStatusAuthTagMismatch;
}

// Runs GCM or ChaCha20-Poly1305 in one call. The nonce, the associated data and the tag come from
// the mode record in PaddingInfo; Iv is only handed to the check and never to CNG. Encryption
// writes the tag straight into the caller's pbTag, and decryption compares against it.
NTSTATUS CryptAead(bool Encrypt, const TKeyObject& Key, const uint8_t* In, uint32_t Size,
                   const void* PaddingInfo, const uint8_t* Iv, uint32_t IvSize, uint8_t* Out,
                   uint32_t cbOutput, uint32_t* Result) {
    if (const NTSTATUS S = CheckAead(Key.Chain, PaddingInfo, Iv, IvSize); S != KStatusSuccess)
        return S;
    // Dereferenced only after CheckAead has accepted the pointer. The name without :: is the
    // layer's own record, the one with :: is CNG's, so the fields are copied one by one instead of
    // casting the pointer.
    const auto& Info = *static_cast<const BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO*>(PaddingInfo);
    ::BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO Cng;
    // Clears the structure and sets its size and version, which CNG looks at, so it must come
    // before the fields are filled in.
    BCRYPT_INIT_AUTH_MODE_INFO(Cng);
    Cng.pbNonce = Writable(Info.pbNonce);
    Cng.cbNonce = Info.cbNonce;
    Cng.pbAuthData = Writable(Info.pbAuthData);
    Cng.cbAuthData = Info.cbAuthData;
    Cng.pbTag = Info.pbTag;
    Cng.cbTag = Info.cbTag;
    const TFreshKey Fresh(Key);
    if (!Succeeded(Fresh.Status()))
        return Fresh.Status();
    // Only decryption of nothing takes this way; encryption of nothing goes to CNG as usual and
    // yields just a tag.
    if (!Encrypt && Size == 0)
        return CheckTagOfNothing(Fresh, Cng, Info.pbTag, Info.cbTag);
    ULONG Written = 0;
    const NTSTATUS S = Encrypt ? ::BCryptEncrypt(Fresh.Handle(), Writable(In), Size, &Cng, nullptr,
                                                 0, Out, cbOutput, &Written, 0)
                               : ::BCryptDecrypt(Fresh.Handle(), Writable(In), Size, &Cng, nullptr,
                                                 0, Out, cbOutput, &Written, 0);
    if (!Succeeded(S)) {
        // Plaintext that failed authentication never leaves the provider.
        if (Out != nullptr)
            SecureZeroMemory(Out, Size);
        return S;
    }
    *Result = static_cast<uint32_t>(Written);
    return KStatusSuccess;
}

// Runs CBC over whole blocks and leaves in Iv the value that continues the chain, so a long text
// can be passed in several calls with the same Iv buffer.
NTSTATUS CryptCbc(bool Encrypt, const TKeyObject& Key, const uint8_t* In, uint32_t Size,
                  const void* PaddingInfo, uint8_t* Iv, uint32_t IvSize, uint8_t* Out,
                  uint32_t cbOutput, uint32_t* Result) {
    if (const NTSTATUS S = CheckCbc(PaddingInfo, Iv, IvSize, Size); S != KStatusSuccess)
        return S;
    // Without this return, Size - KAesBlock below would wrap round and the copy would read far
    // outside the buffer. Iv stays as it is, since no block was processed.
    if (Size == 0)
        return KStatusSuccess;
    // The next IV is the last ciphertext block. CNG writes it back, Wine's does not, so
    // the layer sets it; it is kept before an in-place decryption overwrites it.
    uint8_t NextIv[KAesBlock] = {};
    // For 48 bytes in blocks of 16, the last ciphertext block is bytes 32 to 47. When decrypting
    // it is in the input; when encrypting it does not exist until CNG has run, so it is taken from
    // the output further down.
    if (!Encrypt)
        std::memcpy(NextIv, In + Size - KAesBlock, KAesBlock);
    const TFreshKey Fresh(Key);
    if (!Succeeded(Fresh.Status()))
        return Fresh.Status();
    ULONG Written = 0;
    // The flags are 0, so CNG neither adds nor removes padding and Size has to be a multiple of
    // the block size.
    const NTSTATUS S = Encrypt ? ::BCryptEncrypt(Fresh.Handle(), Writable(In), Size, nullptr, Iv,
                                                 IvSize, Out, cbOutput, &Written, 0)
                               : ::BCryptDecrypt(Fresh.Handle(), Writable(In), Size, nullptr, Iv,
                                                 IvSize, Out, cbOutput, &Written, 0);
    if (!Succeeded(S)) {
        // A failed call may have written part of its output, so none of it is left for the caller.
        SecureZeroMemory(Out, Size);
        return S;
    }
    if (Encrypt)
        std::memcpy(NextIv, Out + Size - KAesBlock, KAesBlock);
    // Done only after success, and it overwrites whatever CNG itself left in Iv, so the result is
    // the same whether or not CNG updates it.
    std::memcpy(Iv, NextIv, KAesBlock);
    *Result = static_cast<uint32_t>(Written);
    return KStatusSuccess;
}

// The common path of BCryptEncrypt and BCryptDecrypt. The checks run from general to particular:
// planned failure, handle, arguments common to the modes, then those of the mode inside CryptCbc
// or CryptAead. It calls the seam directly because it needs Miscount as well as the status.
NTSTATUS Crypt(TCall Call, BCRYPT_KEY_HANDLE hKey, const uint8_t* pbInput, uint32_t cbInput,
               const void* pPaddingInfo, uint8_t* pbIV, uint32_t cbIV, uint8_t* pbOutput,
               uint32_t cbOutput, uint32_t* pcbResult, uint32_t dwFlags) {
    const seam::THit Hit = seam::Enter(Call);
    if (Hit.Status != KStatusSuccess)
        return Hit.Status;
    if (!Valid(hKey, KKeyMagic))
        return KStatusInvalidHandle;
    if (const NTSTATUS S = CheckCrypt(pbInput, cbInput, pbOutput, cbOutput, pcbResult, dwFlags);
        S != KStatusSuccess)
        return S;
    const bool Encrypt = Call == TCall::Encrypt;
    // Whatever is not CBC goes to CryptAead. That includes ChaCha20-Poly1305 keys, whose chain is
    // cmNone because their algorithm has no mode to choose.
    const NTSTATUS Status = hKey->Chain == TChain::cmCbc
                                ? CryptCbc(Encrypt, *hKey, pbInput, cbInput, pPaddingInfo, pbIV,
                                           cbIV, pbOutput, cbOutput, pcbResult)
                                : CryptAead(Encrypt, *hKey, pbInput, cbInput, pPaddingInfo, pbIV,
                                            cbIV, pbOutput, cbOutput, pcbResult);
    // On the seam's request, reports one byte less than was written, such as 47 for 48, while the
    // output itself is unchanged. The test for more than 0 keeps the unsigned count from wrapping.
    if (Hit.Miscount && Status == KStatusSuccess && *pcbResult > 0) [[unlikely]]
        --*pcbResult;
    return Status;
}

// Gives CNG's key or hash back and wipes the layer's record; the caller wipes the
// rest of its buffer.
template <class TObject, class TDestroy>
NTSTATUS DestroyObject(TCall Call, TObject* Object, uint32_t Magic, TDestroy Destroy) noexcept {
    // Kept for the end and not returned here: a planned failure must not leave the CNG object
    // behind. An invalid handle is reported ahead of it.
    NTSTATUS Status = PlannedStatus(Call);
    if (!Valid(Object, Magic))
        return KStatusInvalidHandle;
    // Comes before the wipe, which erases the Cng handle. The record is wiped even if CNG reports
    // an error, so the handle is spent after one call whatever the status says.
    const NTSTATUS Released = Destroy(Object->Cng);
    SecureZeroMemory(Object, sizeof(TObject));
    seam::Released();
    return Status == KStatusSuccess ? Released : Status;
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
    ::BCRYPT_ALG_HANDLE Cng = nullptr;
    // The flags are passed on because CNG does HMAC and PBKDF2 only with a provider that was
    // opened with its HMAC flag.
    if (const NTSTATUS S = ::BCryptOpenAlgorithmProvider(&Cng, CngId(Kind), nullptr, dwFlags);
        !Succeeded(S))
        return S;
    // CNG's AES starts in CBC, as the layer's does.
    const TChain Chain = Kind == TAlgKind::akAes ? TChain::cmCbc : TChain::cmNone;
    // The function is noexcept, so an allocation that threw would end the program; nothrow turns
    // it into a status.
    auto* H = new (std::nothrow) TAlgObject{KAlgMagic, Kind, Chain, Cng};
    // No record owns the CNG handle yet, so it has to be closed here or it would leak.
    if (H == nullptr) {
        ::BCryptCloseAlgorithmProvider(Cng, 0);
        return KStatusNoMemory;
    }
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
    // Starts as the present mode and is passed by reference, so the check can replace it. The
    // record itself changes only after CNG has accepted the mode, so that the two do not drift
    // apart when a step fails.
    TChain Chain = hObject->Chain;
    if (const NTSTATUS S =
            CheckSetProperty(hObject->Kind, pszProperty, pbInput, cbInput, dwFlags, Chain);
        S != KStatusSuccess)
        return S;
    const wchar_t* Mode = Chain == TChain::cmGcm ? BCRYPT_CHAIN_MODE_GCM : BCRYPT_CHAIN_MODE_CBC;
    // CNG wants the size in bytes with the terminating zero: the 15 characters of ChainingModeGCM
    // give (15 + 1) * 2 = 32.
    const ULONG ModeSize = static_cast<ULONG>((wcslen(Mode) + 1) * sizeof(wchar_t));
    if (const NTSTATUS S =
            ::BCryptSetProperty(hObject->Cng, BCRYPT_CHAINING_MODE,
                                reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(Mode)), ModeSize, 0);
        !Succeeded(S))
        return S;
    hObject->Chain = Chain;
    return KStatusSuccess;
}

NTSTATUS BCryptGetProperty(BCRYPT_ALG_HANDLE hObject, const char* pszProperty, uint8_t* pbOutput,
                           uint32_t cbOutput, uint32_t* pcbResult, uint32_t dwFlags) noexcept {
    if (const NTSTATUS S = PlannedStatus(TCall::GetProperty); S != KStatusSuccess)
        return S;
    if (!Valid(hObject, KAlgMagic))
        return KStatusInvalidHandle;
    if (const NTSTATUS S = CheckGetProperty(pszProperty, pcbResult, dwFlags); S != KStatusSuccess)
        return S;
    uint32_t CngLength = 0;
    if (const NTSTATUS S = CngObjectLength(*hObject, CngLength); !Succeeded(S))
        return S;
    // Must name the same record type that the creating call places: THashObject for HMAC in
    // BCryptCreateHash, TKeyObject for the ciphers in BCryptGenerateSymmetricKey.
    const uint32_t Own = hObject->Kind == TAlgKind::akHmacSha256 ? ObjectLength<THashObject>()
                                                                 : ObjectLength<TKeyObject>();
    // The sum is exactly the least size PlaceWithCng accepts, so a buffer of the reported length
    // fits.
    return PutObjectLength(Own + CngLength, pbOutput, cbOutput, pcbResult);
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
    TKeyObject* Key = nullptr;
    PUCHAR CngObject = nullptr;
    ULONG CngSize = 0;
    if (const NTSTATUS S =
            PlaceWithCng(*hAlgorithm, pbKeyObject, cbKeyObject, Key, CngObject, CngSize);
        S != KStatusSuccess)
        return S;
    // Tested after the buffer, so a call with both a short buffer and a wrong key length gets
    // KStatusBufferTooSmall.
    if (!KeyLengthFits(hAlgorithm->Kind, cbSecret))
        return KStatusInvalidParameter;
    ::BCRYPT_KEY_HANDLE Cng = nullptr;
    // CNG builds its object behind the place of the record. The record is filled in and the handle
    // given out only once this has succeeded, so a failure leaves nothing to destroy.
    if (const NTSTATUS S = ::BCryptGenerateSymmetricKey(hAlgorithm->Cng, &Cng, CngObject, CngSize,
                                                        Writable(pbSecret), cbSecret, 0);
        !Succeeded(S))
        return S;
    *phKey = new (Key) TKeyObject{KKeyMagic, hAlgorithm->Chain, Cng};
    seam::Created();
    return KStatusSuccess;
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
    if (const NTSTATUS S = PlannedStatus(TCall::DeriveKeyPBKDF2); S != KStatusSuccess)
        return S;
    if (!Valid(hPrf, KAlgMagic))
        return KStatusInvalidHandle;
    if (const NTSTATUS S = CheckPbkdf2(hPrf->Kind, pbPassword, cbPassword, pbSalt, cbSalt,
                                       cIterations, pbDerivedKey, cbDerivedKey, dwFlags);
        S != KStatusSuccess)
        return S;
    const NTSTATUS S =
        ::BCryptDeriveKeyPBKDF2(hPrf->Cng, Writable(pbPassword), cbPassword, Writable(pbSalt),
                                cbSalt, cIterations, pbDerivedKey, cbDerivedKey, 0);
    // Part of a key must not be mistaken for a whole one, so a failed derivation leaves only
    // zeros.
    if (!Succeeded(S))
        SecureZeroMemory(pbDerivedKey, cbDerivedKey);
    return S;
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
    THashObject* Hash = nullptr;
    PUCHAR CngObject = nullptr;
    ULONG CngSize = 0;
    // The same layout as for a key: the record first, then CNG's hash object, so this buffer too
    // must outlive the handle, until BCryptDestroyHash.
    if (const NTSTATUS S =
            PlaceWithCng(*hAlgorithm, pbHashObject, cbHashObject, Hash, CngObject, CngSize);
        S != KStatusSuccess)
        return S;
    ::BCRYPT_HASH_HANDLE Cng = nullptr;
    if (const NTSTATUS S = ::BCryptCreateHash(hAlgorithm->Cng, &Cng, CngObject, CngSize,
                                              Writable(pbSecret), cbSecret, 0);
        !Succeeded(S))
        return S;
    *phHash = new (Hash) THashObject{KHashMagic, false, Cng};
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
    // An empty piece adds nothing to the digest, so CNG need not be called.
    if (cbInput == 0)
        return KStatusSuccess;
    return ::BCryptHashData(hHash->Cng, Writable(pbInput), cbInput, 0);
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
    // Set before the call, so a finish that fails in CNG also counts as finished in the later
    // checks.
    hHash->Finished = true;
    const NTSTATUS S = ::BCryptFinishHash(hHash->Cng, pbOutput, cbOutput, 0);
    if (!Succeeded(S))
        SecureZeroMemory(pbOutput, cbOutput);
    return S;
}

NTSTATUS BCryptGenRandom(BCRYPT_ALG_HANDLE hAlgorithm, uint8_t* pbBuffer, uint32_t cbBuffer,
                         uint32_t dwFlags) noexcept {
    if (const NTSTATUS S = PlannedStatus(TCall::GenRandom); S != KStatusSuccess)
        return S;
    if (const NTSTATUS S = CheckGenRandom(hAlgorithm, pbBuffer, cbBuffer, dwFlags);
        S != KStatusSuccess)
        return S;
    if (cbBuffer == 0)
        return KStatusSuccess;
    // The system's preferred generator is used with a null algorithm handle, as CNG demands for
    // this flag. The caller's hAlgorithm and dwFlags serve only the check above.
    const NTSTATUS S =
        ::BCryptGenRandom(nullptr, pbBuffer, cbBuffer, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    // Keeps a caller that overlooks the status from finding a partly filled buffer that looks
    // random.
    if (!Succeeded(S))
        SecureZeroMemory(pbBuffer, cbBuffer);
    return S;
}

NTSTATUS BCryptDestroyKey(BCRYPT_KEY_HANDLE hKey) noexcept {
    // The leading :: picks CNG's function; without it the name would mean this layer's own.
    return DestroyObject(TCall::DestroyKey, hKey, KKeyMagic, ::BCryptDestroyKey);
}

NTSTATUS BCryptDestroyHash(BCRYPT_HASH_HANDLE hHash) noexcept {
    return DestroyObject(TCall::DestroyHash, hHash, KHashMagic, ::BCryptDestroyHash);
}

NTSTATUS BCryptCloseAlgorithmProvider(BCRYPT_ALG_HANDLE hAlgorithm, uint32_t dwFlags) noexcept {
    // As in DestroyObject, a planned failure is reported only after the provider has been closed.
    NTSTATUS Status = PlannedStatus(TCall::CloseAlgorithmProvider);
    if (!Valid(hAlgorithm, KAlgMagic))
        return KStatusInvalidHandle;
    // The CNG handle is read from the record, so it is closed before the record is deleted.
    const NTSTATUS Released = ::BCryptCloseAlgorithmProvider(hAlgorithm->Cng, 0);
    hAlgorithm->Magic = 0;
    delete hAlgorithm;
    seam::Released();
    // Flags other than 0 are an error, but one reported after the release, so the handle is gone
    // in that case too. A planned failure takes precedence over this error, and this one over the
    // status from CNG.
    if (dwFlags != 0 && Status == KStatusSuccess)
        Status = KStatusInvalidParameter;
    return Status == KStatusSuccess ? Released : Status;
}

} // namespace oru::bcrypt
