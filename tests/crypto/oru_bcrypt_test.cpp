/*
 * Drives the provider's calls directly, checks the exact status each gives for good and bad
 * arguments, and then tests the seam that counts calls and plans faults. TAlg opens a provider
 * handle and TKey makes a key from it in a buffer of its own, so a test declares TAlg first and
 * the key is gone before its handle closes. Results are compared with oru::AeadSeal and
 * oru::HmacSha256, which ties the raw calls to the functions built for callers. Where a seam is
 * present, its live count shows whether handles and hashes were released.
 */
#include "crypto/oru_bcrypt.h"

#include "crypto/oru_crypto.h"
#include "crypto/oru_seam.h"
#include "crypto/oru_suites.h"
#include "tests/crypto/crypto_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

using namespace oru::bcrypt;
using oru::TBytes;
using qtest::Pattern;

namespace {

// The calls take unsigned bytes and a separate length, so the text's length, with or without its
// NUL, is up to the caller.
const uint8_t* Bytes(const char* Text) {
    return reinterpret_cast<const uint8_t*>(Text);
}

// A provider handle, closed at the end of the test.
struct TAlg {
    BCRYPT_ALG_HANDLE H = nullptr;
    // Checks with EXPECT, because googletest's ASSERT macros return from the function and cannot
    // be used in a constructor.
    TAlg(const char* Id, uint32_t Flags, const char* Mode = nullptr) {
        EXPECT_EQ(BCryptOpenAlgorithmProvider(&H, Id, nullptr, Flags), KStatusSuccess) << Id;
        if (Mode != nullptr) {
            // The length counts the terminating NUL, hence strlen + 1.
            EXPECT_EQ(BCryptSetProperty(H, KChainingMode, Bytes(Mode),
                                        static_cast<uint32_t>(std::strlen(Mode) + 1), 0),
                      KStatusSuccess);
        }
    }
    ~TAlg() { BCryptCloseAlgorithmProvider(H, 0); }
    // A copy would close the same handle a second time.
    TAlg(const TAlg&) = delete;
    TAlg& operator=(const TAlg&) = delete;

