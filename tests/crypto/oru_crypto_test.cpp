/*
 * Exercises the byte-level crypto functions through published test vectors, a Python reference,
 * and failures injected into the provider. The program replaces the global allocation operators,
 * so a released C++ block passes through an inspection that reads the watch state in GWatch; a
 * scope object arms that state, and the assertions read it after the scope has ended. Provider
 * tests create a TProviderSeam first, arm a fault if they want one, run the operation, then read
 * call counts, live objects or the error text. ChaCha20-Poly1305 is optional on the machine, so
 * its tests ask Offered first and either expect a refusal or skip the case. Known-answer tests
 * also count their vectors, so an empty or wrongly filtered file can't pass.
 */
#include "crypto/oru_crypto.h"

#include "crypto/oru_seam.h"
#include "tests/crypto/crypto_test_support.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

using namespace oru;
using namespace qtest;
using bcrypt::TCall;

// Every C++ deallocation of this test program passes here, so a test can see what a
// block held at the moment it was given back, which is the only honest way to show
// that a wipe happened before the release.
namespace {

// Holds two independent checks: one follows a single block by address, the other searches released
// blocks for given bytes. Either can be switched off by leaving its pointer null. The constructor
// of TWatchScope fills this struct by position, so a new or moved field must be matched there.
struct TFreedWatch {
    bool Active = false;
    const void* Block = nullptr; // a block to report on
    bool BlockReleased = false;
    bool BlockAllZero = false;
    const std::vector<TBytes>* Needles = nullptr; // byte strings no released block may hold
    bool NeedleSeen = false;
};
// Lives outside the scope object because the tests read the results once the watch is over. They
// stay valid until the next TWatchScope overwrites them.
TFreedWatch GWatch;

// Runs inside operator delete while the memory is still readable. It must not allocate or free
// anything itself, since that would come back here through the replaced operators; this is why the
// needles are walked by reference and searched through raw pointers.
void InspectFreed(const void* P, size_t Size) {
    if (!GWatch.Active)
        return;
    const auto* Bytes = static_cast<const unsigned char*>(P);
    // If the same address is handed out again and released twice during one watch, the last
    // release decides BlockAllZero. A null GWatch.Block matches nothing, because the callers skip
    // null pointers.
    if (P == GWatch.Block) {
        GWatch.BlockReleased = true;
        GWatch.BlockAllZero = true;
        // Covers the whole size passed in, not just the part in use. A vector shrunk from 1000 to
        // 100 bytes still has the remaining 900 checked.
        for (size_t I = 0; I < Size; ++I)
            if (Bytes[I] != 0)
                GWatch.BlockAllZero = false;
    }
    // An empty needle has to be skipped: std::search finds it at the start of the block, which
    // would look like a hit. A match must be complete, so 31 bytes left over from a 32-byte needle
    // go unnoticed. NeedleSeen is not cleared during a watch, so one hit in one block is enough.
    if (GWatch.Needles != nullptr)
        for (const TBytes& Needle : *GWatch.Needles)
            if (!Needle.empty() && Size >= Needle.size() &&
                std::search(Bytes, Bytes + Size, Needle.begin(), Needle.end()) != Bytes + Size)
                GWatch.NeedleSeen = true;
}

// Starts watching one block and/or a set of byte strings; stops when it goes.
class TWatchScope {
public:
    // Resets the earlier results together with the new settings. The needles are kept by pointer,
    // so the vector must outlive the scope.
    TWatchScope(const void* Block, const std::vector<TBytes>* Needles) {
        GWatch = TFreedWatch{true, Block, false, false, Needles, false};
    }
    // Clears just the active flag; the results must survive for the assertions that follow the
    // scope.
    ~TWatchScope() { GWatch.Active = false; }
    // A copy's destructor would end the watch while the original still relied on it.
    TWatchScope(const TWatchScope&) = delete;
    TWatchScope& operator=(const TWatchScope&) = delete;
};

// The usable size of a block the C library handed out.
size_t BlockSize(void* P) {
#ifdef _WIN32
    return _msize(P);
#else
    // This may be more than was asked for, so the unsized delete also inspects the slack at the
    // end of the block.
    return malloc_usable_size(P);
#endif
}

} // namespace

// The replaced forms of new must take memory from malloc, because the deletes below ask the C
// library for the block size and hand the block to free. Size 0 becomes 1 because malloc(0) may
// return null, which would be mistaken for lack of memory.
__attribute__((noinline)) void* operator new(size_t Size) {
    if (void* P = std::malloc(Size == 0 ? 1 : Size))
        return P;
    throw std::bad_alloc();
}

// Kept out of line: inlined, the optimiser pairs our malloc with the caller's new.
__attribute__((noinline)) void operator delete(void* P) noexcept {
    // Deleting null is legal and leaves nothing to inspect. The inspection has to come before
    // free, as the bytes may not be read afterwards.
    if (P != nullptr)
        InspectFreed(P, BlockSize(P));
    std::free(P);
}

// The sized form gets the size from the caller, so the inspection covers the bytes requested and
// no slack. For a vector that is its capacity, not its length.
__attribute__((noinline)) void operator delete(void* P, size_t Size) noexcept {
    if (P != nullptr)
        InspectFreed(P, Size);
    std::free(P);
}

// This form reports failure by returning null instead of throwing. It needs replacing too, so that
// its blocks match the free in operator delete.
__attribute__((noinline)) void* operator new(size_t Size, const std::nothrow_t&) noexcept {
    return std::malloc(Size == 0 ? 1 : Size);
}

// The array forms forward to the single-object forms, so array blocks go through the same malloc,
// inspection and free.
void* operator new[](size_t Size) {
    return operator new(Size);
}
void* operator new[](size_t Size, const std::nothrow_t& Tag) noexcept {
    return operator new(Size, Tag);
}
void operator delete[](void* P) noexcept {
    operator delete(P);
}
void operator delete[](void* P, size_t Size) noexcept {
    operator delete(P, Size);
}

