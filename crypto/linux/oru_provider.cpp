// The provider's calls into OpenSSL 3 libcrypto. The OpenSSL contexts behind key and
// hash objects sit on OpenSSL's heap and are cleansed when freed.
#include "crypto/oru_provider.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <cstring>

namespace oru::bcrypt::sys {

namespace {

using checks::KAesBlock;
using checks::KeyLengthFits;
using checks::ObjectLength;
using checks::PlaceIn;

constexpr uint32_t KMaxKeyLength = 32;
// OpenSSL counts in int: longer inputs go through in pieces of this size.
constexpr size_t KMaxPiece = size_t{1} << 30;
// An empty key, password or salt is legal; OpenSSL wants a pointer even then.
const uint8_t GEmpty = 0;

// A key as the cipher calls take it, in the room after the front's record.
struct TKeyState {
    const EVP_CIPHER* Cipher;
    EVP_CIPHER_CTX* Ctx;
    uint8_t Key[KMaxKeyLength];
};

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
        if (!KeyLengthFits(Kind, KeyLength))
            return nullptr;
        if (Kind == TAlgKind::akChaCha)
            return FChaCha;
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

TKeyState& StateOf(THandle Key) {
    return *static_cast<TKeyState*>(Key);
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

// The final call of a cipher without padding, which writes nothing.
bool Final(EVP_CIPHER_CTX* Ctx) {
    uint8_t Tail[KAesBlock];
    int TailSize = 0;
    return EVP_CipherFinal_ex(Ctx, Tail, &TailSize) == 1 && TailSize == 0;
}

} // namespace

NTSTATUS OpenAlgorithm(TAlgKind Kind, uint32_t /*Flags*/, THandle& Alg) noexcept {
    Alg = nullptr;
    return Library().Offers(Kind) ? KStatusSuccess : KStatusNotFound;
}

NTSTATUS CloseAlgorithm(THandle /*Alg*/) noexcept {
    return KStatusSuccess;
}

NTSTATUS SetChain(THandle /*Alg*/, TChain /*Chain*/) noexcept {
    // The cipher is chosen when a key is made, from the mode the front keeps.
    return KStatusSuccess;
}

NTSTATUS ObjectRoom(THandle /*Alg*/, TAlgKind Kind, uint32_t& Room) noexcept {
    // A hash is OpenSSL's context alone.
    Room = Kind == TAlgKind::akHmacSha256 ? 0 : ObjectLength<TKeyState>();
    return KStatusSuccess;
}

NTSTATUS GenerateKey(THandle /*Alg*/, TAlgKind Kind, TChain Chain, uint8_t* Room, uint32_t RoomSize,
                     const uint8_t* Secret, uint32_t SecretSize, THandle& Key) noexcept {
    const EVP_CIPHER* Cipher = Library().Cipher(Kind, Chain, SecretSize);
    if (Cipher == nullptr)
        return KStatusInvalidParameter;
    EVP_CIPHER_CTX* Ctx = EVP_CIPHER_CTX_new();
    if (Ctx == nullptr)
        return KStatusNoMemory;
    auto* State = new (PlaceIn<TKeyState>(Room, RoomSize)) TKeyState{Cipher, Ctx, {}};
    std::memcpy(State->Key, Secret, SecretSize);
    Key = State;
    return KStatusSuccess;
}

NTSTATUS DestroyKey(THandle Key) noexcept {
    EVP_CIPHER_CTX_free(StateOf(Key).Ctx);
    OPENSSL_cleanse(Key, sizeof(TKeyState));
    return KStatusSuccess;
}

NTSTATUS CryptAead(bool Encrypt, THandle Key, const uint8_t* In, uint32_t Size,
                   const BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO& Info, uint8_t* Out,
                   uint32_t /*OutSize*/, uint32_t& Written) noexcept {
    const TKeyState& State = StateOf(Key);
    EVP_CIPHER_CTX* Ctx = State.Ctx;
    size_t Count = 0;
    bool Ok = EVP_CipherInit_ex2(Ctx, State.Cipher, State.Key, Info.pbNonce, Encrypt ? 1 : 0,
                                 nullptr) == 1;
    if (Ok && !Encrypt)
        Ok = EVP_CIPHER_CTX_ctrl(Ctx, EVP_CTRL_AEAD_SET_TAG, static_cast<int>(Info.cbTag),
                                 Info.pbTag) == 1;
    Ok = Ok && Update(Ctx, nullptr, Info.pbAuthData, Info.cbAuthData, Count);
    Ok = Ok && Update(Ctx, Out, In, Size, Count);
    if (!Ok)
        return KStatusUnsuccessful;
    if (!Final(Ctx))
        return Encrypt ? KStatusUnsuccessful : KStatusAuthTagMismatch;
    if (Encrypt && EVP_CIPHER_CTX_ctrl(Ctx, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(Info.cbTag),
                                       Info.pbTag) != 1)
        return KStatusUnsuccessful;
    Written = static_cast<uint32_t>(Count);
    return KStatusSuccess;
}

NTSTATUS CryptCbc(bool Encrypt, THandle Key, const uint8_t* In, uint32_t Size, uint8_t* Iv,
                  uint32_t /*IvSize*/, uint8_t* Out, uint32_t /*OutSize*/,
                  uint32_t& Written) noexcept {
    const TKeyState& State = StateOf(Key);
    EVP_CIPHER_CTX* Ctx = State.Ctx;
    size_t Count = 0;
    const bool Ok =
        EVP_CipherInit_ex2(Ctx, State.Cipher, State.Key, Iv, Encrypt ? 1 : 0, nullptr) == 1 &&
        EVP_CIPHER_CTX_set_padding(Ctx, 0) == 1 && Update(Ctx, Out, In, Size, Count) && Final(Ctx);
    if (!Ok)
        return KStatusUnsuccessful;
    Written = static_cast<uint32_t>(Count);
    return KStatusSuccess;
}

NTSTATUS DerivePbkdf2(THandle /*Prf*/, const uint8_t* Password, uint32_t PasswordSize,
                      const uint8_t* Salt, uint32_t SaltSize, uint64_t Iterations, uint8_t* Key,
                      uint32_t KeySize) noexcept {
    const int Done = PKCS5_PBKDF2_HMAC(
        reinterpret_cast<const char*>(PasswordSize != 0 ? Password : &GEmpty),
        static_cast<int>(PasswordSize), SaltSize != 0 ? Salt : &GEmpty, static_cast<int>(SaltSize),
        static_cast<int>(Iterations), Library().Sha256(), static_cast<int>(KeySize), Key);
    return Done == 1 ? KStatusSuccess : KStatusUnsuccessful;
}

NTSTATUS CreateHash(THandle /*Alg*/, uint8_t* /*Room*/, uint32_t /*RoomSize*/,
                    const uint8_t* Secret, uint32_t SecretSize, THandle& Hash) noexcept {
    EVP_MAC_CTX* Ctx = EVP_MAC_CTX_new(Library().Hmac());
    if (Ctx == nullptr)
        return KStatusNoMemory;
    char Digest[] = "SHA256";
    const OSSL_PARAM Params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, Digest, 0),
                                 OSSL_PARAM_END};
    if (EVP_MAC_init(Ctx, SecretSize != 0 ? Secret : &GEmpty, SecretSize, Params) != 1) {
        EVP_MAC_CTX_free(Ctx);
        return KStatusUnsuccessful;
    }
    Hash = Ctx;
    return KStatusSuccess;
}