    // The provider decides how large a key or hash object is, so the tests ask for the size and
    // allocate that much instead of fixing a number.
    uint32_t ObjectLength() const {
        uint32_t Length = 0;
        uint32_t Got = 0;
        EXPECT_EQ(BCryptGetProperty(H, KObjectLength, reinterpret_cast<uint8_t*>(&Length),
                                    sizeof(Length), &Got, 0),
                  KStatusSuccess);
        // The property is a 32-bit number, so 4 bytes must have been written for Length to be
        // whole.
        EXPECT_EQ(Got, 4u);
        return Length;
    }
};

// A key in a program-owned buffer, destroyed at the end of the test.
struct TKey {
    // The order of these members matters, since they are initialised as declared: Object must have
    // its memory and H must already be null when the initialiser of Status makes the key. With H
    // last, its null default would overwrite the new handle.
    TBytes Object;
    BCRYPT_KEY_HANDLE H = nullptr;
    NTSTATUS Status;
    // Keeps the status instead of checking it, so that a test can also expect a refusal.
    TKey(const TAlg& Alg, const TBytes& Secret)
        : Object(Alg.ObjectLength()),
          Status(BCryptGenerateSymmetricKey(Alg.H, &H, Object.data(),
                                            static_cast<uint32_t>(Object.size()), Secret.data(),
                                            static_cast<uint32_t>(Secret.size()), 0)) {}
    // A refused key leaves H null and there is nothing to destroy. The body runs before Object is
    // freed, so the key's memory still exists while it is destroyed.
    ~TKey() {
        if (H != nullptr)
            BCryptDestroyKey(H);
    }
    // A copy would destroy the same key twice, and its H would refer to a key living in the other
    // object's buffer.
    TKey(const TKey&) = delete;
    TKey& operator=(const TKey&) = delete;
};

// The record only points at the nonce and the tag, so both must outlive its use; a temporary nonce
// would leave it dangling. InitAuthModeInfo comes first because it prepares the fields not set
// here. Encryption writes through pbTag, decryption reads the expected tag from it.
BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO Info(const TBytes& Nonce, uint8_t* Tag, uint32_t TagSize) {
    BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO I;
    InitAuthModeInfo(I);
    I.pbNonce = Nonce.data();
    I.cbNonce = static_cast<uint32_t>(Nonce.size());
    I.pbTag = Tag;
    I.cbTag = TagSize;
    return I;
}

const TBytes K32 = Pattern(32, 1);
const TBytes N12 = Pattern(12, 2);
// 64 bytes are four whole AES blocks, so the same data also suits CBC, which is used here without
// padding.
const TBytes Data = Pattern(64, 3);

TEST(Provider, OpenAlgorithmProvider) {
    struct TCase {
        const char* Id;
        const char* Implementation;
        uint32_t Flags;
        NTSTATUS Expected;
    };
    // Names must match exactly, so another case or a trailing space is not found. SHA256 opens
    // only with the HMAC flag, which AES in turn refuses. ChaCha's status is asked of a helper
    // because not every provider offers it.
    const std::vector<TCase> Cases = {
        {"AES", nullptr, 0, KStatusSuccess},
        {"CHACHA20_POLY1305", nullptr, 0, qtest::ChaChaStatus()},
        {"SHA256", nullptr, KAlgHandleHmacFlag, KStatusSuccess},
        {"SHA256", nullptr, 0, KStatusNotSupported},
        {"AES", nullptr, KAlgHandleHmacFlag, KStatusInvalidParameter},
        {"AES", nullptr, 1, KStatusInvalidParameter},
        {"aes", nullptr, 0, KStatusNotFound},
        {"AES ", nullptr, 0, KStatusNotFound},
        {"DES", nullptr, 0, KStatusNotFound},
        {"", nullptr, 0, KStatusNotFound},
        {"AES", "Microsoft Primitive Provider", 0, KStatusNotFound},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Id);
        // A new seam for each row, so that the live count below speaks for this row's handle.
        TProviderSeam Seam;
        BCRYPT_ALG_HANDLE H = nullptr;
        EXPECT_EQ(BCryptOpenAlgorithmProvider(&H, C.Id, C.Implementation, C.Flags), C.Expected);
        // A handle comes back exactly when the call succeeds; a refused open must leave the null
        // in place.
        EXPECT_EQ(H != nullptr, C.Expected == KStatusSuccess);
        if (H != nullptr) {
            EXPECT_EQ(BCryptCloseAlgorithmProvider(H, 0), KStatusSuccess);
        }
        EXPECT_EQ(Seam.LiveObjects(), 0);
    }
    // The failures read as on Windows.
    EXPECT_EQ(std::to_string(KStatusNotFound), "-1073741275");
    // The status is a signed 32-bit number: 0xC000A002 is 3221266434, and less 4294967296 that
    // prints as -1073700862.
    EXPECT_EQ(std::to_string(KStatusAuthTagMismatch), "-1073700862");
}

TEST(Provider, KeyLengthsEachCipherTakes) {
    struct TCase {
        const char* Id;
        const char* Mode;
        std::vector<size_t> Good, Bad;
    };
    const std::vector<TCase> Cases = {
        {"AES", KChainModeGcm, {16, 24, 32}, {0, 15, 31, 33, 64}},
        {"AES", KChainModeCbc, {16, 24, 32}, {0, 20, 64}},
        {"CHACHA20_POLY1305", nullptr, {32}, {0, 16, 31, 33}},
    };
    for (const TCase& C : Cases) {
        // Without this, TAlg's constructor would report a failure on a system that lacks the
        // cipher.
        if (!qtest::Offered(C.Id))
            continue;
        TAlg Alg(C.Id, 0, C.Mode);
        for (const size_t N : C.Good)
            EXPECT_EQ(TKey(Alg, Pattern(N, 1)).Status, KStatusSuccess) << C.Id << " " << N;
        // Each TKey is a temporary that ends with its check, so no key outlives Alg. The lengths
        // include 0 and the neighbours of valid ones, such as 31 and 33 around 32.
        for (const size_t N : C.Bad)
            EXPECT_EQ(TKey(Alg, Pattern(N, 1)).Status, KStatusInvalidParameter) << C.Id << " " << N;
    }
}