namespace {

// Shared inputs, named by length. K16 and K32 are lengths the AEAD calls accept, K24 is one they
// reject, and K64 is a CBC-HMAC key whose first 32 bytes encrypt and last 32 authenticate. N12
// suits the AEAD calls and N16 the CBC ones.
const TBytes K16 = Pattern(16, 0x10);
const TBytes K24 = Pattern(24, 0x20);
const TBytes K32 = Pattern(32, 0x30);
const TBytes K64 = Pattern(64, 0x40);
const TBytes N12 = Pattern(12, 0x50);
const TBytes N16 = Pattern(16, 0x60);
const TBytes Aad = Pattern(20, 0x70);
// 100 bytes is deliberately easy to locate offsets in: an AEAD value is 100 + 16 = 116 bytes with
// the tag from index 100, and a CBC-HMAC value is 112 + 32 = 144 bytes with the tag from index
// 112.
const TBytes Plain = Pattern(100, 0x80);

// Copies the half-open range, so Slice(A, 0, 16) gives bytes 0 to 15. Nothing is range-checked
// here: From must not exceed To, and To must not exceed the size.
TBytes Slice(const TBytes& A, size_t From, size_t To) {
    return TBytes(A.begin() + static_cast<std::ptrdiff_t>(From),
                  A.begin() + static_cast<std::ptrdiff_t>(To));
}

// Takes its argument by value, so the caller's array stays intact for further cases. An index past
// the end throws from at() instead of altering stray memory.
TBytes FlipBit(TBytes A, size_t Index) {
    A.at(Index) ^= 0x01;
    return A;
}

// A CBC-HMAC sealed value with a valid tag over any ciphertext, to reach the checks
// that only run once the tag has matched.
TBytes ForgeCbcHmac(const TBytes& Cipher, const TBytes& Key, const TBytes& Nonce) {
    // The MAC input is Aad, then nonce, then ciphertext, keyed with the second half of a 64-byte
    // key. The shared Aad is built in, so the value opens only if the caller passes that same Aad.
    const TBytes Tag = HmacSha256(Slice(Key, 32, 64), Concat(Concat(Aad, Nonce), Cipher));
    return Concat(Cipher, Tag);
}

// ---- Wiping --------------------------------------------------------------------------

TEST(Wipe, ZeroesWholeStorageBeforeReleaseAndEmpties) {
    TBytes A = Pattern(1000, 7);
    A.resize(100); // the 900 bytes past the end still hold the secret
    // Taken before the wipe, because afterwards the array no longer owns the block and can't tell
    // its address.
    const void* Block = A.data();
    {
        TWatchScope Watch(Block, nullptr);
        Wipe(A);
    }
    EXPECT_TRUE(A.empty());
    // A capacity of 0 shows that the storage was given up, not just cleared. BlockReleased then
    // separates a block never freed from one freed with bytes still in it, since BlockAllZero is
    // false in both cases.
    EXPECT_EQ(A.capacity(), 0u);
    EXPECT_TRUE(GWatch.BlockReleased);
    EXPECT_TRUE(GWatch.BlockAllZero);
}

// An array without storage has no data to overwrite; the wipe must cope with that and must not
// allocate.
TEST(Wipe, EmptyArrayIsLeftAlone) {
    TBytes A;
    Wipe(A);
    EXPECT_TRUE(A.empty());
    EXPECT_EQ(A.capacity(), 0u);
}

TEST(Wipe, StringAndGuardOnTheWayOut) {
    // 200 characters don't fit a string's built-in small buffer, so the text sits in a heap block
    // whose release operator delete can see.
    std::string S(200, 'p');
    const void* StringBlock = S.data();
    {
        TWatchScope Watch(StringBlock, nullptr);
        WipeString(S);
    }
    EXPECT_TRUE(S.empty());
    EXPECT_TRUE(GWatch.BlockReleased);
    EXPECT_TRUE(GWatch.BlockAllZero);

    TBytes A = Pattern(64, 9);
    const void* Block = A.data();
    {
        TWatchScope Watch(Block, nullptr);
        try {
            // The array is declared outside the try block, so its own destructor can't be what
            // releases the memory during the watch. The guard's destructor, run while the
            // exception unwinds, has to do it.
            TWipeGuard Guard(A);
            throw EOruCrypto("leaving early");
        } catch (const EOruCrypto&) {
        }
    }
    EXPECT_TRUE(A.empty());
    EXPECT_TRUE(GWatch.BlockReleased);
    EXPECT_TRUE(GWatch.BlockAllZero);
}

// No block this layer allocates and frees may carry key bytes or plaintext when it is
// given back, on the success paths and on the failure paths alike.
TEST(Wipe, NoSecretLeftInReleasedMemory) {
    // The first 32 bytes serve as the key and are also the start of this plaintext, so one needle
    // finds either kind of leak.
    const TBytes Secret = Pattern(64, 0xA5);
    const TBytes Key32 = Slice(Secret, 0, 32);
    // The sealed value is 64 + 16 = 80 bytes, so index 70 falls in the tag. The ciphertext stays
    // intact and would decrypt to the real secret, which makes a leftover copy recognisable.
    // Sealing is done before a watch begins, so blocks freed by this preparation aren't judged.
    const TBytes GcmTampered = FlipBit(AeadSeal("AES", Secret, Key32, N12, Aad), 70);
    const TBytes Tampered =
        Offered("CHACHA20_POLY1305")
            ? FlipBit(AeadSeal("CHACHA20_POLY1305", Secret, Key32, N12, Aad), 70)
            : TBytes{};
    const TBytes CbcSealed = CbcHmacSeal(Secret, K64, N16, Aad);
    const std::vector<TBytes> KeyNeedles = {Key32};
    // CBC-HMAC uses its two key halves separately, so each gets its own needle. One 64-byte needle
    // would miss a buffer that held a single half.
    const std::vector<TBytes> CbcNeedles = {Slice(K64, 0, 32), Slice(K64, 32, 64),
                                            Slice(Secret, 0, 32)};
    const std::vector<TBytes> PlainNeedles = {Key32, Slice(Secret, 0, 32)};
    // A case without a Fault runs as it is; with one, the named provider call is made to fail with
    // the given status.
    struct TCase {
        const char* Name;
        const std::vector<TBytes>* Needles;
        std::function<TBytes()> Run;
        std::optional<TFault> Fault;
    };
    const std::vector<TCase> Cases = {
        {"gcm seal", &KeyNeedles, [&] { return AeadSeal("AES", Plain, Key32, N12, Aad); }, {}},
        {"gcm seal, encryption fails", &KeyNeedles,
         [&] { return AeadSeal("AES", Plain, Key32, N12, Aad); },
         TFault{TCall::Encrypt, bcrypt::KStatusUnsuccessful}},
        {"gcm open, tag mismatch",
         &PlainNeedles,
         [&] { return AeadOpen("AES", GcmTampered, Key32, N12, Aad); },
         {}},
        {"chacha open, tag mismatch",
         &PlainNeedles,
         [&] { return AeadOpen("CHACHA20_POLY1305", Tampered, Key32, N12, Aad); },
         {}},
        {"hmac", &KeyNeedles, [&] { return HmacSha256(Key32, Plain); }, {}},
        {"cbc-hmac seal", &CbcNeedles, [&] { return CbcHmacSeal(Secret, K64, N16, Aad); }, {}},
        {"cbc-hmac open", &CbcNeedles, [&] { return CbcHmacOpen(CbcSealed, K64, N16, Aad); }, {}},
        {"cbc-hmac open, decryption fails", &CbcNeedles,
         [&] { return CbcHmacOpen(CbcSealed, K64, N16, Aad); },
         TFault{TCall::Decrypt, bcrypt::KStatusUnsuccessful}},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        if (!Offered(Case.Name))
            continue;
        TBytes Result; // outlives the watch: the caller's to wipe
        {
            // Declared before the watch so that it is destroyed after it. The set-up and the final
            // clean-up of the seam therefore stay outside the inspected period.
            bcrypt::TProviderSeam Seam;
            if (Case.Fault)
                Seam.FailNext(Case.Fault->Call, Case.Fault->Status);
            TWatchScope Watch(nullptr, Case.Needles);
            // Cases with a bad tag or an injected fault end in an exception, and Result then stays
            // empty. The outcome isn't judged here, just the memory released on the way.
            try {
                Result = Case.Run();
            } catch (const EOruCrypto&) {
            }
        }
        EXPECT_FALSE(GWatch.NeedleSeen);
        Wipe(Result);
    }
}

// ---- Vectors from outside --------------------------------------------------------------

TEST(AeadVectors, AesGcmCavpEncrypt) {
    size_t Cases = 0;
    for (const TVector& V : ReadVectors("ciphers/AES/GCM/gcmEncryptExtIV256.rsp")) {
        // Lengths in the section headers are in bits: 96 is the 12-byte nonce and 128 the 16-byte
        // tag.
        if (V.Section.at("IVlen") != "96" || V.Section.at("Taglen") != "128")
            continue;
        ++Cases;
        SCOPED_TRACE("Count " + V.Fields.at("Count") + " PTlen " + V.Section.at("PTlen"));
        const TBytes Expected = Concat(V.Bytes("CT"), V.Bytes("Tag"));
        EXPECT_EQ(
            ToHex(AeadSeal("AES", V.Bytes("PT"), V.Bytes("Key"), V.Bytes("IV"), V.Bytes("AAD"))),
            ToHex(Expected));
        // Opens the published value rather than our own output, so a mistake shared by sealing and
        // opening can't cancel itself out.
        EXPECT_EQ(AeadOpen("AES", Expected, V.Bytes("Key"), V.Bytes("IV"), V.Bytes("AAD")),
                  V.Bytes("PT"));
    }
    // Fixes how many vectors pass the filter. Without this the test would also succeed if the
    // filter matched nothing.
    EXPECT_EQ(Cases, 375u);
}

TEST(AeadVectors, AesGcmCavpDecrypt) {
    size_t Cases = 0;
    size_t Failures = 0;
    for (const TVector& V : ReadVectors("ciphers/AES/GCM/gcmDecrypt256.rsp")) {
        if (V.Section.at("IVlen") != "96" || V.Section.at("Taglen") != "128")
            continue;
        ++Cases;
        SCOPED_TRACE("Count " + V.Fields.at("Count") + " PTlen " + V.Section.at("PTlen"));
        const TBytes Sealed = Concat(V.Bytes("CT"), V.Bytes("Tag"));
        // A vector marked as failing must raise the authentication error in particular; a general
        // crypto error would not satisfy the check. Of 375 vectors 191 fail, which leaves 184
        // whose plaintext is compared.
        if (V.Fail) {
            ++Failures;
            EXPECT_THROW(AeadOpen("AES", Sealed, V.Bytes("Key"), V.Bytes("IV"), V.Bytes("AAD")),
                         EOruAuth);
        } else {
            EXPECT_EQ(AeadOpen("AES", Sealed, V.Bytes("Key"), V.Bytes("IV"), V.Bytes("AAD")),
                      V.Bytes("PT"));
        }
    }
    EXPECT_EQ(Cases, 375u);
    EXPECT_EQ(Failures, 191u);
}

TEST(AeadVectors, ChaCha20Poly1305BoringSsl) {
    if (!Offered("CHACHA20_POLY1305")) {
        ExpectRefused([] { AeadSeal("CHACHA20_POLY1305", Plain, K32, N12, Aad); });
        // 116 bytes is a plausible length, 100 of ciphertext plus a 16-byte tag, so the refusal
        // can't come from the check for values that are too short.
        ExpectRefused([] { AeadOpen("CHACHA20_POLY1305", TBytes(116), K32, N12, Aad); });
        return;
    }
    size_t Cases = 0;
    for (const TVector& V : ReadVectors("ciphers/ChaCha20Poly1305/boringssl.txt")) {
        // Unlike the GCM files, the sizes here are taken from the decoded fields and are in bytes.
        // Vectors with another nonce or tag length are left out.
        if (V.Bytes("NONCE").size() != 12 || V.Bytes("TAG").size() != 16)
            continue;
        ++Cases;
        SCOPED_TRACE("COUNT " + V.Fields.at("COUNT"));
        const TBytes Expected = Concat(V.Bytes("CT"), V.Bytes("TAG"));
        EXPECT_EQ(ToHex(AeadSeal("CHACHA20_POLY1305", V.Bytes("IN"), V.Bytes("KEY"),
                                 V.Bytes("NONCE"), V.Bytes("AD"))),
                  ToHex(Expected));
        EXPECT_EQ(AeadOpen("CHACHA20_POLY1305", Expected, V.Bytes("KEY"), V.Bytes("NONCE"),
                           V.Bytes("AD")),
                  V.Bytes("IN"));
    }
    EXPECT_EQ(Cases, 66u);
}

TEST(HmacVectors, Rfc4231Sha256) {
    size_t Cases = 0;
    for (const TVector& V : ReadVectors("HMAC/rfc-4231-sha256.txt")) {
        ++Cases;
        SCOPED_TRACE("Len " + V.Fields.at("Len"));
        EXPECT_EQ(ToHex(HmacSha256(V.Bytes("Key"), V.Bytes("Msg"))), V.Fields.at("MD"));
    }
    EXPECT_EQ(Cases, 6u);
}

// Empty data and empty keys are not in the RFC; Python's hmac module is the reference.
TEST(HmacVectors, EmptyDataAndEmptyKeyAgreeWithPython) {
    // Pairs of key and data. The last key, at 200 bytes, is longer than SHA-256's 64-byte block,
    // so HMAC must hash it before use.
    const std::vector<std::pair<TBytes, TBytes>> Cases = {
        {K32, {}}, {{}, Plain}, {{}, {}}, {Pattern(200, 3), {}}};
    // Keys and data alternate, and the script reads them in steps of two. An empty array still
    // needs its own empty argument, or the later pairs would shift by one.
    std::vector<std::string> Args;
    for (const auto& [Key, Data] : Cases) {
        Args.push_back(ToHex(Key));
        Args.push_back(ToHex(Data));
    }
    const auto Expected = Lines(RunPython("import hmac,hashlib,sys\n"
                                          "a=sys.argv[1:]\n"
                                          "for i in range(0,len(a),2):\n"
                                          " print(hmac.new(bytes.fromhex(a[i]),bytes.fromhex("
                                          "a[i+1]),hashlib.sha256).hexdigest())\n",
                                          Args));
    // Must stop the test on a mismatch, because the loop below indexes Expected by case number.
    // The PBKDF2 comparison with Python relies on the same check.
    ASSERT_EQ(Expected.size(), Cases.size());
    for (size_t I = 0; I < Cases.size(); ++I) {
        const TBytes Mac = HmacSha256(Cases[I].first, Cases[I].second);
        EXPECT_EQ(Mac.size(), 32u);
        EXPECT_EQ(ToHex(Mac), Expected[I]) << "case " << I;
    }
}

TEST(CbcVectors, CavpAes256AllFiles) {
    size_t Cases = 0;
    for (const char* File : {"CBCGFSbox256.rsp", "CBCKeySbox256.rsp", "CBCVarKey256.rsp",
                             "CBCVarTxt256.rsp", "CBCMMT256.rsp"}) {
        for (const TVector& V : ReadVectors(std::string("ciphers/AES/CBC/") + File)) {
            ++Cases;
            SCOPED_TRACE(std::string(File) + " " + V.Section.at("Mode") + " COUNT " +
                         V.Fields.at("COUNT"));
            // BCrypt writes the next chaining value back into the IV buffer it is given. Keeping
            // the IV in a variable lets the last check in the loop show that AesCbc didn't pass
            // the caller's array on for that.
            const TBytes Iv = V.Bytes("IV");
            const bool Encrypt = V.Section.at("Mode") == "ENCRYPT";
            // The section's mode decides the direction, so both directions are checked against the
            // file independently. These vectors are whole blocks, and AesCbc neither adds nor
            // removes padding.
            const TBytes In = V.Bytes(Encrypt ? "PLAINTEXT" : "CIPHERTEXT");
            const TBytes Out = V.Bytes(Encrypt ? "CIPHERTEXT" : "PLAINTEXT");
            EXPECT_EQ(ToHex(AesCbc(Encrypt, V.Bytes("KEY"), Iv, In)), ToHex(Out));
            EXPECT_EQ(Iv, V.Bytes("IV")) << "the caller's IV changed";
        }
    }
    EXPECT_EQ(Cases, 830u);
}

// NIST SP 800-38A, F.2.5 and F.2.6 (CBC-AES256); the vectors package does not carry them.
TEST(CbcVectors, Sp80038aCbcAes256) {
    // Four blocks, 64 bytes in and 64 out, so every block after the first depends on the
    // ciphertext before it. A wrong chaining step would show from the second block on.
    const TBytes Key = Hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
    const TBytes Iv = Hex("000102030405060708090a0b0c0d0e0f");
    const TBytes Plaintext =
        Hex("6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
            "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
    const TBytes Ciphertext =
        Hex("f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
            "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b");
    EXPECT_EQ(ToHex(AesCbc(true, Key, Iv, Plaintext)), ToHex(Ciphertext));
    EXPECT_EQ(ToHex(AesCbc(false, Key, Iv, Ciphertext)), ToHex(Plaintext));
}

// RFC 7914, section 11.
TEST(Pbkdf2Vectors, Rfc7914) {
    // 64 bytes of output take two 32-byte SHA-256 blocks in PBKDF2, so the block counter is
    // covered as well. It is also the longest key Pbkdf2Sha256 accepts; 65 is refused in the
    // failure tests.
    EXPECT_EQ(ToHex(Pbkdf2Sha256("passwd", {'s', 'a', 'l', 't'}, 1, 64)),
              "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
              "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783");
    EXPECT_EQ(ToHex(Pbkdf2Sha256("Password", {'N', 'a', 'C', 'l'}, 80000, 64)),
              "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
              "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d");
}

// The password is the UTF-8 of the text, unnormalised. Python gets the same text as
// code points, so its encoder, not ours, makes the bytes.
TEST(Pbkdf2Vectors, TextOutsideAsciiAgreesWithPython) {
    // Utf8 is what our function receives; PythonText is the same text as a Python literal with
    // escapes, which keeps the script plain ASCII.
    struct TCase {
        const char* Utf8;
        const char* PythonText;
        TBytes Salt;
        int32_t KeyLength;
    };
    // The first literal is split after \x9F because the next letter, e, is a hex digit and would
    // be read as part of the escape. Between them the rows cover UTF-8 sequences of one to four
    // bytes, an empty password with an empty salt, and key lengths 1, 32 and 64.
    const std::vector<TCase> Cases = {
        {"Gr\xC3\xBC\xC3\x9F"
         "e, \xCE\x96\xCE\xB5\xCF\x8D\xCF\x82 \xF0\x9F\x94\x91",
         "'Gr\\u00fc\\u00dfe, \\u0396\\u03b5\\u03cd\\u03c2 \\U0001f511'", Pattern(16, 1), 32},
        // "é" precomposed and decomposed are different passwords: no normalisation.
        {"caf\xC3\xA9", "'caf\\u00e9'", Pattern(16, 2), 32},
        {"cafe\xCC\x81", "'cafe\\u0301'", Pattern(16, 2), 32},
        {"", "''", {}, 64},
        {"\xE5\xAF\x86\xE7\xA0\x81", "'\\u5bc6\\u7801'", Pattern(3, 4), 1},
    };
    // One script prints one line per case, so line numbers match case numbers. Its iteration count
    // of 100000 must stay equal to the one in the C++ call below.
    std::string Script = "import hashlib\n";
    for (const TCase& C : Cases)
        Script += "print(hashlib.pbkdf2_hmac('sha256'," + std::string(C.PythonText) +
                  ".encode('utf-8'),bytes.fromhex('" + ToHex(C.Salt) + "'),100000," +
                  std::to_string(C.KeyLength) + ").hex())\n";
    const auto Expected = Lines(RunPython(Script, {}));
    ASSERT_EQ(Expected.size(), Cases.size());
    for (size_t I = 0; I < Cases.size(); ++I)
        EXPECT_EQ(ToHex(Pbkdf2Sha256(Cases[I].Utf8, Cases[I].Salt, 100000, Cases[I].KeyLength)),
                  Expected[I])
            << "case " << I;
    // Both rows use the same salt and key length, so the differing keys come from the password
    // bytes alone.
    EXPECT_NE(Expected[1], Expected[2]);
}

// ---- Randomness -----------------------------------------------------------------------

TEST(RandomBytes, CountsBelowOneGiveEmptyWithoutTheProvider) {
    // INT32_MIN is included because it can't be negated in 32 bits and would become a huge size if
    // converted. The call count proves the answer is given before the provider is reached.
    for (const int32_t Count : {0, -1, INT32_MIN}) {
        bcrypt::TProviderSeam Seam;
        EXPECT_TRUE(RandomBytes(Count).empty()) << Count;
        EXPECT_EQ(Seam.TotalCalls(), 0u) << Count;
    }
}

TEST(RandomBytes, FillsTheCountAndDiffers) {
    const TBytes A = RandomBytes(64);
    const TBytes B = RandomBytes(64);
    EXPECT_EQ(A.size(), 64u);
    EXPECT_EQ(B.size(), 64u);
    // Two independent 64-byte draws agree with probability 2 to the power of -512, so equality
    // means the buffer wasn't filled.
    EXPECT_NE(A, B);
    EXPECT_EQ(RandomBytes(1).size(), 1u);
}

// ---- The provider calls each operation makes: a full set-up every time -------------------

TEST(ProviderCalls, EachOperationSetsUpAndReleasesItsOwn) {
    using C = TCall;
    // Calls lists exact counts, and a call missing from the list isn't checked. A count of 0 is
    // therefore a real demand, as with SetProperty for ChaCha20-Poly1305.
    struct TCase {
        const char* Name;
        std::function<void()> Run;
        std::vector<std::pair<TCall, uint32_t>> Calls;
    };
    // In the last row the run seals and then opens, so its counts cover both. Each direction opens
    // one provider for AES and one for HMAC, giving 2 + 2 = 4 opens and closes, two hashes, one
    // encryption and one decryption.
    const std::vector<TCase> Cases = {
        {"gcm seal",
         [] { AeadSeal("AES", Plain, K32, N12, Aad); },
         {{C::OpenAlgorithmProvider, 1},
          {C::SetProperty, 1},
          {C::GetProperty, 1},
          {C::GenerateSymmetricKey, 1},
          {C::Encrypt, 1},
          {C::DestroyKey, 1},
          {C::CloseAlgorithmProvider, 1}}},
        {"chacha seal: no chaining property",
         [] { AeadSeal("CHACHA20_POLY1305", Plain, K32, N12, Aad); },
         {{C::OpenAlgorithmProvider, 1},
          {C::SetProperty, 0},
          {C::GetProperty, 1},
          {C::GenerateSymmetricKey, 1},
          {C::Encrypt, 1},
          {C::DestroyKey, 1},
          {C::CloseAlgorithmProvider, 1}}},
        {"hmac of data",
         [] { HmacSha256(K32, Plain); },
         {{C::OpenAlgorithmProvider, 1},
          {C::GetProperty, 1},
          {C::CreateHash, 1},
          {C::HashData, 1},
          {C::FinishHash, 1},
          {C::DestroyHash, 1},
          {C::CloseAlgorithmProvider, 1}}},
        {"hmac of nothing: no HashData",
         [] { HmacSha256(K32, {}); },
         {{C::CreateHash, 1}, {C::HashData, 0}, {C::FinishHash, 1}, {C::DestroyHash, 1}}},
        {"pbkdf2",
         [] { Pbkdf2Sha256("pass", N16, 1, 32); },
         {{C::OpenAlgorithmProvider, 1}, {C::DeriveKeyPBKDF2, 1}, {C::CloseAlgorithmProvider, 1}}},
        {"cbc-hmac open: MAC first, then one decryption",
         [] { CbcHmacOpen(CbcHmacSeal(Plain, K64, N16, Aad), K64, N16, Aad); },
         {{C::OpenAlgorithmProvider, 4},
          {C::Encrypt, 1},
          {C::Decrypt, 1},
          {C::CreateHash, 2},
          {C::CloseAlgorithmProvider, 4}}},
    };
    for (const TCase& Case : Cases) {
        SCOPED_TRACE(Case.Name);
        if (!Offered(Case.Name))
            continue;
        // A new seam starts with its counts at zero, so the cases don't add up. LiveObjects at the
        // end shows that what was opened or created was also released.
        bcrypt::TProviderSeam Seam;
        Case.Run();
        for (const auto& [Call, Count] : Case.Calls)
            EXPECT_EQ(Seam.Calls(Call), Count) << static_cast<int>(Call);
        EXPECT_EQ(Seam.LiveObjects(), 0);
    }
}

// A failing release call changes nothing: the result stands and nothing leaks.
TEST(ProviderCalls, ReleaseFailuresAreIgnored) {
    // Key and nonce are fixed, so sealing the same text again gives the same bytes and the results
    // can be compared directly.
    const TBytes Expected = AeadSeal("AES", Plain, K32, N12, Aad);
    for (const TCall Call : {TCall::DestroyKey, TCall::CloseAlgorithmProvider}) {
        bcrypt::TProviderSeam Seam;
        Seam.FailNext(Call, bcrypt::KStatusInvalidHandle);
        EXPECT_EQ(AeadSeal("AES", Plain, K32, N12, Aad), Expected);
        // Proves the injected failure was really reached. Without it the test would also pass if
        // the release call were never made.
        EXPECT_TRUE(Seam.Fired());
        EXPECT_EQ(Seam.LiveObjects(), 0);
    }
    bcrypt::TProviderSeam Seam;
    Seam.FailNext(TCall::DestroyHash, bcrypt::KStatusInvalidHandle);
    EXPECT_EQ(HmacSha256(K32, Plain).size(), 32u);
    EXPECT_EQ(Seam.LiveObjects(), 0);
}

// ---- Failures, in the order the checks run ---------------------------------------------

constexpr bcrypt::NTSTATUS KUnsuccessful = bcrypt::KStatusUnsuccessful;         // -1073741823
constexpr bcrypt::NTSTATUS KInvalidHandle = bcrypt::KStatusInvalidHandle;       // -1073741816
constexpr bcrypt::NTSTATUS KInvalidParameter = bcrypt::KStatusInvalidParameter; // -1073741811
constexpr bcrypt::NTSTATUS KNoMemory = bcrypt::KStatusNoMemory;                 // -1073741801
constexpr bcrypt::NTSTATUS KTooSmall = bcrypt::KStatusBufferTooSmall;           // -1073741789
constexpr bcrypt::NTSTATUS KNotSupported = bcrypt::KStatusNotSupported;         // -1073741637
constexpr bcrypt::NTSTATUS KTagMismatch = bcrypt::KStatusAuthTagMismatch;       // -1073700862

// Messages print the status as a signed 32-bit number: 0xC0000001 is 3221225473, and less
// 4294967296 that gives -1073741823. A row holds a name, the call, an optional fault and the exact
// message; its last flag is true for the tag-mismatch rows.
TEST(Failures, AeadSeal) {
    // The inner lambda captures by value on purpose. Some arguments are temporaries, such as
    // Pattern(8, 1), which are gone by the time ExpectFailures runs the call.
    auto Gcm = [](const TBytes& Key, const TBytes& Nonce) {
        return [=] { AeadSeal("AES", Plain, Key, Nonce, Aad); };
    };
    // Rows with two bad inputs pin the order of checks: a 24-byte key with an empty nonce must
    // complain about the key. A 16-byte ChaCha key and an 8-byte nonce pass our own checks and are
    // refused by the provider, at key creation and at encryption. The short-count row has a
    // success status of 0, so the written length must be checked too.
    ExpectFailures({
        {"24-byte key before empty nonce",
         Gcm(K24, {}),
         {},
         "AEAD key must be 128 or 256 bits",
         false},
        {"empty nonce", Gcm(K32, {}), {}, "Nonce must not be empty"},
        {"unknown algorithm id",
         [] { AeadSeal("aes", Plain, K32, N12, Aad); },
         {},
         "algorithm aes is not available (-1073741275)"},
        {"provider cannot open", Gcm(K32, N12), TFault{TCall::OpenAlgorithmProvider, KNoMemory},
         "algorithm AES is not available (-1073741801)"},
        {"chacha provider cannot open", [] { AeadSeal("CHACHA20_POLY1305", Plain, K32, N12, Aad); },
         TFault{TCall::OpenAlgorithmProvider, KNoMemory},
         "algorithm CHACHA20_POLY1305 is not available (-1073741801)"},
        {"GCM refused", Gcm(K32, N12), TFault{TCall::SetProperty, KNotSupported},
         "BCryptSetProperty(GCM) failed (-1073741637)"},
        {"object length", Gcm(K32, N12), TFault{TCall::GetProperty, KTooSmall},
         "BCryptGetProperty(ObjectLength) failed (-1073741789)"},
        {"key creation", Gcm(K16, N12), TFault{TCall::GenerateSymmetricKey, KNoMemory},
         "BCryptGenerateSymmetricKey failed (-1073741801)"},
        {"chacha refuses a 16-byte key",
         [] { AeadSeal("CHACHA20_POLY1305", Plain, K16, N12, Aad); },
         {},
         Offered("CHACHA20_POLY1305") ? "BCryptGenerateSymmetricKey failed (-1073741811)"
                                      : ChaChaRefusal()},
        {"encryption", Gcm(K32, N12), TFault{TCall::Encrypt, KUnsuccessful},
         "BCryptEncrypt failed (-1073741823)"},
        {"nonce length the algorithm refuses",
         Gcm(K32, Pattern(8, 1)),
         {},
         "BCryptEncrypt failed (-1073741811)"},
        {"short count", Gcm(K32, N12), TFault{TCall::Encrypt, 0, 0, true},
         "BCryptEncrypt wrote an unexpected length"},
    });
}

TEST(Failures, AeadOpen) {
    const TBytes Sealed = AeadSeal("AES", Plain, K32, N12, Aad);
    auto Gcm = [&](const TBytes& S, const TBytes& Key, const TBytes& Nonce) {
        return [=] { AeadOpen("AES", S, Key, Nonce, Aad); };
    };
    // Length is checked before the key, and the key before the nonce. Index 110 is inside the tag,
    // which starts at 100. The mismatch status alone turns into the authentication error; another
    // status from the same decrypt call is reported as an ordinary failure.
    ExpectFailures({
        {"15 bytes before a bad key", Gcm(Pattern(15, 1), K24, N12), {}, "Ciphertext too short"},
        {"24-byte key before empty nonce",
         Gcm(Sealed, K24, {}),
         {},
         "AEAD key must be 128 or 256 bits"},
        {"empty nonce", Gcm(Sealed, K32, {}), {}, "Nonce must not be empty"},
        {"provider cannot open", Gcm(Sealed, K32, N12),
         TFault{TCall::OpenAlgorithmProvider, KNoMemory},
         "algorithm AES is not available (-1073741801)"},
        {"GCM refused", Gcm(Sealed, K32, N12), TFault{TCall::SetProperty, KNotSupported},
         "BCryptSetProperty(GCM) failed (-1073741637)"},
        {"object length", Gcm(Sealed, K32, N12), TFault{TCall::GetProperty, KTooSmall},
         "BCryptGetProperty(ObjectLength) failed (-1073741789)"},
        {"key creation", Gcm(Sealed, K32, N12), TFault{TCall::GenerateSymmetricKey, KNoMemory},
         "BCryptGenerateSymmetricKey failed (-1073741801)"},
        {"altered tag",
         Gcm(FlipBit(Sealed, 110), K32, N12),
         {},
         "Authentication tag mismatch",
         true},
        {"tag-mismatch status", Gcm(Sealed, K32, N12), TFault{TCall::Decrypt, KTagMismatch},
         "Authentication tag mismatch", true},
        {"other decryption failure", Gcm(Sealed, K32, N12),
         TFault{TCall::Decrypt, KInvalidParameter}, "BCryptDecrypt failed (-1073741811)"},
        {"short count", Gcm(Sealed, K32, N12), TFault{TCall::Decrypt, 0, 0, true},
         "BCryptDecrypt produced an unexpected length"},
    });
}

TEST(Failures, RandomPbkdf2Hmac) {
    auto Derive = [](int32_t Iterations, int32_t Length) {
        return [=] { Pbkdf2Sha256("pass", N16, Iterations, Length); };
    };
    // The data must not be empty: HashData isn't called for empty input, so the fault in the
    // hashing row would never be reached.
    auto Mac = [] { HmacSha256(K32, Plain); };
    // Derive(0, 0) has two bad values and must name the iteration count. Valid key lengths run
    // from 1 to 64, so 0 and 65 are the nearest refused values on either side.
    ExpectFailures({
        {"generator", [] { RandomBytes(16); }, TFault{TCall::GenRandom, KUnsuccessful},
         "BCryptGenRandom failed (-1073741823)"},
        {"0 iterations before a bad length", Derive(0, 0), {}, "Invalid iteration count"},
        {"negative iterations", Derive(-1, 32), {}, "Invalid iteration count"},
        {"key length 0", Derive(1, 0), {}, "Invalid key length"},
        {"key length 65", Derive(1, 65), {}, "Invalid key length"},
        {"key length -5", Derive(1, -5), {}, "Invalid key length"},
        {"pbkdf2 provider", Derive(1, 64), TFault{TCall::OpenAlgorithmProvider, KNoMemory},
         "BCryptOpenAlgorithmProvider(SHA256) failed (-1073741801)"},
        {"derivation", Derive(1, 64), TFault{TCall::DeriveKeyPBKDF2, KNoMemory},
         "BCryptDeriveKeyPBKDF2 failed (-1073741801)"},
        {"hmac provider", Mac, TFault{TCall::OpenAlgorithmProvider, KNoMemory},
         "BCryptOpenAlgorithmProvider(HMAC) failed (-1073741801)"},
        {"hash object length", Mac, TFault{TCall::GetProperty, KTooSmall},
         "BCryptGetProperty(ObjectLength) failed (-1073741789)"},
        {"keyed hash", Mac, TFault{TCall::CreateHash, KInvalidHandle},
         "BCryptCreateHash failed (-1073741816)"},
        {"hashing", Mac, TFault{TCall::HashData, KUnsuccessful},
         "BCryptHashData failed (-1073741823)"},
        {"finishing", Mac, TFault{TCall::FinishHash, KInvalidParameter},
         "BCryptFinishHash failed (-1073741811)"},
    });
}

TEST(Failures, AesCbcAndPadding) {
    // Two whole blocks, because AesCbc takes unpadded data and refuses lengths that aren't a
    // multiple of 16.
    const TBytes Data = Pattern(32, 1);
    auto Cbc = [](bool Encrypt, const TBytes& Key, const TBytes& Iv, const TBytes& In) {
        return [=] { AesCbc(Encrypt, Key, Iv, In); };
    };
    // The IV is checked before the data. AesCbc has no key-length check of its own, so the 20-byte
    // key gets as far as key creation. For padding, 1 to 16 is the valid range: the row with 17
    // uses 32 bytes, enough to remove 17, so the value itself must be what is refused.
    ExpectFailures({
        {"15-byte IV before empty data",
         Cbc(true, K32, Pattern(15, 1), {}),
         {},
         "CBC IV must be 16 bytes"},
        {"17-byte IV, decrypting",
         Cbc(false, K32, Pattern(17, 1), Data),
         {},
         "CBC IV must be 16 bytes"},
        {"empty data",
         Cbc(true, K32, N16, {}),
         {},
         "CBC data must be a non-empty multiple of 16 bytes"},
        {"17 bytes of data",
         Cbc(false, K32, N16, Pattern(17, 1)),
         {},
         "CBC data must be a non-empty multiple of 16 bytes"},
        {"provider", Cbc(true, K32, N16, Data), TFault{TCall::OpenAlgorithmProvider, KNoMemory},
         "BCryptOpenAlgorithmProvider(AES) failed (-1073741801)"},
        {"CBC refused", Cbc(true, K32, N16, Data), TFault{TCall::SetProperty, KNotSupported},
         "BCryptSetProperty(CBC) failed (-1073741637)"},
        {"object length", Cbc(true, K32, N16, Data), TFault{TCall::GetProperty, KTooSmall},
         "BCryptGetProperty(ObjectLength) failed (-1073741789)"},
        {"key length AES does not take",
         Cbc(true, Pattern(20, 1), N16, Data),
         {},
         "BCryptGenerateSymmetricKey failed (-1073741811)"},
        {"key creation", Cbc(true, K32, N16, Data), TFault{TCall::GenerateSymmetricKey, KNoMemory},
         "BCryptGenerateSymmetricKey failed (-1073741801)"},
        {"encryption", Cbc(true, K32, N16, Data), TFault{TCall::Encrypt, KUnsuccessful},
         "CBC operation failed (-1073741823)"},
        {"decryption", Cbc(false, K32, N16, Data), TFault{TCall::Decrypt, KInvalidParameter},
         "CBC operation failed (-1073741811)"},
        {"short count", Cbc(true, K32, N16, Data), TFault{TCall::Encrypt, 0, 0, true},
         "CBC operation produced an unexpected length"},
        {"unpad nothing", [] { Pkcs7Unpad({}); }, {}, "Bad CBC block length"},
        {"unpad 17 bytes", [] { Pkcs7Unpad(TBytes(17, 1)); }, {}, "Bad CBC block length"},
        {"pad byte 0", [] { Pkcs7Unpad(TBytes(16, 0)); }, {}, "Bad CBC padding"},
        {"pad byte 17", [] { Pkcs7Unpad(TBytes(32, 17)); }, {}, "Bad CBC padding"},
    });
}

TEST(Failures, CbcHmac) {
    const TBytes Sealed = CbcHmacSeal(Plain, K64, N16, Aad);
    const TBytes EncKey = Slice(K64, 0, 32);
    // Contains the right 64 bytes with the halves exchanged. The MAC is then computed under the
    // wrong half, so opening fails at the tag and never gets to decryption.
    const TBytes Swapped = Concat(Slice(K64, 32, 64), EncKey);
    auto Open = [](const TBytes& S, const TBytes& Key, const TBytes& Nonce) {
        return [=] { CbcHmacOpen(S, Key, Nonce, Aad); };
    };
    auto Seal = [](const TBytes& Key, const TBytes& Nonce) {
        return [=] { CbcHmacSeal(Plain, Key, Nonce, Aad); };
    };
    // Blocks whose last byte is not a padding length, behind a valid tag.
    TBytes ZeroPad(16, 5);
    ZeroPad[15] = 0;
    TBytes BigPad(16, 5);
    // One above the largest valid padding length, as 0 in ZeroPad is one below the smallest.
    BigPad[15] = 17;
    // The shortest valid value is one block plus the tag, 16 + 32 = 48 bytes, so 47 is refused.
    // The tag is checked before nonce length, block length and padding. A value cut to 40 bytes of
    // ciphertext under its old tag therefore reports a mismatch, while the same length with a
    // forged valid tag reports the block length.
    ExpectFailures({
        {"seal: 63-byte key before a bad nonce",
         Seal(Pattern(63, 1), N12),
         {},
         "CBC-HMAC key must be 64 bytes"},
        {"seal: 65-byte key", Seal(Pattern(65, 1), N16), {}, "CBC-HMAC key must be 64 bytes"},
        {"seal: 12-byte nonce", Seal(K64, N12), {}, "CBC IV must be 16 bytes"},
        {"seal: MAC fails", Seal(K64, N16), TFault{TCall::CreateHash, KNoMemory},
         "BCryptCreateHash failed (-1073741801)"},
        {"open: 63-byte key before a short value",
         Open(Pattern(47, 1), Pattern(63, 1), N16),
         {},
         "CBC-HMAC key must be 64 bytes"},
        {"open: 65-byte key",
         Open(Sealed, Pattern(65, 1), N16),
         {},
         "CBC-HMAC key must be 64 bytes"},
        {"open: 47 bytes", Open(Pattern(47, 1), K64, N16), {}, "Ciphertext too short"},
        {"open: MAC fails", Open(Sealed, K64, N16), TFault{TCall::HashData, KUnsuccessful},
         "BCryptHashData failed (-1073741823)"},
        {"open: altered tag",
         Open(FlipBit(Sealed, Sealed.size() - 1), K64, N16),
         {},
         "Authentication tag mismatch",
         true},
        {"open: key halves swapped",
         Open(Sealed, Swapped, N16),
         {},
         "Authentication tag mismatch",
         true},
        {"open: ciphertext not whole blocks, tag checked first",
         Open(Concat(Slice(Sealed, 0, 40), Slice(Sealed, Sealed.size() - 32, Sealed.size())), K64,
              N16),
         {},
         "Authentication tag mismatch",
         true},
        {"open: valid tag over a 12-byte nonce",
         Open(ForgeCbcHmac(Pattern(32, 1), K64, N12), K64, N12),
         {},
         "CBC IV must be 16 bytes"},
        {"open: valid tag over 40 bytes",
         Open(ForgeCbcHmac(Pattern(40, 1), K64, N16), K64, N16),
         {},
         "CBC data must be a non-empty multiple of 16 bytes"},
        {"open: decryption fails", Open(Sealed, K64, N16), TFault{TCall::Decrypt, KNoMemory},
         "CBC operation failed (-1073741801)"},
        {"open: padding byte 0",
         Open(ForgeCbcHmac(AesCbc(true, EncKey, N16, ZeroPad), K64, N16), K64, N16),
         {},
         "Bad CBC padding"},
        {"open: padding byte 17",
         Open(ForgeCbcHmac(AesCbc(true, EncKey, N16, BigPad), K64, N16), K64, N16),
         {},
         "Bad CBC padding"},
    });
}

// ---- CBC-HMAC layout and padding -----------------------------------------------------------

TEST(CbcHmac, SealedLengthsAndRoundTrip) {
    // Padding adds 1 to 16 bytes and the tag 32. So 15 bytes become 16 + 32 = 48, while 16 bytes
    // need a further full block and become 32 + 32 = 64.
    for (const auto& [N, Length] : std::vector<std::pair<size_t, size_t>>{
             {0, 48}, {1, 48}, {15, 48}, {16, 64}, {17, 64}, {31, 64}, {32, 80}}) {
        const TBytes P = Pattern(N, 3);
        const TBytes Sealed = CbcHmacSeal(P, K64, N16, Aad);
        EXPECT_EQ(Sealed.size(), Length) << N;
        EXPECT_EQ(CbcHmacOpen(Sealed, K64, N16, Aad), P) << N;
    }
}

// The layout itself: AES-CBC of the padded text under the first half, then the full
// HMAC under the second half over Aad || Nonce || ciphertext.
TEST(CbcHmac, LayoutOfTheSealedValue) {
    const TBytes Sealed = CbcHmacSeal({}, K64, N16, Aad);
    const TBytes Cipher = Slice(Sealed, 0, 16);
    // Decrypting with AesCbc leaves the padding in place. An empty text is padded to one block of
    // sixteen bytes with value 16, which is what must appear here.
    EXPECT_EQ(AesCbc(false, Slice(K64, 0, 32), N16, Cipher), TBytes(16, 16));
    EXPECT_EQ(Slice(Sealed, 16, 48),
              HmacSha256(Slice(K64, 32, 64), Concat(Concat(Aad, N16), Cipher)));
    EXPECT_TRUE(CbcHmacOpen(Sealed, K64, N16, Aad).empty());
}

TEST(Pkcs7, PadAndUnpad) {
    for (const size_t N : {0u, 1u, 5u, 15u, 16u, 17u, 47u}) {
        const TBytes Data = Pattern(N, 1);
        const TBytes Padded = Pkcs7Pad(Data);
        // The padding length is never 0: N = 5 gives 11, N = 15 gives 1, and N = 16 gives a full
        // 16. That extra block is what lets Pkcs7Unpad trust the last byte as a length even for
        // whole-block data.
        const size_t Pad = 16 - N % 16;
        ASSERT_EQ(Padded.size(), N + Pad) << N;
        EXPECT_EQ(Slice(Padded, 0, N), Data);
        EXPECT_EQ(Slice(Padded, N, Padded.size()), TBytes(Pad, static_cast<uint8_t>(Pad)));
        EXPECT_EQ(Pkcs7Unpad(Padded), Data) << N;
    }
    // Only the last byte counts.
    TBytes Loose = Pattern(32, 9);
    Loose[31] = 16;
    // A last byte of 16 removes 32 - 16 = 16 bytes; a last byte of 1, set next, removes just
    // itself and leaves 31.
    EXPECT_EQ(Pkcs7Unpad(Loose), Slice(Loose, 0, 16));
    Loose[31] = 1;
    EXPECT_EQ(Pkcs7Unpad(Loose), Slice(Loose, 0, 31));
}

TEST(ConstantTimeEqual, Cases) {
    const TBytes A = Pattern(32, 1);
    struct TCase {
        TBytes X, Y;
        bool Equal;
    };
    // Checks results, not timing. Changes in the first and last byte catch a loop that misses
    // either end. An empty array against a single zero byte has no differing byte to find, so the
    // lengths must be compared as well.
    const std::vector<TCase> Cases = {
        {{}, {}, true},
        {A, A, true},
        {A, FlipBit(A, 0), false},
        {A, FlipBit(A, 31), false},
        {A, Slice(A, 0, 31), false},
        {{}, {0}, false},
    };
    for (size_t I = 0; I < Cases.size(); ++I)
        EXPECT_EQ(ConstantTimeEqual(Cases[I].X, Cases[I].Y), Cases[I].Equal) << I;
}

// ---- AEAD edges --------------------------------------------------------------------------

TEST(Aead, EmptyPlaintextAndAbsentAad) {
    for (const char* Alg : {"AES", "CHACHA20_POLY1305"}) {
        SCOPED_TRACE(Alg);
        if (!Offered(Alg)) {
            ExpectRefused([&] { AeadSeal(Alg, {}, K32, N12, Aad); });
            continue;
        }
        const TBytes Sealed = AeadSeal(Alg, {}, K32, N12, Aad);
        // Without plaintext the sealed value is the tag alone, so flipping byte 0 below alters the
        // tag.
        ASSERT_EQ(Sealed.size(), 16u);
        EXPECT_TRUE(AeadOpen(Alg, Sealed, K32, N12, Aad).empty());
        // The tag alone is still checked.
        EXPECT_THROW(AeadOpen(Alg, FlipBit(Sealed, 0), K32, N12, Aad), EOruAuth);
        // Empty associated data that still owns storage is the same as none at all.
        TBytes Reserved;
        // Gives the array a real data pointer with a size of 0, whereas a default array may have a
        // null one. The size has to decide whether associated data is present.
        Reserved.reserve(32);
        EXPECT_EQ(AeadSeal(Alg, Plain, K32, N12, Reserved), AeadSeal(Alg, Plain, K32, N12, {}));
    }
    // AES-128-GCM with a 16-byte key; a different key gives different bytes.
    const TBytes Sealed = AeadSeal("AES", Plain, K16, N12, Aad);
    EXPECT_EQ(AeadOpen("AES", Sealed, K16, N12, Aad), Plain);
    // Plaintext, nonce and associated data are the same in both calls, so the difference comes
    // from the key.
    EXPECT_NE(Sealed, AeadSeal("AES", Plain, K32, N12, Aad));
}

} // namespace
