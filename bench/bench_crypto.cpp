// The crypto layer beside bare OpenSSL calls on the same buffers: what the CNG-shaped
// provider layer and its per-call set-up cost. A 64 KiB chunk is what the sealed
// stream seals at a time; 600000 is the locker's iteration count.
#include "crypto/oru_bcrypt.h"
#include "crypto/oru_crypto.h"
#include "crypto/oru_suites.h"

#include <benchmark/benchmark.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace {

using oru::TBytes;

// The plaintext length in the AEAD benchmarks here, and also the offset at which the 16-byte tag
// sits, so a sealed buffer takes 65536 + 16 = 65552 bytes.
constexpr size_t KChunk = 65536;
constexpr int KIterations = 600000;

// Fills N bytes with the low eight bits of Seed + I * 31, so a run is repeatable and no random
// source is needed. With Seed 1 the bytes go 1, 32, 63 and on to 249 at index 8, then wrap to 24
// at index 9 (280 - 256).
TBytes Pattern(size_t N, uint8_t Seed) {
    TBytes Out(N);
    for (size_t I = 0; I < N; ++I)
        Out[I] = static_cast<uint8_t>(Seed + I * 31);
    return Out;
}

// These four inputs are shared by the suite, provider and bare runs, so a difference in time comes
// from the calls and not from the data. Each seal repeats one key and nonce, which only suits
// throwaway data: real sealing needs a new nonce for each message under a key.
const TBytes Key = Pattern(32, 1);
const TBytes Nonce = Pattern(12, 2);
const TBytes Aad = Pattern(64, 3);
const TBytes Plain = Pattern(KChunk, 4);

// Any name but "aes-256-gcm" selects ChaCha20-Poly1305, so a further suite needs its own branch
// here.
const char* EvpName(const std::string& Suite) {
    return Suite == "aes-256-gcm" ? "AES-256-GCM" : "ChaCha20-Poly1305";
}

// The bare calls get the same advantage the layer has: the algorithm is fetched once.
EVP_CIPHER* Fetch(const std::string& Suite) {
    // Comes before the fetch because the first use of OpenSSL may otherwise initialise it with its
    // configuration file, whose provider settings could change what is measured.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
    // The fetched cipher is a counted reference that the caller owns and gives back with
    // EVP_CIPHER_free after its loop.
    EVP_CIPHER* Cipher = EVP_CIPHER_fetch(nullptr, EvpName(Suite), nullptr);
    if (Cipher == nullptr)
        throw std::runtime_error("no cipher");
    return Cipher;
}

// Writes the ciphertext and then the tag, so Out must have room for KChunk + 16 bytes. The context
// is made and freed inside the call, which keeps a per-call set-up in the measured time.
void BareSeal(const EVP_CIPHER* Cipher, uint8_t* Out) {
    EVP_CIPHER_CTX* Ctx = EVP_CIPHER_CTX_new();
    int N = 0;
    int Fin = 0;
    // The order is fixed by the AEAD interface: key and nonce, associated data (marked by the null
    // output), plaintext, final, and only then the tag. N first receives the associated data's 64
    // and is then overwritten with 65536 by the plaintext update, so Out + N is the end of the
    // ciphertext. The 12-byte nonce is the default length of both ciphers, so no length is set.
    if (EVP_EncryptInit_ex2(Ctx, Cipher, Key.data(), Nonce.data(), nullptr) != 1 ||
        EVP_EncryptUpdate(Ctx, nullptr, &N, Aad.data(), static_cast<int>(Aad.size())) != 1 ||
        EVP_EncryptUpdate(Ctx, Out, &N, Plain.data(), static_cast<int>(Plain.size())) != 1 ||
        EVP_EncryptFinal_ex(Ctx, Out + N, &Fin) != 1 ||
        EVP_CIPHER_CTX_ctrl(Ctx, EVP_CTRL_AEAD_GET_TAG, 16, Out + KChunk) != 1)
        throw std::runtime_error("seal failed");
    EVP_CIPHER_CTX_free(Ctx);
}