// The key object is the program's buffer at whatever alignment it has; a short one
// is refused, and nothing of the key stays in it once the key is destroyed.
TEST(Provider, KeyObjectInProgramMemory) {
    TAlg Alg("AES", 0, KChainModeGcm);
    const uint32_t Length = Alg.ObjectLength();
    // One byte more than needed, so that the object can start at offset 1, an odd address, and
    // still end exactly at the buffer's end.
    TBytes Buffer(Length + 1);
    BCRYPT_KEY_HANDLE H = nullptr;
    EXPECT_EQ(
        BCryptGenerateSymmetricKey(Alg.H, &H, Buffer.data() + 1, Length - 1, K32.data(), 32, 0),
        KStatusBufferTooSmall);
    ASSERT_EQ(BCryptGenerateSymmetricKey(Alg.H, &H, Buffer.data() + 1, Length, K32.data(), 32, 0),
              KStatusSuccess);
    uint8_t Tag[16];
    const auto I = Info(N12, Tag, 16);
    TBytes Out(Data.size());
    uint32_t Written = 0;
    EXPECT_EQ(BCryptEncrypt(H, Data.data(), 64, &I, nullptr, 0, Out.data(), 64, &Written, 0),
              KStatusSuccess);
    // AeadSeal returns the ciphertext with the 16-byte tag behind it, so the two outputs are
    // joined before comparing.
    EXPECT_EQ(qtest::Concat(Out, TBytes(Tag, Tag + 16)), oru::AeadSeal("AES", Data, K32, N12, {}));
    EXPECT_EQ(BCryptDestroyKey(H), KStatusSuccess);
    // Searches for the first 16 of the key's 32 bytes, so a leftover first half is found as well
    // as a whole key. Buffer belongs to the test and may still be read after the key is gone.
    EXPECT_EQ(std::search(Buffer.begin(), Buffer.end(), K32.begin(), K32.begin() + 16),
              Buffer.end());
    // The destroyed key is refused, not used.
    EXPECT_EQ(BCryptEncrypt(H, Data.data(), 64, &I, nullptr, 0, Out.data(), 64, &Written, 0),
              KStatusInvalidHandle);
    EXPECT_EQ(BCryptDestroyKey(H), KStatusInvalidHandle);
}

