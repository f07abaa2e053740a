/*
 * Checks sealing and opening by cipher suite name, using fixed keys, nonces and associated data so
 * that each run works on the same bytes. The tests go from choosing a suite by name, through
 * sealed lengths and round trips, to altered input and finally a comparison with Python. They
 * share one suite table, and the Python test also depends on its order. Where a test asks Offered
 * first, a suite that is not offered is expected to be refused or is passed over.
 */
#include "crypto/oru_suites.h"

#include "crypto/oru_seam.h"
#include "tests/crypto/crypto_test_support.h"

#include <gtest/gtest.h>

using namespace oru;
using namespace qtest;

namespace {

const TBytes K32 = Pattern(32, 0x11);
// The CBC suite takes two 32-byte keys in one: the Python script below uses the first half for AES
// and the second for HMAC-SHA256.
const TBytes K64 = Pattern(64, 0x22);
const TBytes N12 = Pattern(12, 0x33);
const TBytes N16 = Pattern(16, 0x44);
const TBytes Aad = Pattern(24, 0x55);

struct TSuite {
    const char* Name;
    TBytes Key;
    TBytes Nonce;
};

// Keep this order and these sizes: the Python script reads its arguments by position in this
// table, and a 64-byte key is how the tests below recognise the CBC suite with its 32-byte tag.
// The constants above must stay defined first, since they are copied in here during start-up.
const std::vector<TSuite> Suites = {
    {"aes-256-gcm", K32, N12},
    {"chacha20-poly1305", K32, N12},
    {"aes-256-cbc-hmac", K64, N16},
};

TEST(SuiteNames, AnyCaseSelectsTheSuite) {
    const TBytes Plain = Pattern(50, 1);
    auto Gcm = [&] { return AeadSeal("AES", Plain, K32, N12, Aad); };
    auto ChaCha = [&] { return AeadSeal("CHACHA20_POLY1305", Plain, K32, N12, Aad); };
    auto Cbc = [&] { return CbcHmacSeal(Plain, K64, N16, Aad); };
    struct TCase {
        const char* Name;
        // References are enough here because they bind to the constants at the top, which outlive
        // the table.
        const TBytes& Key;
        const TBytes& Nonce;
        // Kept as a function so that the direct seal runs only after the suite is known to be
        // offered.
        std::function<TBytes()> Reference;
    };
    const std::vector<TCase> Cases = {
        {"aes-256-gcm", K32, N12, Gcm},          {"AES-256-GCM", K32, N12, Gcm},
        {"Aes-256-gCm", K32, N12, Gcm},          {"chacha20-poly1305", K32, N12, ChaCha},
        {"CHACHA20-POLY1305", K32, N12, ChaCha}, {"aes-256-cbc-hmac", K64, N16, Cbc},
        {"AES-256-CBC-HMAC", K64, N16, Cbc},
    };
    for (const TCase& C : Cases) {
        SCOPED_TRACE(C.Name);
        if (!Offered(C.Name)) {
            ExpectRefused([&] { SuiteSeal(C.Name, Plain, C.Key, C.Nonce, Aad); });
            ExpectRefused([&] { SuiteOpen(C.Name, TBytes(66), C.Key, C.Nonce, Aad); });
            continue;
        }
        const TBytes Sealed = SuiteSeal(C.Name, Plain, C.Key, C.Nonce, Aad);
        // A round trip alone would still pass if a name led to the same wrong cipher in both
        // directions. Comparing with a direct call to the expected cipher rules that out, and
        // works because key, nonce and data are fixed.
        EXPECT_EQ(Sealed, C.Reference());
        EXPECT_EQ(SuiteOpen(C.Name, Sealed, C.Key, C.Nonce, Aad), Plain);
    }
}

TEST(SuiteNames, AnythingElseIsUnknownAndNamedUnchanged) {
    // Near misses: spaces or a tab at the ends, other separators, and a name cut short. The entry
    // with an explicit length of 12 keeps its zero byte, which a plain C string would lose at 11
    // characters.
    const std::vector<std::string> Names = {
        "",
        " aes-256-gcm",
        "aes-256-gcm ",
        "aes256gcm",
        "aes_256_gcm",
        "aes-256-cbc",
        "chacha20poly1305",
        std::string("aes-256-gcm\0", 12),
        "\xEF\xBD\x81"
        "es-256-gcm", // a full-width "a" is no ASCII letter
        "AES-256-GCM\t",
    };
    for (const std::string& Name : Names) {
        SCOPED_TRACE(Name);
        for (const bool Seal : {true, false}) {
            // Made anew for each attempt, so the count checked below belongs to this one call: an
            // unknown name has to be turned down before any provider call, whether sealing or
            // opening.
            bcrypt::TProviderSeam Seam;
            try {
                if (Seal)
                    SuiteSeal(Name, {}, K32, N12, Aad);
                else
                    SuiteOpen(Name, TBytes(32), K32, N12, Aad);
                ADD_FAILURE() << "accepted";
            } catch (const EOruAuth&) {
                ADD_FAILURE() << "EOruAuth for an unknown name";
            } catch (const EOruCrypto& E) {
                // what() is C text: it ends at a zero inside the name.
                EXPECT_STREQ(E.what(), ("Unknown cipher: " + Name).c_str());
            }
            EXPECT_EQ(Seam.TotalCalls(), 0u);
        }
    }
}

TEST(Suites, SealedLengthAndRoundTrip) {
    for (const TSuite& S : Suites) {
        SCOPED_TRACE(S.Name);
        if (!Offered(S.Name)) {
            ExpectRefused([&] { SuiteSeal(S.Name, {}, S.Key, S.Nonce, Aad); });
            continue;
        }
        const bool Cbc = S.Key.size() == 64;
        for (const size_t N : {0u, 1u, 16u, 17u, 65536u}) {
            const TBytes Plain = Pattern(N, 7);
            const TBytes Sealed = SuiteSeal(S.Name, Plain, S.Key, S.Nonce, Aad);
            // PKCS#7 padding adds 1 to 16 bytes, so a plaintext that fills its blocks grows by a
            // whole one: 16 bytes give 16 * 2 + 32 = 64, and so do 17, while empty input gives 48.
            // The other two suites add just a 16-byte tag, so 17 becomes 33. The nonce is not part
            // of the sealed bytes.
            EXPECT_EQ(Sealed.size(), Cbc ? 16 * (N / 16 + 1) + 32 : N + 16) << N;
            EXPECT_EQ(SuiteOpen(S.Name, Sealed, S.Key, S.Nonce, Aad), Plain) << N;
        }
    }
}

// Any change to what was sealed or to what it is opened with is a failed tag, never
// another error and never plaintext.
TEST(Suites, EveryAlterationIsAnAuthenticationFailure) {
    const TBytes Plain = Pattern(100, 9);
    for (const TSuite& S : Suites) {
        SCOPED_TRACE(S.Name);
        if (!Offered(S.Name))
            continue;
        const TBytes Sealed = SuiteSeal(S.Name, Plain, S.Key, S.Nonce, Aad);
        // For 100 bytes of plaintext this is 115 with a 16-byte tag, which then starts at 115 - 15
        // = 100. With CBC it is 143, and the 32-byte tag starts at 143 - 31 = 112.
        const size_t Last = Sealed.size() - 1;
        // Has the length the suite expects, so the refusal must come from the tag and not from a
        // check of the key size.
        const TBytes OtherKey = Pattern(S.Key.size(), 0x99);
        // Takes its buffer by value, so the shared original stays intact for the other cases.
        auto Flip = [](TBytes A, size_t I, uint8_t Bit) {
            A[I] ^= Bit;
            return A;
        };
        struct TCase {
            const char* What;
            TBytes Sealed, Key, Nonce, Aad;
        };
        // Each case changes one input and leaves the rest valid. Offset 57 lies inside the
        // ciphertext for each suite. Cutting one byte from the CBC text leaves 143 - 32 = 111
        // bytes before the tag, not a multiple of 16, and even that must be reported as a tag
        // mismatch rather than a length or padding error.
        const std::vector<TCase> Cases = {
            {"first ciphertext bit", Flip(Sealed, 0, 0x01), S.Key, S.Nonce, Aad},
            {"high ciphertext bit", Flip(Sealed, 57, 0x80), S.Key, S.Nonce, Aad},
            {"tag bit", Flip(Sealed, Last, 0x01), S.Key, S.Nonce, Aad},
            {"first tag bit", Flip(Sealed, Last - (S.Key.size() == 64 ? 31 : 15), 0x40), S.Key,
             S.Nonce, Aad},
            {"nonce bit", Sealed, S.Key, Flip(S.Nonce, S.Nonce.size() - 1, 0x01), Aad},
            {"associated data bit", Sealed, S.Key, S.Nonce, Flip(Aad, 3, 0x10)},
            {"associated data left out", Sealed, S.Key, S.Nonce, {}},
            {"another valid key", Sealed, OtherKey, S.Nonce, Aad},
            {"one byte cut off", TBytes(Sealed.begin(), Sealed.end() - 1), S.Key, S.Nonce, Aad},
        };
        for (const TCase& C : Cases) {
            SCOPED_TRACE(C.What);
            try {
                SuiteOpen(S.Name, C.Sealed, C.Key, C.Nonce, C.Aad);
                ADD_FAILURE() << "opened";
            } catch (const EOruAuth& E) {
                EXPECT_STREQ(E.what(), "Authentication tag mismatch");
            } catch (const EOruCrypto& E) {
                ADD_FAILURE() << "not EOruAuth: " << E.what();
            }
        }
    }
}

// Python's cryptography package is an independent implementation of all three: it
// opens what we seal, and we open what it seals.
TEST(Suites, PythonCryptographyAgreesBothWays) {
    const TBytes Plain = Pattern(1000, 3);
    std::vector<std::string> Args = {ToHex(Plain), ToHex(Aad)};
    for (const TSuite& S : Suites) {
        Args.push_back(ToHex(S.Key));
        Args.push_back(ToHex(S.Nonce));
        Args.push_back(ToHex(SuiteSeal(S.Name, Plain, S.Key, S.Nonce, Aad)));
    }
    const auto Out = Lines(RunPython(
        "import sys,hmac,hashlib\n"
        "from cryptography.hazmat.primitives.ciphers.aead import AESGCM,ChaCha20Poly1305\n"
        "from cryptography.hazmat.primitives.ciphers import Cipher,algorithms,modes\n"
        "from cryptography.hazmat.primitives import padding\n"
        "a=[bytes.fromhex(x) for x in sys.argv[1:]]\n"
        "p,aad=a[0],a[1]\n"
        "def cbc_open(k,n,s):\n"
        " ct,tag=s[:-32],s[-32:]\n"
        " assert hmac.compare_digest(tag,hmac.new(k[32:],aad+n+ct,hashlib.sha256).digest())\n"
        " d=Cipher(algorithms.AES(k[:32]),modes.CBC(n)).decryptor()\n"
        " u=padding.PKCS7(128).unpadder()\n"
        " return u.update(d.update(ct)+d.finalize())+u.finalize()\n"
        "def cbc_seal(k,n):\n"
        " q=padding.PKCS7(128).padder()\n"
        " e=Cipher(algorithms.AES(k[:32]),modes.CBC(n)).encryptor()\n"
        " ct=e.update(q.update(p)+q.finalize())+e.finalize()\n"
        " return ct+hmac.new(k[32:],aad+n+ct,hashlib.sha256).digest()\n"
        "k,n,s=a[2:5]\n"
        "print(AESGCM(k).decrypt(n,s,aad).hex()); print(AESGCM(k).encrypt(n,p,aad).hex())\n"
        "k,n,s=a[5:8]\n"
        "c=ChaCha20Poly1305(k)\n"
        "print(c.decrypt(n,s,aad).hex()); print(c.encrypt(n,p,aad).hex())\n"
        "k,n,s=a[8:11]\n"
        "print(cbc_open(k,n,s).hex()); print(cbc_seal(k,n).hex())\n",
        Args));
    // Two lines per suite are expected, and stopping here on any other count keeps the indexing
    // below within bounds.
    ASSERT_EQ(Out.size(), 2 * Suites.size());
    for (size_t I = 0; I < Suites.size(); ++I) {
        const TSuite& S = Suites[I];
        SCOPED_TRACE(S.Name);
        EXPECT_EQ(Out[2 * I], ToHex(Plain)) << "Python could not open ours";
        // The odd lines hold what Python sealed; the even ones, checked just above, hold what it
        // opened.
        EXPECT_EQ(SuiteOpen(S.Name, Hex(Out[2 * I + 1]), S.Key, S.Nonce, Aad), Plain);
    }
}

} // namespace
