// The provider's front, one for both systems: the test seam, the handles and every
// argument are checked here, in the same order on either system, before the system's
// library (oru_provider.h) is called. Handles are the front's own records, each
// holding the system's handle, so that a stale or foreign one is refused before the
// library sees it; a key or hash object starts with its record and the system's own
// state follows in the same program-owned buffer.
#include "crypto/oru_bcrypt.h"

#include "crypto/oru_bcrypt_checks.h"
#include "crypto/oru_provider.h"
#include "crypto/oru_seam.h"

#include <cstring>
#include <new>

namespace oru::bcrypt {

using namespace checks;

// Allocated on the heap by BCryptOpenAlgorithmProvider and deleted by
// BCryptCloseAlgorithmProvider, unlike the key and hash records, which sit in the program's
// buffers. Chain stays cmNone for anything but AES.
struct TAlgObject {
    uint32_t Magic;
    TAlgKind Kind;
    TChain Chain;
    sys::THandle Sys;
};

// Chain is copied from the algorithm when the key is made, so a later BCryptSetProperty on the
// algorithm changes new keys and leaves this one as it was.
struct TKeyObject {
    uint32_t Magic;
    TChain Chain;
    sys::THandle Sys;
};

// Finished turns true at the first accepted finish call and is not set back, so one record serves
// one message.
struct THashObject {
    uint32_t Magic;
    bool Finished;
    sys::THandle Sys;
};

namespace {

// The status a seam planned for this call; success when no seam is set.
NTSTATUS PlannedStatus(TCall Call) noexcept {
    // Drops the Miscount part of the hit; Crypt, which needs it, calls seam::Enter itself.
    return seam::Enter(Call).Status;
}

// Places the record of type T in a caller's buffer and finds the room for the
// system's object after it; fails when the buffer is smaller than the length reported.
template <class T>
NTSTATUS PlaceWithRoom(const TAlgObject& Alg, uint8_t* Buffer, uint32_t Size, T*& Record,
                       uint8_t*& Room, uint32_t& RoomSize) {
    uint32_t Needed = 0;
    if (const NTSTATUS S = sys::ObjectRoom(Alg.Sys, Alg.Kind, Needed); !Succeeded(S))
        return S;
    // ObjectLength is the record's size plus the worst alignment gap. The first test must come
    // first, or the unsigned subtraction could wrap. Example: a 16-byte record aligned to 8 has
    // ObjectLength 23; with Needed 100, a buffer of 123 passes, 122 fails the second test, and 22
    // fails the first.
    if (Size < ObjectLength<T>() || Size - ObjectLength<T>() < Needed)
        return KStatusBufferTooSmall;
    // Cannot come back null, since the size test has already allowed for the largest gap alignment
    // can cost.
    Record = PlaceIn<T>(Buffer, Size);
    Room = reinterpret_cast<uint8_t*>(Record + 1);
    // Everything left after the gap and the record, so never less than Needed. With the numbers
    // above, a gap of 7 leaves 123 - 7 - 16 = 100 bytes and no gap leaves 107.
    RoomSize = static_cast<uint32_t>(Buffer + Size - Room);
    return KStatusSuccess;
}

// Serves GCM and ChaCha20-Poly1305. The tag travels through the mode record, not through Out, so
// the output is as long as the input.
NTSTATUS CryptAead(bool Encrypt, const TKeyObject& Key, const uint8_t* In, uint32_t Size,
                   const void* PaddingInfo, const uint8_t* Iv, uint32_t IvSize, uint8_t* Out,
                   uint32_t OutSize, uint32_t* Result) {
    // Has to precede the cast below: it refuses a null record and one whose size or version
    // differs.
    if (const NTSTATUS S = CheckAead(Key.Chain, PaddingInfo, Iv, IvSize); S != KStatusSuccess)
        return S;
    const auto& Info = *static_cast<const BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO*>(PaddingInfo);
    uint32_t Written = 0;
    // Out may be null here, because CheckCrypt lets an empty message come without an output
    // buffer. The wipe covers Size bytes, which CheckCrypt has shown to fit in Out, and *Result
    // keeps the zero it was given there.
    if (const NTSTATUS S = sys::CryptAead(Encrypt, Key.Sys, In, Size, Info, Out, OutSize, Written);
        !Succeeded(S)) {
        // Plaintext that failed authentication never leaves the provider.
        if (Out != nullptr)
            sys::Cleanse(Out, Size);
        return S;
    }
    *Result = Written;
    return KStatusSuccess;
}

// Iv is read as the chaining value for this call and overwritten with the one for the next, so a
// long message can be passed in pieces of whole blocks.
NTSTATUS CryptCbc(bool Encrypt, const TKeyObject& Key, const uint8_t* In, uint32_t Size,
                  const void* PaddingInfo, uint8_t* Iv, uint32_t IvSize, uint8_t* Out,
                  uint32_t OutSize, uint32_t* Result) {
    if (const NTSTATUS S = CheckCbc(PaddingInfo, Iv, IvSize, Size); S != KStatusSuccess)
        return S;
    // An empty message succeeds with a count of 0 and an unchanged IV. Going on would compute In +
    // Size - KAesBlock, an address before the buffer.
    if (Size == 0)
        return KStatusSuccess;
    // The next IV is the last ciphertext block; the front sets it, whatever the
    // library does, and keeps it before an in-place decryption overwrites it.
    uint8_t NextIv[KAesBlock] = {};
    // For 48 bytes of ciphertext this saves bytes 32 to 47.
    if (!Encrypt)
        std::memcpy(NextIv, In + Size - KAesBlock, KAesBlock);
    uint32_t Written = 0;
    if (const NTSTATUS S =
            sys::CryptCbc(Encrypt, Key.Sys, In, Size, Iv, IvSize, Out, OutSize, Written);
        !Succeeded(S)) {
        // Out needs no null test as in CryptAead: Size is above zero here, and CheckCrypt refuses
        // a null output for that.
        sys::Cleanse(Out, Size);
        return S;
    }
    // When encrypting, the last ciphertext block exists only after the library has run, so it is
    // taken from Out.
    if (Encrypt)
        std::memcpy(NextIv, Out + Size - KAesBlock, KAesBlock);
    // Reached on success only. Encrypting 32 bytes and then 16 with the same Iv buffer therefore
    // gives the same ciphertext as one call with 48.
    std::memcpy(Iv, NextIv, KAesBlock);
    *Result = Written;
    return KStatusSuccess;
}

// The shared path of BCryptEncrypt and BCryptDecrypt. A planned failure or a bad handle returns
// before CheckCrypt, so *pcbResult is then left untouched rather than cleared.
NTSTATUS Crypt(TCall Call, BCRYPT_KEY_HANDLE hKey, const uint8_t* pbInput, uint32_t cbInput,
               const void* pPaddingInfo, uint8_t* pbIV, uint32_t cbIV, uint8_t* pbOutput,
               uint32_t cbOutput, uint32_t* pcbResult, uint32_t dwFlags) {
    // The whole hit is kept, since its Miscount is applied only after the work is done.
    const seam::THit Hit = seam::Enter(Call);
    if (Hit.Status != KStatusSuccess)
        return Hit.Status;
    if (!Valid(hKey, KKeyMagic))
        return KStatusInvalidHandle;
    // Later steps lean on this: pcbResult is not null and holds 0, and the output has room for at
    // least cbInput bytes.
    if (const NTSTATUS S = CheckCrypt(pbInput, cbInput, pbOutput, cbOutput, pcbResult, dwFlags);
        S != KStatusSuccess)
        return S;
    const bool Encrypt = Call == TCall::Encrypt;
    // The mode comes from the key, not from its algorithm. Both cmGcm and cmNone, the value
    // ChaCha20-Poly1305 carries, take the AEAD branch.
    const NTSTATUS Status = hKey->Chain == TChain::cmCbc
                                ? CryptCbc(Encrypt, *hKey, pbInput, cbInput, pPaddingInfo, pbIV,
                                           cbIV, pbOutput, cbOutput, pcbResult)
                                : CryptAead(Encrypt, *hKey, pbInput, cbInput, pPaddingInfo, pbIV,
                                            cbIV, pbOutput, cbOutput, pcbResult);
    // Lets a test see a successful call that reports one byte too few, such as 31 for 32; the
    // output itself is complete. A count of 0 is left alone, as it would wrap to the largest
    // uint32_t.
    if (Hit.Miscount && Status == KStatusSuccess && *pcbResult > 0) [[unlikely]]
        --*pcbResult;
    return Status;
}

// Gives the system's key or hash back and wipes the record; the caller wipes the
// rest of its buffer.
template <class TObject>
NTSTATUS DestroyObject(TCall Call, TObject* Object, uint32_t Magic,
                       NTSTATUS (*Destroy)(sys::THandle) noexcept) noexcept {
    // Unlike in the other calls, a planned failure does not return at once: the object is still
    // released, so a test of a failing destroy leaks nothing. A bad handle takes precedence over
    // the planned status.
    const NTSTATUS Status = PlannedStatus(Call);
    if (!Valid(Object, Magic))
        return KStatusInvalidHandle;
    const NTSTATUS Released = Destroy(Object->Sys);
    // Done even if the library reported a failure, and after Sys has been read from the record.
    // The tag goes with the rest, so the handle is finished either way.
    sys::Cleanse(Object, sizeof(TObject));
    seam::Released();
    // The planned status wins; otherwise the caller gets what the library returned.
    return Status == KStatusSuccess ? Released : Status;
}

} // namespace

NTSTATUS BCryptOpenAlgorithmProvider(BCRYPT_ALG_HANDLE* phAlgorithm, const char* pszAlgId,
                                     const char* pszImplementation, uint32_t dwFlags) noexcept {
    if (const NTSTATUS S = PlannedStatus(TCall::OpenAlgorithmProvider); S != KStatusSuccess)
        return S;
    TAlgKind Kind = TAlgKind::akAes;
    // Sets *phAlgorithm to null once the pointers are checked, so any failure from here on leaves
    // the caller with a null handle.
    if (const NTSTATUS S = CheckOpen(phAlgorithm, pszAlgId, pszImplementation, dwFlags, Kind);
        S != KStatusSuccess)
        return S;
    sys::THandle Sys = nullptr;
    if (const NTSTATUS S = sys::OpenAlgorithm(Kind, dwFlags, Sys); !Succeeded(S))
        return S;
    // AES starts in CBC, as CNG's does.
    const TChain Chain = Kind == TAlgKind::akAes ? TChain::cmCbc : TChain::cmNone;
    // The nothrow form is needed because this function is noexcept: a thrown bad_alloc would end
    // the program instead of becoming a status.
    auto* H = new (std::nothrow) TAlgObject{KAlgMagic, Kind, Chain, Sys};
    if (H == nullptr) {
        // No record owns the library's handle yet, so it must be given back here.
        sys::CloseAlgorithm(Sys);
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
    // Starts as the present mode; CheckSetProperty replaces it only for a value it accepts.
    TChain Chain = hObject->Chain;
    if (const NTSTATUS S =
            CheckSetProperty(hObject->Kind, pszProperty, pbInput, cbInput, dwFlags, Chain);
        S != KStatusSuccess)
        return S;
    if (const NTSTATUS S = sys::SetChain(hObject->Sys, Chain); !Succeeded(S))
        return S;
    // Recorded only after the library has agreed, so the front and the library do not disagree
    // about the mode when SetChain fails.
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
    uint32_t Room = 0;
    if (const NTSTATUS S = sys::ObjectRoom(hObject->Sys, hObject->Kind, Room); !Succeeded(S))
        return S;
    // An HMAC algorithm makes hash objects and the others make keys, so the kind decides which
    // record is counted. The length includes the alignment gap.
    const uint32_t Own = hObject->Kind == TAlgKind::akHmacSha256 ? ObjectLength<THashObject>()
                                                                 : ObjectLength<TKeyObject>();
    // The same sum PlaceWithRoom demands, so a buffer of exactly this size is accepted wherever it
    // starts.
    return PutObjectLength(Own + Room, pbOutput, cbOutput, pcbResult);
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
    uint8_t* Room = nullptr;
    uint32_t RoomSize = 0;
    // The buffer is measured before the key length is looked at, so a call wrong in both gets
    // KStatusBufferTooSmall.
    if (const NTSTATUS S =
            PlaceWithRoom(*hAlgorithm, pbKeyObject, cbKeyObject, Key, Room, RoomSize);
        S != KStatusSuccess)
        return S;
    if (!KeyLengthFits(hAlgorithm->Kind, cbSecret))
        return KStatusInvalidParameter;
    sys::THandle Sys = nullptr;
    // The record is written into the buffer only after this succeeds; on failure *phKey stays
    // null, as CheckGenerateKey left it.
    if (const NTSTATUS S = sys::GenerateKey(hAlgorithm->Sys, hAlgorithm->Kind, hAlgorithm->Chain,
                                            Room, RoomSize, pbSecret, cbSecret, Sys);
        !Succeeded(S))
        return S;
    *phKey = new (Key) TKeyObject{KKeyMagic, hAlgorithm->Chain, Sys};
    seam::Created();
    return KStatusSuccess;
}

// The TCall value does two jobs in Crypt: it names the call to the seam and chooses the direction.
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
    const NTSTATUS S = sys::DerivePbkdf2(hPrf->Sys, pbPassword, cbPassword, pbSalt, cbSalt,
                                         cIterations, pbDerivedKey, cbDerivedKey);
    // A failed derivation may have written part of the key, so the whole output is wiped.
    if (!Succeeded(S))
        sys::Cleanse(pbDerivedKey, cbDerivedKey);
    return S;
}

NTSTATUS BCryptCreateHash(BCRYPT_ALG_HANDLE hAlgorithm, BCRYPT_HASH_HANDLE* phHash,
                          uint8_t* pbHashObject, uint32_t cbHashObject, const uint8_t* pbSecret,
                          uint32_t cbSecret, uint32_t dwFlags) noexcept {
    if (const NTSTATUS S = PlannedStatus(TCall::CreateHash); S != KStatusSuccess)
        return S;
    if (!Valid(hAlgorithm, KAlgMagic))
        return KStatusInvalidHandle;
    // pbSecret is the HMAC key. It may be empty, and a null pointer is accepted when cbSecret is
    // 0.
    if (const NTSTATUS S =
            CheckCreateHash(hAlgorithm->Kind, phHash, pbHashObject, pbSecret, cbSecret, dwFlags);
        S != KStatusSuccess)
        return S;
    THashObject* Hash = nullptr;
    uint8_t* Room = nullptr;
    uint32_t RoomSize = 0;
    if (const NTSTATUS S =
            PlaceWithRoom(*hAlgorithm, pbHashObject, cbHashObject, Hash, Room, RoomSize);
        S != KStatusSuccess)
        return S;
    sys::THandle Sys = nullptr;
    if (const NTSTATUS S =
            sys::CreateHash(hAlgorithm->Sys, Room, RoomSize, pbSecret, cbSecret, Sys);
        !Succeeded(S))
        return S;
    *phHash = new (Hash) THashObject{KHashMagic, false, Sys};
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
    // Tested after the checks, so an empty piece is still refused once the hash is finished.
    if (cbInput == 0)
        return KStatusSuccess;
    return sys::HashData(hHash->Sys, pbInput, cbInput);
}

NTSTATUS BCryptFinishHash(BCRYPT_HASH_HANDLE hHash, uint8_t* pbOutput, uint32_t cbOutput,
                          uint32_t dwFlags) noexcept {
    if (const NTSTATUS S = PlannedStatus(TCall::FinishHash); S != KStatusSuccess)
        return S;
    if (!Valid(hHash, KHashMagic))
        return KStatusInvalidHandle;
    // A refusal here, such as a wrong output size, leaves Finished false, and the caller can try
    // again.
    if (const NTSTATUS S = CheckFinishHash(hHash->Finished, pbOutput, cbOutput, dwFlags);
        S != KStatusSuccess)
        return S;
    // Set before the library runs, so a failed finish also closes the hash to further data; what
    // remains is to destroy it.
    hHash->Finished = true;
    const NTSTATUS S = sys::FinishHash(hHash->Sys, pbOutput, cbOutput);
    if (!Succeeded(S))
        sys::Cleanse(pbOutput, cbOutput);
    return S;
}

NTSTATUS BCryptGenRandom(BCRYPT_ALG_HANDLE hAlgorithm, uint8_t* pbBuffer, uint32_t cbBuffer,
                         uint32_t dwFlags) noexcept {
    if (const NTSTATUS S = PlannedStatus(TCall::GenRandom); S != KStatusSuccess)
        return S;
    // The handle must be null here, so there is no tag to test as in the other calls.
    if (const NTSTATUS S = CheckGenRandom(hAlgorithm, pbBuffer, cbBuffer, dwFlags);
        S != KStatusSuccess)
        return S;
    if (cbBuffer == 0)
        return KStatusSuccess;
    const NTSTATUS S = sys::GenRandom(pbBuffer, cbBuffer);
    // Keeps a partly filled buffer from being taken for random bytes.
    if (!Succeeded(S))
        sys::Cleanse(pbBuffer, cbBuffer);
    return S;
}

NTSTATUS BCryptDestroyKey(BCRYPT_KEY_HANDLE hKey) noexcept {
    return DestroyObject(TCall::DestroyKey, hKey, KKeyMagic, sys::DestroyKey);
}

NTSTATUS BCryptDestroyHash(BCRYPT_HASH_HANDLE hHash) noexcept {
    return DestroyObject(TCall::DestroyHash, hHash, KHashMagic, sys::DestroyHash);
}

NTSTATUS BCryptCloseAlgorithmProvider(BCRYPT_ALG_HANDLE hAlgorithm, uint32_t dwFlags) noexcept {
    // Held back as in DestroyObject, so the algorithm is released even when a failure is planned.
    NTSTATUS Status = PlannedStatus(TCall::CloseAlgorithmProvider);
    if (!Valid(hAlgorithm, KAlgMagic))
        return KStatusInvalidHandle;
    const NTSTATUS Released = sys::CloseAlgorithm(hAlgorithm->Sys);
    hAlgorithm->Magic = 0;
    delete hAlgorithm;
    seam::Released();
    // Bad flags are reported only after the release, so the handle is gone even then. A planned
    // failure outranks the flags, and the flags outrank the library's status.
    if (dwFlags != 0 && Status == KStatusSuccess)
        Status = KStatusInvalidParameter;
    return Status == KStatusSuccess ? Released : Status;
}

} // namespace oru::bcrypt