TEST(Provider, AuthenticatedModeRecordChecks) {
    const TBytes N8 = Pattern(8, 2);
    const TBytes N16 = Pattern(16, 2);
    struct TCase {
        const char* What;
        const char* Id;
        const char* Mode;
        // A reference, so the nonces must outlive the table; N8 and N16 are therefore named
        // variables declared before it.
        const TBytes& Nonce;
        uint32_t TagSize;
        uint32_t OutSize;
        // A plain function pointer, which the lambdas convert to because they capture nothing.
        void (*Change)(BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO&);
        NTSTATUS Expected;
    };
    auto None = [](BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO&) {};
    // Each refused row departs from a working call in one respect, so its status can be put down
    // to that. GCM accepts a 12-byte tag where ChaCha20-Poly1305 does not.
    const std::vector<TCase> Cases = {
        {"gcm as used", "AES", KChainModeGcm, N12, 16, 64, None, KStatusSuccess},
        {"gcm 12-byte tag", "AES", KChainModeGcm, N12, 12, 64, None, KStatusSuccess},
        {"gcm 17-byte tag", "AES", KChainModeGcm, N12, 17, 64, None, KStatusInvalidParameter},
        {"gcm 8-byte nonce", "AES", KChainModeGcm, N8, 16, 64, None, KStatusInvalidParameter},
        {"gcm 16-byte nonce", "AES", KChainModeGcm, N16, 16, 64, None, KStatusInvalidParameter},
        {"chacha as used", "CHACHA20_POLY1305", nullptr, N12, 16, 64, None, KStatusSuccess},
        {"chacha 12-byte tag", "CHACHA20_POLY1305", nullptr, N12, 12, 64, None,
         KStatusInvalidParameter},
        {"chacha 8-byte nonce", "CHACHA20_POLY1305", nullptr, N8, 16, 64, None,
         KStatusInvalidParameter},
        {"output too small", "AES", KChainModeGcm, N12, 16, 63, None, KStatusBufferTooSmall},
        {"record size", "AES", KChainModeGcm, N12, 16, 64,
         [](BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO& I) { I.cbSize = 64; }, KStatusInvalidParameter},
        {"record version", "AES", KChainModeGcm, N12, 16, 64,
         [](BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO& I) { I.dwInfoVersion = 2; },
         KStatusInvalidParameter},
        {"chained calls", "AES", KChainModeGcm, N12, 16, 64,
         [](BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO& I) { I.dwFlags = 1; }, KStatusInvalidParameter},
        {"data length without data", "AES", KChainModeGcm, N12, 16, 64,
         [](BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO& I) { I.cbAuthData = 4; },
         KStatusInvalidParameter},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.What);
        if (!qtest::Offered(C.Id))
            continue;
        TAlg Alg(C.Id, 0, C.Mode);
        TKey Key(Alg, K32);
        ASSERT_EQ(Key.Status, KStatusSuccess);
        // 17 bytes, so that even the row claiming a 17-byte tag points at memory that exists.
        uint8_t Tag[17] = {};
        auto I = Info(C.Nonce, Tag, C.TagSize);
        // Comes after Info has filled the record, otherwise the row's change would be overwritten.
        C.Change(I);
        TBytes Out(64);
        uint32_t Written = 0;
        EXPECT_EQ(BCryptEncrypt(Key.H, Data.data(), 64, &I, nullptr, 0, Out.data(), C.OutSize,
                                &Written, 0),
                  C.Expected);
        // A refused call must not report output: 64 bytes on success, otherwise 0.
        EXPECT_EQ(Written, C.Expected == KStatusSuccess ? 64u : 0u);
        // No IV and no missing record for the authenticated modes.
        uint8_t Iv[16] = {};
        // In the rows whose record is valid, the IV is all that can cause this refusal.
        EXPECT_EQ(BCryptEncrypt(Key.H, Data.data(), 64, &I, Iv, 16, Out.data(), 64, &Written, 0),
                  KStatusInvalidParameter);
        EXPECT_EQ(
            BCryptEncrypt(Key.H, Data.data(), 64, nullptr, nullptr, 0, Out.data(), 64, &Written, 0),
            KStatusInvalidParameter);
    }
}

// Plaintext that fails its tag never reaches the caller's buffer.
TEST(Provider, TagMismatchStatusAndZeroedOutput) {
    for (const char* Id : {"AES", "CHACHA20_POLY1305"}) {
        SCOPED_TRACE(Id);
        if (!qtest::Offered(Id))
            continue;
        TBytes Sealed = oru::AeadSeal(Id, Data, K32, N12, {});
        // Sealed is 64 bytes of ciphertext and 16 of tag, so its last byte, index 79, belongs to
        // the tag. The ciphertext stays intact and only the tag comparison can fail.
        Sealed.back() ^= 1;
        TAlg Alg(Id, 0, std::strcmp(Id, "AES") == 0 ? KChainModeGcm : nullptr);
        TKey Key(Alg, K32);
        uint8_t Tag[16];
        std::memcpy(Tag, Sealed.data() + 64, 16);
        const auto I = Info(N12, Tag, 16);
        // Filled with 0xEE so that the zeros expected below must have been written by the call; a
        // buffer left untouched would fail the test.
        TBytes Out(64, 0xEE);
        uint32_t Written = 0;
        EXPECT_EQ(
            BCryptDecrypt(Key.H, Sealed.data(), 64, &I, nullptr, 0, Out.data(), 64, &Written, 0),
            KStatusAuthTagMismatch);
        EXPECT_EQ(Out, TBytes(64, 0));
        EXPECT_EQ(Written, 0u);
    }
}

