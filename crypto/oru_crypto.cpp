/*
 * Seals and opens messages, derives keys, computes HMACs and draws random bytes through the bcrypt
 * provider calls. An operation opens the handles it needs for that one call and turns a failed
 * status into an EOruCrypto, so nothing is kept between calls. Output that may be secret is built
 * in a local array under a TWipeGuard and leaves through TakeResult, so an exception on the way
 * wipes it. CbcHmacSeal and CbcHmacOpen are put together from the padding, AesCbc and HmacSha256
 * functions found here.
 */
#include "crypto/oru_crypto.h"

#include "crypto/oru_bcrypt.h"

#include <cstring>
#include <limits>

namespace oru {

using namespace bcrypt;

namespace {

void FillBytes(void* Dest, size_t Count, uint8_t Value) {
    std::memset(Dest, Value, Count);
}

constexpr size_t KTagLength = 16;
constexpr size_t KBlock = 16;
constexpr size_t KHmacLength = 32;
constexpr size_t KCbcHmacKeyLength = 64;
constexpr size_t KCbcHalf = 32;
// 16 + 32 = 48 bytes: padding adds at least one byte, so even an empty message seals to one cipher
// block and a tag.
constexpr size_t KCbcHmacMinSealed = KBlock + KHmacLength;
// In bytes; the limit still admits the 64-byte key that CbcHmacSeal splits in two.
constexpr int32_t KMaxDerivedKey = 64;

// The status is printed in decimal, not in the hexadecimal form in which NTSTATUS codes are
// usually listed.
[[noreturn]] void Fail(const char* Call, NTSTATUS Status) {
    throw EOruCrypto(std::string(Call) + " failed (" + std::to_string(Status) + ")");
}

// The provider counts in 32 bits. A longer input is refused the way the provider
// refuses a bad parameter, never cut short.
uint32_t ULong(size_t Size, const char* Call) {
    if (Size > std::numeric_limits<uint32_t>::max())
        Fail(Call, KStatusInvalidParameter);
    return static_cast<uint32_t>(Size);
}

// Hands out A's contents and leaves A empty, so that a TWipeGuard on A only wipes
// what did not become the result.
template <class TArray>
TArray TakeResult(TArray& A) {
    // The swap moves the storage without copying a byte. Returning the guarded array itself could
    // let the compiler build it directly in the caller's result, which the guard would then wipe.
    TArray Result;
    Result.swap(A);
    return Result;
}

// TOwnedHandle picks the overload by handle type, so the three handle types must stay distinct.
// The returned status is dropped because a destructor has no way to report it.
void ReleaseHandle(BCRYPT_ALG_HANDLE Handle) {
    BCryptCloseAlgorithmProvider(Handle, 0);
}

void ReleaseHandle(BCRYPT_KEY_HANDLE Handle) {
    BCryptDestroyKey(Handle);
}

void ReleaseHandle(BCRYPT_HASH_HANDLE Handle) {
    BCryptDestroyHash(Handle);
}

// Owns one provider handle and gives it back on every path.
template <class THandle>
class TOwnedHandle {
public:
    TOwnedHandle() = default;
    TOwnedHandle(const TOwnedHandle&) = delete;
    TOwnedHandle& operator=(const TOwnedHandle&) = delete;
    ~TOwnedHandle() {
        // Still null when the open or create call failed or was never reached.
        if (FHandle != nullptr)
            ReleaseHandle(FHandle);
    }
    // Public because the provider's open and create calls write the handle through its address.
    // Fill it once only: a second write would lose the first handle without releasing it.
    THandle FHandle = nullptr;
};

using TAlgHandle = TOwnedHandle<BCRYPT_ALG_HANDLE>;
using TKeyHandle = TOwnedHandle<BCRYPT_KEY_HANDLE>;
using THashHandle = TOwnedHandle<BCRYPT_HASH_HANDLE>;

// Gives the size of the buffer the caller must supply for a key or hash object, and must keep in
// place for as long as that object lives.
uint32_t QueryObjectLength(BCRYPT_ALG_HANDLE Alg) {
    uint32_t Length = 0;
    uint32_t Got = 0;
    const NTSTATUS S = BCryptGetProperty(Alg, KObjectLength, reinterpret_cast<uint8_t*>(&Length),
                                         sizeof(Length), &Got, 0);
    if (!Succeeded(S))
        Fail("BCryptGetProperty(ObjectLength)", S);
    return Length;
}

enum class TKeyUse { kuAead, kuCbc };

// One symmetric key of one call: the provider handle, the key object in program
// memory and the key handle. Members go in reverse: the key is destroyed, then the
// provider closed, then the key object wiped.
class TCipherKey {
public:
    // Opens the algorithm, sets its mode, sizes the key object and generates the key, in that
    // order. If a step throws, the members built so far are still destroyed, so an opened provider
    // is closed.
    TCipherKey(const std::string& AlgId, TKeyUse Use, TKeyView Key) {
        NTSTATUS S = BCryptOpenAlgorithmProvider(&FAlg.FHandle, AlgId.c_str(), nullptr, 0);
        if (!Succeeded(S)) {
            // An AEAD algorithm may be absent from the system's library, so that failure names the
            // algorithm that was asked for.
            if (Use == TKeyUse::kuCbc)
                Fail("BCryptOpenAlgorithmProvider(AES)", S);
            throw EOruCrypto("algorithm " + AlgId + " is not available (" + std::to_string(S) +
                             ")");
        }
        // Only AES takes a chaining mode; another AEAD algorithm goes on without one.
        if (Use == TKeyUse::kuCbc)
            SetChaining(KChainModeCbc, "BCryptSetProperty(CBC)");
        else if (AlgId == KAesAlgorithm)
            SetChaining(KChainModeGcm, "BCryptSetProperty(GCM)");
        // Sized once, before the key exists: the key's state lies in this buffer, and a later
        // resize could move it away from under the handle.
        FObject.resize(QueryObjectLength(FAlg.FHandle));
        S = BCryptGenerateSymmetricKey(FAlg.FHandle, &FKey.FHandle, FObject.data(),
                                       ULong(FObject.size(), "BCryptGenerateSymmetricKey"),
                                       Key.data(), ULong(Key.size(), "BCryptGenerateSymmetricKey"),
                                       0);
        if (!Succeeded(S))
            Fail("BCryptGenerateSymmetricKey", S);
    }
    TCipherKey(const TCipherKey&) = delete;
    TCipherKey& operator=(const TCipherKey&) = delete;

