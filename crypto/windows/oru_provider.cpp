// The provider's calls into Windows CNG (bcrypt.dll). CNG's own key and hash objects
// sit in the room the front leaves after its record in the program's buffer.
#include "crypto/oru_provider.h"

#include <windows.h>

#include <bcrypt.h>

namespace oru::bcrypt::sys {

namespace {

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
        return BCRYPT_SHA256_ALGORITHM;
    }
    return L"";
}

// Each encryption and decryption runs on a fresh copy of the key, given back after the
// call: Wine's CNG carries the CBC state of one call into the next one with the same
// IV, and a copy starts from the key alone.
class TFreshKey {
public:
    explicit TFreshKey(THandle Key)
        : FStatus(
              ::BCryptDuplicateKey(static_cast<::BCRYPT_KEY_HANDLE>(Key), &FCng, nullptr, 0, 0)) {}
    ~TFreshKey() {
        if (FCng != nullptr)
            ::BCryptDestroyKey(FCng);
    }
    TFreshKey(const TFreshKey&) = delete;
    TFreshKey& operator=(const TFreshKey&) = delete;

    NTSTATUS Status() const { return FStatus; }
    ::BCRYPT_KEY_HANDLE Handle() const { return FCng; }

private:
    ::BCRYPT_KEY_HANDLE FCng = nullptr;
    NTSTATUS FStatus;
};

// Wine's CNG accepts any tag on an empty ciphertext. The tag of nothing is the tag an
// encryption of nothing gives, so it is made that way and compared here, in time that
// does not depend on where the tags differ.
NTSTATUS CheckTagOfNothing(const TFreshKey& Key, ::BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO& Cng,
                           const uint8_t* Tag, uint32_t TagSize) {
    uint8_t Expected[16] = {};
    Cng.pbTag = Expected;
    ULONG Written = 0;
    const NTSTATUS S =
        ::BCryptEncrypt(Key.Handle(), nullptr, 0, &Cng, nullptr, 0, nullptr, 0, &Written, 0);
    uint8_t Diff = 0;
    for (uint32_t I = 0; I < TagSize; ++I)
        Diff = static_cast<uint8_t>(Diff | (Expected[I] ^ Tag[I]));
    SecureZeroMemory(Expected, sizeof(Expected));
    if (!Succeeded(S))
        return S;
    return Diff == 0 ? KStatusSuccess : KStatusAuthTagMismatch;
}

// One call on a fresh copy of the key; Padding is the mode record or null.
NTSTATUS CryptFresh(bool Encrypt, const TFreshKey& Fresh, const uint8_t* In, uint32_t Size,
                    void* Padding, uint8_t* Iv, uint32_t IvSize, uint8_t* Out, uint32_t OutSize,
                    uint32_t& Written) {
    ULONG Count = 0;
    const NTSTATUS S = Encrypt ? ::BCryptEncrypt(Fresh.Handle(), Writable(In), Size, Padding, Iv,
                                                 IvSize, Out, OutSize, &Count, 0)
                               : ::BCryptDecrypt(Fresh.Handle(), Writable(In), Size, Padding, Iv,
                                                 IvSize, Out, OutSize, &Count, 0);
    Written = static_cast<uint32_t>(Count);
    return S;
}

} // namespace

NTSTATUS OpenAlgorithm(TAlgKind Kind, uint32_t Flags, THandle& Alg) noexcept {
    ::BCRYPT_ALG_HANDLE Cng = nullptr;
    const NTSTATUS S = ::BCryptOpenAlgorithmProvider(&Cng, CngId(Kind), nullptr, Flags);
    Alg = Cng;
    return S;
}

NTSTATUS CloseAlgorithm(THandle Alg) noexcept {
    return ::BCryptCloseAlgorithmProvider(static_cast<::BCRYPT_ALG_HANDLE>(Alg), 0);
}

NTSTATUS SetChain(THandle Alg, TChain Chain) noexcept {
    const wchar_t* Mode = Chain == TChain::cmGcm ? BCRYPT_CHAIN_MODE_GCM : BCRYPT_CHAIN_MODE_CBC;
    const ULONG ModeSize = static_cast<ULONG>((wcslen(Mode) + 1) * sizeof(wchar_t));
    return ::BCryptSetProperty(static_cast<::BCRYPT_ALG_HANDLE>(Alg), BCRYPT_CHAINING_MODE,
                               reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(Mode)), ModeSize, 0);
}