// CBC advances the IV it is given, so that two calls chain like one.
TEST(Provider, CbcAdvancesTheIv) {
    TAlg Alg("AES", 0, KChainModeCbc);
    TKey Key(Alg, K32);
    // Kept apart because each call overwrites the IV it is given, and the later runs must start
    // from the same one.
    const TBytes Iv0 = Pattern(16, 9);
    TBytes Iv = Iv0;
    TBytes Whole(64);
    TBytes Parts(64);
    uint32_t Written = 0;
    ASSERT_EQ(BCryptEncrypt(Key.H, Data.data(), 64, nullptr, Iv.data(), 16, Whole.data(), 64,
                            &Written, 0),
              KStatusSuccess);
    // In CBC the last ciphertext block is the IV of what follows, here bytes 48 to 63.
    EXPECT_EQ(Iv, TBytes(Whole.end() - 16, Whole.end()));
    Iv = Iv0;
    ASSERT_EQ(BCryptEncrypt(Key.H, Data.data(), 32, nullptr, Iv.data(), 16, Parts.data(), 32,
                            &Written, 0),
              KStatusSuccess);
    // Iv now holds bytes 16 to 31 of Parts. Passing it on unchanged makes the third block come out
    // as it did in the single call.
    ASSERT_EQ(BCryptEncrypt(Key.H, Data.data() + 32, 32, nullptr, Iv.data(), 16, Parts.data() + 32,
                            32, &Written, 0),
              KStatusSuccess);
    EXPECT_EQ(Parts, Whole);
    // 60 is not a multiple of the 16-byte block, and the call does not pad. The next check gives
    // an IV of 12 bytes, shorter than a block.
    EXPECT_EQ(BCryptEncrypt(Key.H, Data.data(), 60, nullptr, Iv.data(), 16, Parts.data(), 64,
                            &Written, 0),
              KStatusInvalidBufferSize);
    EXPECT_EQ(BCryptEncrypt(Key.H, Data.data(), 64, nullptr, Iv.data(), 12, Parts.data(), 64,
                            &Written, 0),
              KStatusInvalidParameter);
    // Decrypting in place still leaves the last ciphertext block as the next IV.
    Iv = Iv0;
    TBytes InPlace = Whole;
    // Input and output share one buffer, so plaintext overwrites the last ciphertext block. The
    // provider has to save that block first, and the check of Iv compares with Whole, which still
    // has it.
    ASSERT_EQ(BCryptDecrypt(Key.H, InPlace.data(), 64, nullptr, Iv.data(), 16, InPlace.data(), 64,
                            &Written, 0),
              KStatusSuccess);
    EXPECT_EQ(InPlace, Data);
    EXPECT_EQ(Iv, TBytes(Whole.end() - 16, Whole.end()));
}

