#include "core/vel_core.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using vel::EVelError;
using vel::TBytes;
using vel::THeader;

THeader SampleHeader() {
    THeader H;
    H.Mode = vel::lmPassphrases;
    H.CipherIdx = 1;
    H.Iterations = 600000;
    H.Chunk = 65536;
    H.Flags = vel::FlagCompressed;
    for (uint8_t I = 0; I < 16; ++I) {
        H.Salt1.push_back(static_cast<uint8_t>(0x10 + I));
        H.Salt2.push_back(static_cast<uint8_t>(0x80 + I));
    }
    H.Prefix = {0xA1, 0xB2, 0xC3, 0xD4};
    return H;
}

bool SameHeader(const THeader& A, const THeader& B) {
    return A.Mode == B.Mode && A.CipherIdx == B.CipherIdx && A.Iterations == B.Iterations &&
           A.Chunk == B.Chunk && A.Flags == B.Flags && A.Salt1 == B.Salt1 && A.Salt2 == B.Salt2 &&
           A.Prefix == B.Prefix;
}

std::string ErrorOf(const std::function<void()>& F) {
    try {
        F();
    } catch (const EVelError& E) {
        return E.what();
    }
    return "(no error)";
}

void PutU32(TBytes& B, size_t At, uint32_t V) {
    for (size_t I = 0; I < 4; ++I) {
        B[At + I] = static_cast<uint8_t>(V >> (8 * I));
    }
}

TEST(VelCipher, NamesAndIndexes) {
    EXPECT_EQ(vel::CipherIndex("aes-256-gcm"), 0);
    EXPECT_EQ(vel::CipherIndex("AES-256-GCM"), 0);
    EXPECT_EQ(vel::CipherIndex("ChaCha20-Poly1305"), 1);
    EXPECT_EQ(vel::CipherName(0), "aes-256-gcm");
    EXPECT_EQ(vel::CipherName(1), "chacha20-poly1305");

    // The CBC suite can never be named by a header; no trimming, no loose match.
    for (const std::string Name :
         {"aes-256-cbc-hmac", "", " aes-256-gcm", "aes256gcm", "chacha20-poly1305 "}) {
        EXPECT_EQ(ErrorOf([&] { vel::CipherIndex(Name); }), "Unknown cipher: " + Name);
    }
    for (const uint8_t Index : {2, 255}) {
        EXPECT_EQ(ErrorOf([&] { vel::CipherName(Index); }),
                  "This file uses a cipher this version does not know");
    }
}

TEST(VelHeader, EncodesTheFixedLayout) {
    const TBytes Expected = {'Q',  'V',  'E',  'L',  2,    0,    1, // magic, version, mode, cipher
                             0xC0, 0x27, 0x09, 0x00,                // 600000
                             0x00, 0x00, 0x01, 0x00,                // 65536
                             0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17,
                             0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x1E, 0x1F, // salt 1
                             0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87,
                             0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x8D, 0x8E, 0x8F, // salt 2
                             0xA1, 0xB2, 0xC3, 0xD4,                         // prefix
                             0x01};                                          // flags
    EXPECT_EQ(vel::EncodeHeader(SampleHeader()), Expected);
}

TEST(VelHeader, RoundTripsEveryValidRecord) {
    std::vector<THeader> Records;
    for (const uint8_t Mode : {0, 1}) {
        for (const uint8_t Cipher : {0, 1}) {
            for (const uint8_t Flags : {0, 1, 2, 3}) {
                for (const auto& [Iter, Chunk] : {std::pair<uint32_t, uint32_t>{100000, 1024},
                                                  {10000000, 1048576},
                                                  {600000, 65536},
                                                  {0x00987654, 0x000F0E0D}}) {
                    THeader H = SampleHeader();
                    H.Mode = Mode;
                    H.CipherIdx = Cipher;
                    H.Flags = Flags;
                    H.Iterations = Iter;
                    H.Chunk = Chunk;
                    Records.push_back(H);
                }
            }
        }
    }
    for (const THeader& H : Records) {
        const TBytes Bytes = vel::EncodeHeader(H);
        ASSERT_EQ(Bytes.size(), vel::HeaderLenV2);
        EXPECT_EQ(vel::EncodeHeader(H), Bytes) << "encoding must be stable";
        EXPECT_TRUE(SameHeader(vel::DecodeHeader(Bytes), H));
    }
}