// Expects exactly what BareSeal lays out: KChunk bytes of ciphertext followed by the tag. Out
// receives KChunk bytes.
void BareOpen(const EVP_CIPHER* Cipher, const TBytes& Sealed, uint8_t* Out) {
    EVP_CIPHER_CTX* Ctx = EVP_CIPHER_CTX_new();
    int N = 0;
    int Fin = 0;
    uint8_t Tag[16];
    // The control call takes a pointer to non-const data, so the tag is copied out of the const
    // buffer.
    std::copy(Sealed.end() - 16, Sealed.end(), Tag);
    // The expected tag has to be set before the final call, which does the comparison. The update
    // has already written plaintext to Out by then, so Out counts as authentic only once the final
    // call returns 1.
    if (EVP_DecryptInit_ex2(Ctx, Cipher, Key.data(), Nonce.data(), nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(Ctx, EVP_CTRL_AEAD_SET_TAG, 16, Tag) != 1 ||
        EVP_DecryptUpdate(Ctx, nullptr, &N, Aad.data(), static_cast<int>(Aad.size())) != 1 ||
        EVP_DecryptUpdate(Ctx, Out, &N, Sealed.data(), static_cast<int>(KChunk)) != 1 ||
        EVP_DecryptFinal_ex(Ctx, Out + N, &Fin) != 1)
        throw std::runtime_error("open failed");
    EVP_CIPHER_CTX_free(Ctx);
}

void BM_SuiteSeal(benchmark::State& State, const std::string& Suite) {
    for (auto _ : State) {
        TBytes Sealed = oru::SuiteSeal(Suite, Plain, Key, Nonce, Aad);
        benchmark::DoNotOptimize(Sealed.data());
    }
    // Only plaintext counts towards the rate; the 64 bytes of associated data and the tag add time
    // but no bytes.
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * KChunk));
}

// The same work and the same fresh output array per call as SuiteSeal returns.
void BM_BareEvpSeal(benchmark::State& State, const std::string& Suite) {
    EVP_CIPHER* Cipher = Fetch(Suite);
    for (auto _ : State) {
        // Allocated inside the loop on purpose: this is the one difference from
        // BM_BareEvpSealReusedOutput, so the gap between the two is the cost of a fresh output
        // array.
        TBytes Sealed(KChunk + 16);
        BareSeal(Cipher, Sealed.data());
        benchmark::DoNotOptimize(Sealed.data());
    }
    EVP_CIPHER_free(Cipher);
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * KChunk));
}

// Into one output buffer reused across calls: the floor.
void BM_BareEvpSealReusedOutput(benchmark::State& State, const std::string& Suite) {
    EVP_CIPHER* Cipher = Fetch(Suite);
    TBytes Sealed(KChunk + 16);
    for (auto _ : State) {
        BareSeal(Cipher, Sealed.data());
        benchmark::DoNotOptimize(Sealed.data());
    }
    EVP_CIPHER_free(Cipher);
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * KChunk));
}

// The provider calls alone, as AeadSeal makes them, into a reused output buffer: the
// layer itself beside BM_BareEvpSealReusedOutput.
void BM_ProviderSealReusedOutput(benchmark::State& State, const std::string& Suite) {
    using namespace oru::bcrypt;
    const bool Aes = Suite == "aes-256-gcm";
    TBytes Sealed(KChunk + 16);
    for (auto _ : State) {
        BCRYPT_ALG_HANDLE Alg = nullptr;
        BCRYPT_KEY_HANDLE Handle = nullptr;
        uint32_t Length = 0;
        uint32_t Got = 0;
        BCryptOpenAlgorithmProvider(&Alg, Aes ? KAesAlgorithm : KChaCha20Poly1305Algorithm, nullptr,
                                    0);
        // The mode is chosen on the algorithm handle before the key is generated from it.
        // ChaCha20-Poly1305 has no chaining mode to choose.
        if (Aes)
            BCryptSetProperty(Alg, KChainingMode, reinterpret_cast<const uint8_t*>(KChainModeGcm),
                              sizeof(KChainModeGcm), 0);
        BCryptGetProperty(Alg, KObjectLength, reinterpret_cast<uint8_t*>(&Length), sizeof(Length),
                          &Got, 0);
        // The caller supplies the memory for the key object, in the size the provider reports, and
        // it must stay alive until the key handle is destroyed.
        TBytes Object(Length);
        BCryptGenerateSymmetricKey(Alg, &Handle, Object.data(), Length, Key.data(), 32, 0);
        BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO Info;
        InitAuthModeInfo(Info);
        Info.pbNonce = Nonce.data();
        Info.cbNonce = 12;
        Info.pbAuthData = Aad.data();
        Info.cbAuthData = static_cast<uint32_t>(Aad.size());
        // The tag goes straight after the ciphertext, the same layout that BareSeal produces.
        Info.pbTag = Sealed.data() + KChunk;
        Info.cbTag = 16;
        uint32_t Written = 0;
        if (BCryptEncrypt(Handle, Plain.data(), KChunk, &Info, nullptr, 0, Sealed.data(), KChunk,
                          &Written, 0) != 0)
            throw std::runtime_error("seal failed");
        BCryptDestroyKey(Handle);
        BCryptCloseAlgorithmProvider(Alg, 0);
        // The wipe follows BCryptDestroyKey because the key handle uses this memory until then. It
        // is part of the timed work.
        oru::Wipe(Object);
        benchmark::DoNotOptimize(Sealed.data());
    }
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * KChunk));
}