TEST(Provider, HashCallSequence) {
    TAlg Alg("SHA256", KAlgHandleHmacFlag);
    // The hash lives in this buffer, which must stay in place until BCryptDestroyHash.
    TBytes Object(Alg.ObjectLength());
    BCRYPT_HASH_HANDLE H = nullptr;
    ASSERT_EQ(BCryptCreateHash(Alg.H, &H, Object.data(), static_cast<uint32_t>(Object.size()),
                               K32.data(), 32, 0),
              KStatusSuccess);
    // Data in pieces gives the MAC of the whole.
    EXPECT_EQ(BCryptHashData(H, Data.data(), 10, 0), KStatusSuccess);
    // 10 + 54 bytes make up the 64 of Data.
    EXPECT_EQ(BCryptHashData(H, Data.data() + 10, 54, 0), KStatusSuccess);
    // One byte larger than the MAC, so the refused 33-byte request below still names real memory.
    uint8_t Mac[33];
    // Asking for a wrong length, 31 or 33, must not finish the hash: the 32-byte call after them
    // still succeeds with the right MAC.
    EXPECT_EQ(BCryptFinishHash(H, Mac, 31, 0), KStatusInvalidParameter);
    EXPECT_EQ(BCryptFinishHash(H, Mac, 33, 0), KStatusInvalidParameter);
    ASSERT_EQ(BCryptFinishHash(H, Mac, 32, 0), KStatusSuccess);
    EXPECT_EQ(TBytes(Mac, Mac + 32), oru::HmacSha256(K32, Data));
    // A finished hash takes nothing more.
    EXPECT_EQ(BCryptHashData(H, Data.data(), 1, 0), KStatusInvalidParameter);
    EXPECT_EQ(BCryptFinishHash(H, Mac, 32, 0), KStatusInvalidParameter);
    EXPECT_EQ(BCryptDestroyHash(H), KStatusSuccess);
    // Neither hashes nor PBKDF2 run on a cipher handle.
    TAlg Aes("AES", 0);
    // Object can be used again here because the first hash has been destroyed.
    EXPECT_EQ(BCryptCreateHash(Aes.H, &H, Object.data(), static_cast<uint32_t>(Object.size()),
                               nullptr, 0, 0),
              KStatusNotSupported);
    uint8_t Out[32];
    EXPECT_EQ(BCryptDeriveKeyPBKDF2(Aes.H, Bytes("p"), 1, nullptr, 0, 1, Out, 32, 0),
              KStatusNotSupported);
    // Here the handle is the HMAC one that PBKDF2 needs, and the iteration count of 0 is refused.
    EXPECT_EQ(BCryptDeriveKeyPBKDF2(Alg.H, Bytes("p"), 1, nullptr, 0, 0, Out, 32, 0),
              KStatusInvalidParameter);
}

TEST(Provider, GenRandomTakesOnlyTheSystemGenerator) {
    uint8_t Buf[32] = {};
    // The system generator needs both a null handle and the flag. This call lacks the flag, and
    // the next has the flag but also a handle.
    EXPECT_EQ(BCryptGenRandom(nullptr, Buf, 32, 0), KStatusInvalidParameter);
    TAlg Alg("AES", 0);
    EXPECT_EQ(BCryptGenRandom(Alg.H, Buf, 32, KUseSystemPreferredRng), KStatusInvalidParameter);
    EXPECT_EQ(BCryptGenRandom(nullptr, Buf, 32, KUseSystemPreferredRng), KStatusSuccess);
    // Buf began as zeros, so this shows that it was filled. 32 random bytes are all zero with a
    // chance of 1 in 2^256, too rare to upset the test.
    EXPECT_NE(TBytes(Buf, Buf + 32), TBytes(32, 0));
}

// ---- The seam ----------------------------------------------------------------------------