    BCRYPT_KEY_HANDLE Handle() const { return FKey.FHandle; }

private:
    // Taking the array by reference keeps its length N, which a plain pointer would lose.
    template <size_t N>
    void SetChaining(const char (&Mode)[N], const char* Call) {
        const NTSTATUS S = BCryptSetProperty(FAlg.FHandle, KChainingMode,
                                             reinterpret_cast<const uint8_t*>(Mode), N, 0);
        if (!Succeeded(S))
            Fail(Call, S);
    }

    // The provider keeps the key schedule in it.
    TSecretBytes FObject;
    // Declared after FObject and before FKey, because the release order described above follows
    // from the order of declaration.
    TAlgHandle FAlg;
    TKeyHandle FKey;
};

void CheckAeadKeyAndNonce(TKeyView Key, const TBytes& Nonce) {
    // A 24-byte AES key is refused here. Whether an accepted length suits the chosen algorithm is
    // left to the key generation call.
    if (Key.size() != 32 && Key.size() != 16)
        throw EOruCrypto("AEAD key must be 128 or 256 bits");
    if (Nonce.empty())
        throw EOruCrypto("Nonce must not be empty");
}

// The result only borrows its pointers: Nonce, Aad and the 16 bytes at Tag must outlive the
// provider call. Encryption writes the tag there, decryption reads it.
BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO ModeInfo(const TBytes& Nonce, const TBytes& Aad, uint8_t* Tag,
                                               const char* Call) {
    BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO Info;
    InitAuthModeInfo(Info);
    Info.pbNonce = Nonce.data();
    Info.cbNonce = ULong(Nonce.size(), Call);
    // Empty associated data passes no pointer, whatever storage the array keeps.
    Info.pbAuthData = Aad.empty() ? nullptr : Aad.data();
    Info.cbAuthData = ULong(Aad.size(), Call);
    Info.pbTag = Tag;
    Info.cbTag = KTagLength;
    return Info;
}

void AppendTo(TBytes& Dest, const TBytes& Src) {
    Dest.insert(Dest.end(), Src.begin(), Src.end());
}

// HmacSha256 takes one contiguous view, so the parts are joined first. Sealing and opening share
// this function, which keeps the order of the parts the same on both sides.
TBytes CbcHmacMacInput(const TBytes& Aad, const TBytes& Nonce, const uint8_t* Cipher,
                       size_t CipherLength) {
    TBytes Input;
    Input.reserve(Aad.size() + Nonce.size() + CipherLength);
    AppendTo(Input, Aad);
    AppendTo(Input, Nonce);
    Input.insert(Input.end(), Cipher, Cipher + CipherLength);
    return Input;
}

} // namespace

// Initialised with a constant address, so it is ready before any constructor of a static object
// runs and might wipe something.
TWipeFillProc const volatile WipeFill = &FillBytes;

void Wipe(TBytes& A) noexcept {
    if (A.capacity() == 0)
        return;
    // Growing into the capacity cannot reallocate; it makes the bytes a shrink left
    // behind part of the array, so that they are zeroed too.
    A.resize(A.capacity());
    WipeFill(A.data(), A.size(), 0);
    // The swap gives the storage back; clear() would keep it allocated.
    TBytes().swap(A);
}

void Wipe(TSecretBytes& A) noexcept {
    TSecretBytes().swap(A);
}

void WipeString(std::string& S) noexcept {
    // Short text may lie inside the string object instead of on the heap; its capacity counts that
    // space, so it is zeroed as well.
    S.resize(S.capacity());
    WipeFill(S.data(), S.size(), 0);
    std::string().swap(S);
}

// Ciphertext and tag are written straight into one array: 20 bytes of plaintext give 36 bytes with
// the tag at offset 20, and an empty plaintext gives the tag alone. The caller must never use a
// nonce twice with the same key, since these ciphers lose their protection then.
TBytes AeadSeal(const std::string& AlgId, const TBytes& Plain, TKeyView Key, const TBytes& Nonce,
                const TBytes& Aad) {
    CheckAeadKeyAndNonce(Key, Nonce);
    const size_t N = Plain.size();
    TBytes Sealed(N + KTagLength);
    TCipherKey CipherKey(AlgId, TKeyUse::kuAead, Key);
    const auto Info = ModeInfo(Nonce, Aad, Sealed.data() + N, "BCryptEncrypt");
    const uint32_t Length = ULong(N, "BCryptEncrypt");
    uint32_t Written = 0;
    // The nonce travels in Info, so the separate IV arguments stay empty. Without a padding flag
    // the output is as long as the input.
    const NTSTATUS S = BCryptEncrypt(CipherKey.Handle(), Plain.data(), Length, &Info, nullptr, 0,
                                     Sealed.data(), Length, &Written, 0);
    if (!Succeeded(S))
        Fail("BCryptEncrypt", S);
    if (Written != N)
        throw EOruCrypto("BCryptEncrypt wrote an unexpected length");
    return Sealed;
}

TBytes AeadOpen(const std::string& AlgId, const TBytes& Sealed, TKeyView Key, const TBytes& Nonce,
                const TBytes& Aad) {
    // Must come before the subtraction below: with 10 bytes, 10 - 16 would wrap round to a huge
    // size.
    if (Sealed.size() < KTagLength)
        throw EOruCrypto("Ciphertext too short");
    CheckAeadKeyAndNonce(Key, Nonce);
    const size_t N = Sealed.size() - KTagLength;
    TBytes Plain(N);
    // Covers plaintext the provider may have written before it found that the tag does not match.
    TWipeGuard PlainGuard(Plain);
    TCipherKey CipherKey(AlgId, TKeyUse::kuAead, Key);
    // ModeInfo takes a writable tag pointer and Sealed is const, so the tag is copied out.
    uint8_t Tag[KTagLength];
    std::memcpy(Tag, Sealed.data() + N, KTagLength);
    const auto Info = ModeInfo(Nonce, Aad, Tag, "BCryptDecrypt");
    const uint32_t Length = ULong(N, "BCryptDecrypt");
    uint32_t Written = 0;
    const NTSTATUS S = BCryptDecrypt(CipherKey.Handle(), Sealed.data(), Length, &Info, nullptr, 0,
                                     Plain.data(), Length, &Written, 0);
    // Gets its own type so that callers can tell it from a provider failure. EOruAuth derives from
    // EOruCrypto, so its handler has to stand first.
    if (S == KStatusAuthTagMismatch)
        throw EOruAuth();
    if (!Succeeded(S))
        Fail("BCryptDecrypt", S);
    if (Written != N)
        throw EOruCrypto("BCryptDecrypt produced an unexpected length");
    return TakeResult(Plain);
}

namespace {

template <class TOut>
TOut RandomInto(int32_t Count) {
    TOut Out;
    // Zero or a negative count gives an empty array, not an error. Past this line Count is
    // positive, so the casts below cannot change its value.
    if (Count < 1)
        return Out;
    TWipeGuard OutGuard(Out);
    Out.resize(static_cast<size_t>(Count));
    const NTSTATUS S =
        BCryptGenRandom(nullptr, Out.data(), static_cast<uint32_t>(Count), KUseSystemPreferredRng);
    if (!Succeeded(S))
        Fail("BCryptGenRandom", S);
    return TakeResult(Out);
}

} // namespace

TBytes RandomBytes(int32_t Count) {
    return RandomInto<TBytes>(Count);
}

TSecretBytes SecretRandomBytes(int32_t Count) {
    return RandomInto<TSecretBytes>(Count);
}

namespace {

template <class TOut>
TOut Pbkdf2Into(std::string_view Passphrase, const TBytes& Salt, int32_t Iterations,
                int32_t KeyLength) {
    // Checked while still signed: the cast to uint64_t below would turn -1 into an enormous count.
    if (Iterations <= 0)
        throw EOruCrypto("Invalid iteration count");
    if (KeyLength <= 0 || KeyLength > KMaxDerivedKey)
        throw EOruCrypto("Invalid key length");
    // Text is UTF-8 already: its bytes are the password as they stand, with no copy
    // that would need wiping.
    TOut Out;
    TWipeGuard OutGuard(Out);
    TAlgHandle Alg;
    // PBKDF2 runs on HMAC, so the SHA-256 provider has to be opened with the HMAC flag.
    NTSTATUS S =
        BCryptOpenAlgorithmProvider(&Alg.FHandle, KSha256Algorithm, nullptr, KAlgHandleHmacFlag);
    if (!Succeeded(S))
        Fail("BCryptOpenAlgorithmProvider(SHA256)", S);
    // One resize to the final length, so the array never moves and leaves key bytes behind in
    // freed memory.
    Out.resize(static_cast<size_t>(KeyLength));
    S = BCryptDeriveKeyPBKDF2(Alg.FHandle, reinterpret_cast<const uint8_t*>(Passphrase.data()),
                              ULong(Passphrase.size(), "BCryptDeriveKeyPBKDF2"), Salt.data(),
                              ULong(Salt.size(), "BCryptDeriveKeyPBKDF2"),
                              static_cast<uint64_t>(Iterations), Out.data(),
                              static_cast<uint32_t>(KeyLength), 0);
    if (!Succeeded(S))
        Fail("BCryptDeriveKeyPBKDF2", S);
    return TakeResult(Out);
}

// Opens SHA-256 in HMAC mode, keys a hash object, feeds it all of Data in one call and reads 32
// bytes out.
template <class TOut>
TOut HmacInto(TKeyView Key, TKeyView Data) {
    // Declared in reverse order of release: hash, then provider, then hash object.
    TOut Out;
    TWipeGuard OutGuard(Out);
    // The provider keeps the keyed state in it.
    TSecretBytes Object;
    TAlgHandle Alg;
    THashHandle Hash;
    NTSTATUS S =
        BCryptOpenAlgorithmProvider(&Alg.FHandle, KSha256Algorithm, nullptr, KAlgHandleHmacFlag);
    if (!Succeeded(S))
        Fail("BCryptOpenAlgorithmProvider(HMAC)", S);
    Object.resize(QueryObjectLength(Alg.FHandle));
    S = BCryptCreateHash(Alg.FHandle, &Hash.FHandle, Object.data(),
                         ULong(Object.size(), "BCryptCreateHash"), Key.data(),
                         ULong(Key.size(), "BCryptCreateHash"), 0);
    if (!Succeeded(S))
        Fail("BCryptCreateHash", S);
    // An empty view may carry a null pointer, so the call is skipped; finishing at once yields the
    // HMAC of the empty message.
    if (!Data.empty()) {
        S = BCryptHashData(Hash.FHandle, Data.data(), ULong(Data.size(), "BCryptHashData"), 0);
        if (!Succeeded(S))
            Fail("BCryptHashData", S);
    }
    Out.resize(KHmacLength);
    S = BCryptFinishHash(Hash.FHandle, Out.data(), KHmacLength, 0);
    if (!Succeeded(S))
        Fail("BCryptFinishHash", S);
    return TakeResult(Out);
}

} // namespace

TBytes Pbkdf2Sha256(std::string_view Passphrase, const TBytes& Salt, int32_t Iterations,
                    int32_t KeyLength) {
    return Pbkdf2Into<TBytes>(Passphrase, Salt, Iterations, KeyLength);
}

TSecretBytes SecretPbkdf2Sha256(std::string_view Passphrase, const TBytes& Salt, int32_t Iterations,
                                int32_t KeyLength) {
    return Pbkdf2Into<TSecretBytes>(Passphrase, Salt, Iterations, KeyLength);
}

TBytes HmacSha256(TKeyView Key, TKeyView Data) {
    return HmacInto<TBytes>(Key, Data);
}

TSecretBytes SecretHmacSha256(TKeyView Key, TKeyView Data) {
    return HmacInto<TSecretBytes>(Key, Data);
}

// Works on whole blocks and neither adds nor removes padding, so output and input have the same
// length. The key's length is left for the provider to judge; the CBC-HMAC functions pass 32
// bytes.
TBytes AesCbc(bool Encrypt, TKeyView Key, const TBytes& Iv, const TBytes& Data) {
    if (Iv.size() != KBlock)
        throw EOruCrypto("CBC IV must be 16 bytes");
    if (Data.empty() || Data.size() % KBlock != 0)
        throw EOruCrypto("CBC data must be a non-empty multiple of 16 bytes");
    // Declared in reverse order of release: key, provider, key object, IV copy.
    TBytes Out;
    // Matters most for decryption, where Out holds plaintext.
    TWipeGuard OutGuard(Out);
    // The provider advances the IV it is given; the caller's stays as it was.
    TBytes IvCopy(Iv);
    TWipeGuard IvGuard(IvCopy);
    TCipherKey CipherKey(KAesAlgorithm, TKeyUse::kuCbc, Key);
    const uint32_t Length = ULong(Data.size(), "CBC operation");
    Out.resize(Data.size());
    uint32_t Written = 0;
    const NTSTATUS S = Encrypt
                           ? BCryptEncrypt(CipherKey.Handle(), Data.data(), Length, nullptr,
                                           IvCopy.data(), KBlock, Out.data(), Length, &Written, 0)
                           : BCryptDecrypt(CipherKey.Handle(), Data.data(), Length, nullptr,
                                           IvCopy.data(), KBlock, Out.data(), Length, &Written, 0);
    if (!Succeeded(S))
        Fail("CBC operation", S);
    if (Written != Data.size())
        throw EOruCrypto("CBC operation produced an unexpected length");
    return TakeResult(Out);
}

TBytes Pkcs7Pad(const TBytes& Data) {
    // Always 1 to 16. For 20 bytes, 20 % 16 = 4 gives 12 and a total of 32; for 32 bytes a full
    // block of 16 is added, so the last byte is a pad count in every case.
    const size_t Pad = KBlock - Data.size() % KBlock;
    TBytes Padded;
    // Reserving the full size means a single allocation, so no outgrown copy of the plaintext is
    // freed unwiped.
    Padded.reserve(Data.size() + Pad);
    AppendTo(Padded, Data);
    Padded.insert(Padded.end(), Pad, static_cast<uint8_t>(Pad));
    return Padded;
}

TBytes Pkcs7Unpad(const TBytes& Padded) {
    if (Padded.empty() || Padded.size() % KBlock != 0)
        throw EOruCrypto("Bad CBC block length");
    const size_t Pad = Padded.back();
    // The array holds at least 16 bytes here, so a count in this range cannot take the end
    // iterator below past the beginning.
    if (Pad < 1 || Pad > KBlock)
        throw EOruCrypto("Bad CBC padding");
    return TBytes(Padded.begin(), Padded.end() - static_cast<std::ptrdiff_t>(Pad));
}

bool ConstantTimeEqual(const TBytes& A, const TBytes& B) {
    // This early return reveals only that the lengths differ, not anything about the contents.
    if (A.size() != B.size())
        return false;
    // Volatile keeps the loop whole: no early exit that would time the first difference.
    volatile uint8_t Diff = 0;
    // A differing bit leaves a 1 in the XOR, and the OR keeps it: 0x5A against 0x5B sets Diff to
    // 1, and no later byte can clear it.
    for (size_t I = 0; I < A.size(); ++I)
        Diff = static_cast<uint8_t>(Diff | (A[I] ^ B[I]));
    return Diff == 0;
}

// The first 32 key bytes encrypt and the last 32 authenticate. Nonce serves as the CBC IV, so
// AesCbc throws unless it is 16 bytes long. A 20-byte message pads to 32 and seals to 64 with the
// tag.
TBytes CbcHmacSeal(const TBytes& Plain, TKeyView Key, const TBytes& Nonce, const TBytes& Aad) {
    if (Key.size() != KCbcHmacKeyLength)
        throw EOruCrypto("CBC-HMAC key must be 64 bytes");
    const TSecretBytes EncKey(Key.begin(), Key.begin() + KCbcHalf);
    const TSecretBytes MacKey(Key.begin() + KCbcHalf, Key.end());
    TBytes Padded = Pkcs7Pad(Plain);
    TWipeGuard PaddedGuard(Padded);
    TBytes Sealed = AesCbc(true, EncKey, Nonce, Padded);
    const TBytes Tag =
        HmacSha256(MacKey, CbcHmacMacInput(Aad, Nonce, Sealed.data(), Sealed.size()));
    AppendTo(Sealed, Tag);
    return Sealed;
}

TBytes CbcHmacOpen(const TBytes& Sealed, TKeyView Key, const TBytes& Nonce, const TBytes& Aad) {
    if (Key.size() != KCbcHmacKeyLength)
        throw EOruCrypto("CBC-HMAC key must be 64 bytes");
    if (Sealed.size() < KCbcHmacMinSealed)
        throw EOruCrypto("Ciphertext too short");
    // Cannot wrap after the check above: 64 sealed bytes leave 32 of ciphertext, and the minimum
    // of 48 leaves 16.
    const size_t CipherLength = Sealed.size() - KHmacLength;
    const TSecretBytes EncKey(Key.begin(), Key.begin() + KCbcHalf);
    const TSecretBytes MacKey(Key.begin() + KCbcHalf, Key.end());
    const TBytes Received(Sealed.begin() + static_cast<std::ptrdiff_t>(CipherLength), Sealed.end());
    const TBytes Expected =
        HmacSha256(MacKey, CbcHmacMacInput(Aad, Nonce, Sealed.data(), CipherLength));
    // Encrypt-then-MAC: nothing is decrypted, and no padding looked at, before the tag holds.
    if (!ConstantTimeEqual(Received, Expected))
        throw EOruAuth();
    TBytes Padded =
        AesCbc(false, EncKey, Nonce,
               TBytes(Sealed.begin(), Sealed.begin() + static_cast<std::ptrdiff_t>(CipherLength)));
    // The unpadded result is a copy made before this guard runs, so wiping Padded does not touch
    // it.
    TWipeGuard PaddedGuard(Padded);
    return Pkcs7Unpad(Padded);
}

} // namespace oru