NTSTATUS HashData(THandle Hash, const uint8_t* In, uint32_t Size) noexcept {
    return EVP_MAC_update(static_cast<EVP_MAC_CTX*>(Hash), In, Size) == 1 ? KStatusSuccess
                                                                          : KStatusUnsuccessful;
}

NTSTATUS FinishHash(THandle Hash, uint8_t* Out, uint32_t Size) noexcept {
    size_t Written = 0;
    if (EVP_MAC_final(static_cast<EVP_MAC_CTX*>(Hash), Out, &Written, Size) != 1 || Written != Size)
        return KStatusUnsuccessful;
    return KStatusSuccess;
}

NTSTATUS DestroyHash(THandle Hash) noexcept {
    EVP_MAC_CTX_free(static_cast<EVP_MAC_CTX*>(Hash));
    return KStatusSuccess;
}

NTSTATUS GenRandom(uint8_t* Buffer, uint32_t Size) noexcept {
    Library();
    for (uint32_t Done = 0; Done < Size;) {
        const uint32_t Piece =
            Size - Done < KMaxPiece ? Size - Done : static_cast<uint32_t>(KMaxPiece);
        if (RAND_bytes(Buffer + Done, static_cast<int>(Piece)) != 1)
            return KStatusUnsuccessful;
        Done += Piece;
    }
    return KStatusSuccess;
}

void Cleanse(void* Data, size_t Size) noexcept {
    OPENSSL_cleanse(Data, Size);
}

} // namespace oru::bcrypt::sys