TEST(VelHeader, VersionOneHasNoFlagsByte) {
    TBytes V1 = vel::EncodeHeader(SampleHeader());
    V1.pop_back();
    V1[4] = 1;
    const THeader H = vel::DecodeHeader(V1);
    THeader Expect = SampleHeader();
    Expect.Flags = 0;
    EXPECT_TRUE(SameHeader(H, Expect));
}

TEST(VelHeader, EncodeRefusesShortSaltsAndPrefix) {
    for (int Field = 0; Field < 3; ++Field) {
        THeader H = SampleHeader();
        (Field == 0 ? H.Salt1 : Field == 1 ? H.Salt2 : H.Prefix).pop_back();
        EXPECT_EQ(ErrorOf([&] { vel::EncodeHeader(H); }),
                  "Internal error: header salt or prefix too short");
    }
}

// Each row damages a good version-2 header; where a row has two faults, the
// message shows which check runs first.
TEST(VelHeader, DecodeRefusesInTheOrderOfItsChecks) {
    const TBytes Good = vel::EncodeHeader(SampleHeader());
    const std::string NotQvel = "This is not a qvel file";
    const std::string Newer = "This file was made by a newer version of qvel";
    const std::string Length = "Damaged header (length)";
    const std::string Feature = "This file uses a feature this version does not know";
    const std::string Mode = "Damaged header (mode)";
    const std::string Cipher = "This file uses a cipher this version does not know";
    const std::string Iter = "Damaged header (iterations)";
    const std::string Chunk = "Damaged header (chunk size)";
    struct TCase {
        const char* Name;
        std::function<void(TBytes&)> Damage;
        std::string Message;
    };
    const TCase Cases[] = {
        {"empty", [](TBytes& B) { B.clear(); }, NotQvel},
        {"50 bytes", [](TBytes& B) { B.resize(50); }, NotQvel},
        {"40 bytes of version 3",
         [](TBytes& B) {
             B.resize(40);
             B[4] = 3;
         },
         NotQvel},
        {"wrong magic", [](TBytes& B) { B[3] = 'M'; }, NotQvel},
        {"lower-case magic", [](TBytes& B) { B[0] = 'q'; }, NotQvel},
        {"version 4, 51 bytes",
         [](TBytes& B) {
             B[4] = 4;
             B.resize(51);
         },
         Newer},
        {"version 4, 52 bytes", [](TBytes& B) { B[4] = 4; }, Newer},
        {"version 3, 51 bytes",
         [](TBytes& B) {
             B[4] = 3;
             B.resize(51);
         },
         Length},
        {"version 3, 52 bytes, mode 0", [](TBytes& B) { B[4] = 3; }, "Damaged header (mode)"},
        {"version 255, 100 bytes, bad mode",
         [](TBytes& B) {
             B[4] = 255;
             B[5] = 9;
             B.resize(100);
         },
         Newer},
        {"version 0", [](TBytes& B) { B[4] = 0; }, "Damaged header (version)"},
        {"version 0, 51 bytes",
         [](TBytes& B) {
             B[4] = 0;
             B.resize(51);
         },
         "Damaged header (version)"},
        {"version 2, 51 bytes", [](TBytes& B) { B.resize(51); }, Length},
        {"version 2, 53 bytes", [](TBytes& B) { B.push_back(0); }, Length},
        {"version 1, 52 bytes", [](TBytes& B) { B[4] = 1; }, Length},
        {"version 1, 51 bytes, bad mode",
         [](TBytes& B) {
             B[4] = 1;
             B.resize(51);
             B[5] = 2;
         },
         Mode},
        {"flags 4", [](TBytes& B) { B[51] = 4; }, Feature},
        {"flags 7", [](TBytes& B) { B[51] = 7; }, Feature},
        {"flags 0x80", [](TBytes& B) { B[51] = 0x80; }, Feature},
        {"flags 4 and bad mode",
         [](TBytes& B) {
             B[51] = 4;
             B[5] = 2;
         },
         Feature},
        {"mode 2", [](TBytes& B) { B[5] = 2; }, Mode},
        {"mode 2 and bad iterations",
         [](TBytes& B) {
             B[5] = 2;
             PutU32(B, 7, 0);
         },
         Mode},
        {"mode 2 and bad cipher",
         [](TBytes& B) {
             B[5] = 2;
             B[6] = 7;
         },
         Mode},
        {"cipher 2", [](TBytes& B) { B[6] = 2; }, Cipher},
        {"cipher 2 and bad chunk",
         [](TBytes& B) {
             B[6] = 2;
             PutU32(B, 11, 0);
         },
         Cipher},
        {"cipher 2 and bad iterations",
         [](TBytes& B) {
             B[6] = 2;
             PutU32(B, 7, 5);
         },
         Cipher},
        {"iterations 0", [](TBytes& B) { PutU32(B, 7, 0); }, Iter},
        {"iterations 99999", [](TBytes& B) { PutU32(B, 7, 99999); }, Iter},
        {"iterations 10000001", [](TBytes& B) { PutU32(B, 7, 10000001); }, Iter},
        {"iterations 0xFFFFFFFF", [](TBytes& B) { PutU32(B, 7, 0xFFFFFFFF); }, Iter},
        {"iterations and chunk bad",
         [](TBytes& B) {
             PutU32(B, 7, 1);
             PutU32(B, 11, 1);
         },
         Iter},
        {"chunk 0", [](TBytes& B) { PutU32(B, 11, 0); }, Chunk},
        {"chunk 1023", [](TBytes& B) { PutU32(B, 11, 1023); }, Chunk},
        {"chunk 1048577", [](TBytes& B) { PutU32(B, 11, 1048577); }, Chunk},
    };
    for (const TCase& C : Cases) {
        TBytes B = Good;
        C.Damage(B);
        EXPECT_EQ(ErrorOf([&] { vel::DecodeHeader(B); }), C.Message) << C.Name;
    }
}