// Sealing happens once, outside the loop, so only the opening is timed.
void BM_SuiteOpen(benchmark::State& State, const std::string& Suite) {
    const TBytes Sealed = oru::SuiteSeal(Suite, Plain, Key, Nonce, Aad);
    for (auto _ : State) {
        TBytes Opened = oru::SuiteOpen(Suite, Sealed, Key, Nonce, Aad);
        benchmark::DoNotOptimize(Opened.data());
    }
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * KChunk));
}

void BM_BareEvpOpen(benchmark::State& State, const std::string& Suite) {
    // The input comes from the suite layer and is opened by bare calls, so the run also depends on
    // both using the same layout: a differing tag position would end it with "open failed".
    const TBytes Sealed = oru::SuiteSeal(Suite, Plain, Key, Nonce, Aad);
    EVP_CIPHER* Cipher = Fetch(Suite);
    for (auto _ : State) {
        TBytes Opened(KChunk);
        BareOpen(Cipher, Sealed, Opened.data());
        benchmark::DoNotOptimize(Opened.data());
    }
    EVP_CIPHER_free(Cipher);
    State.SetBytesProcessed(static_cast<int64_t>(State.iterations() * KChunk));
}

// Reports time per derivation and no byte rate, since the cost follows from the iteration count
// and not from the input size.
void BM_Pbkdf2Sha256(benchmark::State& State) {
    const TBytes Salt = Pattern(16, 5);
    for (auto _ : State) {
        TBytes Derived = oru::Pbkdf2Sha256("correct horse battery staple", Salt, KIterations, 32);
        benchmark::DoNotOptimize(Derived.data());
    }
}

// Uses the passphrase, salt, count and output length of BM_Pbkdf2Sha256, so the two times can be
// compared directly.
void BM_BarePbkdf2Hmac(benchmark::State& State) {
    OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
    const TBytes Salt = Pattern(16, 5);
    const std::string Pass = "correct horse battery staple";
    for (auto _ : State) {
        uint8_t Derived[32];
        // The 32 bytes asked for are one SHA-256 output, so PBKDF2 computes a single block of
        // 600000 iterations; 33 bytes would need a second block and double the time.
        if (PKCS5_PBKDF2_HMAC(Pass.data(), static_cast<int>(Pass.size()), Salt.data(),
                              static_cast<int>(Salt.size()), KIterations, EVP_sha256(), 32,
                              Derived) != 1)
            throw std::runtime_error("pbkdf2 failed");
        benchmark::DoNotOptimize(Derived);
    }
}

// The second argument only names the run in the report; the string after it is what selects the
// cipher, so the two have to be kept in step.
BENCHMARK_CAPTURE(BM_SuiteSeal, aes_256_gcm, std::string("aes-256-gcm"));
BENCHMARK_CAPTURE(BM_BareEvpSeal, aes_256_gcm, std::string("aes-256-gcm"));
BENCHMARK_CAPTURE(BM_BareEvpSealReusedOutput, aes_256_gcm, std::string("aes-256-gcm"));
BENCHMARK_CAPTURE(BM_ProviderSealReusedOutput, aes_256_gcm, std::string("aes-256-gcm"));
BENCHMARK_CAPTURE(BM_SuiteOpen, aes_256_gcm, std::string("aes-256-gcm"));
BENCHMARK_CAPTURE(BM_BareEvpOpen, aes_256_gcm, std::string("aes-256-gcm"));
BENCHMARK_CAPTURE(BM_SuiteSeal, chacha20_poly1305, std::string("chacha20-poly1305"));
BENCHMARK_CAPTURE(BM_BareEvpSeal, chacha20_poly1305, std::string("chacha20-poly1305"));
BENCHMARK_CAPTURE(BM_BareEvpSealReusedOutput, chacha20_poly1305, std::string("chacha20-poly1305"));
BENCHMARK_CAPTURE(BM_ProviderSealReusedOutput, chacha20_poly1305, std::string("chacha20-poly1305"));
BENCHMARK_CAPTURE(BM_SuiteOpen, chacha20_poly1305, std::string("chacha20-poly1305"));
BENCHMARK_CAPTURE(BM_BareEvpOpen, chacha20_poly1305, std::string("chacha20-poly1305"));
BENCHMARK(BM_Pbkdf2Sha256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BarePbkdf2Hmac)->Unit(benchmark::kMillisecond);

} // namespace