NTSTATUS ObjectRoom(THandle Alg, TAlgKind /*Kind*/, uint32_t& Room) noexcept {
    ULONG Value = 0;
    ULONG Got = 0;
    const NTSTATUS S =
        ::BCryptGetProperty(static_cast<::BCRYPT_ALG_HANDLE>(Alg), BCRYPT_OBJECT_LENGTH,
                            reinterpret_cast<PUCHAR>(&Value), sizeof(Value), &Got, 0);
    Room = static_cast<uint32_t>(Value);
    return S;
}

NTSTATUS GenerateKey(THandle Alg, TAlgKind /*Kind*/, TChain /*Chain*/, uint8_t* Room,
                     uint32_t RoomSize, const uint8_t* Secret, uint32_t SecretSize,
                     THandle& Key) noexcept {
    ::BCRYPT_KEY_HANDLE Cng = nullptr;
    const NTSTATUS S =
        ::BCryptGenerateSymmetricKey(static_cast<::BCRYPT_ALG_HANDLE>(Alg), &Cng, Room, RoomSize,
                                     Writable(Secret), SecretSize, 0);
    Key = Cng;
    return S;
}

NTSTATUS DestroyKey(THandle Key) noexcept {
    return ::BCryptDestroyKey(static_cast<::BCRYPT_KEY_HANDLE>(Key));
}

NTSTATUS CryptAead(bool Encrypt, THandle Key, const uint8_t* In, uint32_t Size,
                   const BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO& Info, uint8_t* Out,
                   uint32_t OutSize, uint32_t& Written) noexcept {
    ::BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO Cng;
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
    if (!Encrypt && Size == 0)
        return CheckTagOfNothing(Fresh, Cng, Info.pbTag, Info.cbTag);
    return CryptFresh(Encrypt, Fresh, In, Size, &Cng, nullptr, 0, Out, OutSize, Written);
}

NTSTATUS CryptCbc(bool Encrypt, THandle Key, const uint8_t* In, uint32_t Size, uint8_t* Iv,
                  uint32_t IvSize, uint8_t* Out, uint32_t OutSize, uint32_t& Written) noexcept {
    const TFreshKey Fresh(Key);
    if (!Succeeded(Fresh.Status()))
        return Fresh.Status();
    return CryptFresh(Encrypt, Fresh, In, Size, nullptr, Iv, IvSize, Out, OutSize, Written);
}

NTSTATUS DerivePbkdf2(THandle Prf, const uint8_t* Password, uint32_t PasswordSize,
                      const uint8_t* Salt, uint32_t SaltSize, uint64_t Iterations, uint8_t* Key,
                      uint32_t KeySize) noexcept {
    return ::BCryptDeriveKeyPBKDF2(static_cast<::BCRYPT_ALG_HANDLE>(Prf), Writable(Password),
                                   PasswordSize, Writable(Salt), SaltSize, Iterations, Key, KeySize,
                                   0);
}

NTSTATUS CreateHash(THandle Alg, uint8_t* Room, uint32_t RoomSize, const uint8_t* Secret,
                    uint32_t SecretSize, THandle& Hash) noexcept {
    ::BCRYPT_HASH_HANDLE Cng = nullptr;
    const NTSTATUS S = ::BCryptCreateHash(static_cast<::BCRYPT_ALG_HANDLE>(Alg), &Cng, Room,
                                          RoomSize, Writable(Secret), SecretSize, 0);
    Hash = Cng;
    return S;
}

NTSTATUS HashData(THandle Hash, const uint8_t* In, uint32_t Size) noexcept {
    return ::BCryptHashData(static_cast<::BCRYPT_HASH_HANDLE>(Hash), Writable(In), Size, 0);
}

NTSTATUS FinishHash(THandle Hash, uint8_t* Out, uint32_t Size) noexcept {
    return ::BCryptFinishHash(static_cast<::BCRYPT_HASH_HANDLE>(Hash), Out, Size, 0);
}

NTSTATUS DestroyHash(THandle Hash) noexcept {
    return ::BCryptDestroyHash(static_cast<::BCRYPT_HASH_HANDLE>(Hash));
}

NTSTATUS GenRandom(uint8_t* Buffer, uint32_t Size) noexcept {
    return ::BCryptGenRandom(nullptr, Buffer, Size, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
}

void Cleanse(void* Data, size_t Size) noexcept {
    SecureZeroMemory(Data, Size);
}

} // namespace oru::bcrypt::sys