TEST(Seam, FailsExactlyThePlannedCallOnce) {
    TProviderSeam Seam;
    // A skip of 1 lets the first matching call through, so A opens, B fails and C opens again
    // because the plan is used up.
    Seam.FailNext(TCall::OpenAlgorithmProvider, KStatusNoMemory, 1);
    BCRYPT_ALG_HANDLE A = nullptr;
    BCRYPT_ALG_HANDLE B = nullptr;
    BCRYPT_ALG_HANDLE C = nullptr;
    EXPECT_EQ(BCryptOpenAlgorithmProvider(&A, "AES", nullptr, 0), KStatusSuccess);
    EXPECT_FALSE(Seam.Fired());
    EXPECT_EQ(BCryptOpenAlgorithmProvider(&B, "AES", nullptr, 0), KStatusNoMemory);
    EXPECT_TRUE(Seam.Fired());
    EXPECT_EQ(BCryptOpenAlgorithmProvider(&C, "AES", nullptr, 0), KStatusSuccess);
    // The failed call counts as a call but makes no object: 3 calls, 2 live handles.
    EXPECT_EQ(Seam.Calls(TCall::OpenAlgorithmProvider), 3u);
    EXPECT_EQ(Seam.LiveObjects(), 2);
    // A failing close still releases.
    Seam.FailNext(TCall::CloseAlgorithmProvider, KStatusInvalidHandle);
    // The planned status is returned although A is released; otherwise the live count would end at
    // 1.
    EXPECT_EQ(BCryptCloseAlgorithmProvider(A, 0), KStatusInvalidHandle);
    EXPECT_EQ(BCryptCloseAlgorithmProvider(C, 0), KStatusSuccess);
    EXPECT_EQ(Seam.LiveObjects(), 0);
}

TEST(Seam, MiscountReportsOneByteLessOfRealWork) {
    TAlg Alg("AES", 0, KChainModeGcm);
    TKey Key(Alg, K32);
    uint8_t Tag[16];
    const auto I = Info(N12, Tag, 16);
    TBytes Out(64);
    uint32_t Written = 0;
    // Declared after Alg and Key, so it goes away before they release their objects; for that
    // reason no live count is checked here.
    TProviderSeam Seam;
    Seam.MiscountNext(TCall::Encrypt);
    EXPECT_EQ(BCryptEncrypt(Key.H, Data.data(), 64, &I, nullptr, 0, Out.data(), 64, &Written, 0),
              KStatusSuccess);
    // Only the reported count is wrong, 63 for 64. The status is success and the output is
    // complete, so a caller can notice only by comparing the count.
    EXPECT_EQ(Written, 63u);
    EXPECT_EQ(qtest::Concat(Out, TBytes(Tag, Tag + 16)), oru::AeadSeal("AES", Data, K32, N12, {}));
}

// Worker threads call the provider while a seam watches: no call goes uncounted, the
// planned fault fires on exactly one of them, and every object is released.
TEST(Seam, CountsAndFailsOnceAcrossThreads) {
    constexpr int KThreads = 8;
    constexpr int KRounds = 200;
    TProviderSeam Seam;
    // The skip is 8 * 200 / 2 = 800, so the 801st CreateHash fails, counted over all threads
    // together. Which thread meets it is left to scheduling.
    Seam.FailNext(TCall::CreateHash, KStatusNoMemory, KThreads * KRounds / 2);
    // One counter per thread, sized before the threads start. Each thread writes only its own
    // element, so no lock is needed.
    std::vector<int> Failures(KThreads, 0);
    std::vector<std::thread> Workers;
    for (int T = 0; T < KThreads; ++T)
        Workers.emplace_back([&Failures, T] {
            for (int R = 0; R < KRounds; ++R) {
                try {
                    oru::HmacSha256(K32, Data);
                } catch (const oru::EOruCrypto&) {
                    // The exception has to be caught inside the thread, since one leaving a
                    // thread's function ends the program.
                    ++Failures[static_cast<size_t>(T)];
                }
            }
        });
    // Joining comes before the counters and the seam are read; until then the workers may still be
    // changing them.
    for (std::thread& W : Workers)
        W.join();
    int Failed = 0;
    for (const int F : Failures)
        Failed += F;
    EXPECT_EQ(Failed, 1);
    EXPECT_TRUE(Seam.Fired());
    EXPECT_EQ(Seam.Calls(TCall::CreateHash), uint32_t{KThreads * KRounds});
    // One fewer than the 1600 creations: the HMAC whose CreateHash failed throws before it reaches
    // FinishHash, which leaves 1599.
    EXPECT_EQ(Seam.Calls(TCall::FinishHash), uint32_t{KThreads * KRounds - 1});
    EXPECT_EQ(Seam.LiveObjects(), 0);
}

} // namespace