// A reader of the time before entry times knew only bit 0: what it makes of
// the headers written now, and of those written before.
TEST(VelHeader, AReaderWithoutEntryTimesRefusesThemAndNothingElse) {
    const auto OldCheck = [](const TBytes& B) {
        return ErrorOf([&] { vel::CheckHeaderFlags(B[51], vel::FlagCompressed); });
    };
    for (const uint8_t Flags : {0, 1, 2, 3}) {
        THeader H = SampleHeader();
        H.Flags = Flags;
        const TBytes B = vel::EncodeHeader(H);
        EXPECT_EQ(ErrorOf([&] { vel::DecodeHeader(B); }), "(no error)") << int(Flags);
        EXPECT_EQ(OldCheck(B), (Flags & vel::FlagEntryTimes)
                                   ? "This file uses a feature this version does not know"
                                   : "(no error)")
            << int(Flags);
    }
}

TEST(VelHeader, BoundsAreInclusive) {
    for (const auto& [Iter, Chunk] :
         {std::pair<uint32_t, uint32_t>{100000, 1024}, {10000000, 1048576}}) {
        TBytes B = vel::EncodeHeader(SampleHeader());
        PutU32(B, 7, Iter);
        PutU32(B, 11, Chunk);
        const THeader H = vel::DecodeHeader(B);
        EXPECT_EQ(H.Iterations, Iter);
        EXPECT_EQ(H.Chunk, Chunk);
    }
}

TEST(VelKeysRecord, BuildersFillOnlyTheirMode) {
    const vel::TVelKeys P = vel::KeysFromPassphrases("first one", "second one");
    EXPECT_EQ(P.Mode, vel::lmPassphrases);
    EXPECT_EQ(P.Pass1, "first one");
    EXPECT_EQ(P.Pass2, "second one");
    EXPECT_TRUE(P.KeyFile.empty());

    const TBytes Key(40, 0x5A);
    const vel::TVelKeys K = vel::KeysFromKeyFile(Key);
    EXPECT_EQ(K.Mode, vel::lmKeyFile);
    EXPECT_TRUE(K.Pass1.empty());
    EXPECT_TRUE(K.Pass2.empty());
    EXPECT_EQ(TBytes(K.KeyFile.begin(), K.KeyFile.end()), Key);
}

} // namespace
