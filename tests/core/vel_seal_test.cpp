#include "core/vel_core.h"
#include "crypto/oru_suites.h"
#include "tests/support/fail_stream.h"
#include "tests/support/provider_offers.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

using plat::TMemoryStream;
using qvel_test::TFailStream;
using vel::EVelError;
using vel::EVelWrongKey;
using vel::TBytes;
using vel::TSealReader;
using vel::TSealWriter;

constexpr const char* Gcm = "aes-256-gcm";
constexpr const char* Tampered = "Damaged or tampered data";
constexpr const char* WrongKey = "Wrong passphrases or keyfile (or the file was altered)";
constexpr const char* Damaged = "Damaged data";
constexpr const char* Ended = "The file ended unexpectedly (damaged or tampered with)";

TBytes Pattern(size_t N, uint8_t Seed = 0) {
    TBytes B(N);
    for (size_t I = 0; I < N; ++I) {
        B[I] = static_cast<uint8_t>(I * 131 + I / 256 + Seed);
    }
    return B;
}

TBytes TestKey(uint8_t Seed = 0x42) {
    return Pattern(32, Seed);
}

// The header of one locked file: its bytes and its nonce prefix.
struct TFile {
    explicit TFile(uint32_t AChunk, uint8_t Seed = 0) : Chunk(AChunk) {
        vel::THeader H;
        H.Iterations = 100000;
        H.Chunk = AChunk;
        H.Flags = vel::FlagCompressed;
        H.Salt1 = Pattern(16, Seed);
        H.Salt2 = Pattern(16, static_cast<uint8_t>(Seed + 1));
        H.Prefix = {0xA1, 0xB2, 0xC3, static_cast<uint8_t>(0xD4 + Seed)};
        Header = vel::EncodeHeader(H);
        Prefix = H.Prefix;
    }
    uint32_t Chunk;
    TBytes Header;
    TBytes Prefix;
};

// Seals Data with writes of the given sizes, cycling through them.
TBytes Seal(const TFile& F, const TBytes& Data, const std::vector<size_t>& Writes = {},
            const std::string& Cipher = Gcm, const TBytes& Key = TestKey()) {
    TMemoryStream Out;
    TSealWriter W(Out, Cipher, Key, F.Header, F.Prefix, static_cast<int32_t>(F.Chunk));
    size_t At = 0;
    for (size_t I = 0; At < Data.size(); ++I) {
        const size_t N =
            Writes.empty() ? Data.size() : std::min(Writes[I % Writes.size()], Data.size() - At);
        W.Write(Data.data() + At, static_cast<int32_t>(N));
        At += N;
    }
    W.Finish();
    return Out.Bytes();
}

struct TFrame {
    uint8_t Flag;
    uint32_t Len;
    TBytes Sealed;
};

std::vector<TFrame> Frames(const TBytes& Stream) {
    std::vector<TFrame> Out;
    for (size_t At = 0; At < Stream.size();) {
        EXPECT_GE(Stream.size() - At, 5u);
        TFrame F;
        F.Flag = Stream[At];
        F.Len = uint32_t{Stream[At + 1]} | uint32_t{Stream[At + 2]} << 8 |
                uint32_t{Stream[At + 3]} << 16 | uint32_t{Stream[At + 4]} << 24;
        F.Sealed.assign(Stream.begin() + static_cast<std::ptrdiff_t>(At + 5),
                        Stream.begin() + static_cast<std::ptrdiff_t>(At + 5 + F.Len));
        At += 5 + F.Len;
        Out.push_back(std::move(F));
    }
    return Out;
}

TBytes Join(const std::vector<TFrame>& Frames) {
    TBytes Out;
    for (const TFrame& F : Frames) {
        Out.push_back(F.Flag);
        for (int I = 0; I < 4; ++I) {
            Out.push_back(static_cast<uint8_t>(F.Len >> (8 * I)));
        }
        Out.insert(Out.end(), F.Sealed.begin(), F.Sealed.end());
    }
    return Out;
}

TBytes Unseal(const TFile& F, const TBytes& Stream, size_t Count, const std::string& Cipher = Gcm,
              const TBytes& Key = TestKey()) {
    TMemoryStream In(Stream);
    TSealReader R(In, Cipher, Key, F.Header, F.Prefix, F.Chunk);
    TBytes Out(Count);
    R.Read(Out.data(), static_cast<int32_t>(Count));
    return Out;
}

// What reading Count bytes of Stream ends in: "ok", or the class and message.
std::string Outcome(const TFile& F, const TBytes& Stream, size_t Count,
                    const TBytes& Key = TestKey(), const TBytes* Header = nullptr) {
    try {
        TMemoryStream In(Stream);
        TSealReader R(In, Gcm, Key, Header ? *Header : F.Header, F.Prefix, F.Chunk);
        TBytes Out(Count);
        R.Read(Out.data(), static_cast<int32_t>(Count));
        return "ok";
    } catch (const EVelWrongKey& E) {
        return std::string("wrong key: ") + E.what();
    } catch (const EVelError& E) {
        return std::string("vel: ") + E.what();
    } catch (const plat::EReadError& E) {
        return std::string("read: ") + E.what();
    } catch (const oru::EOruCrypto& E) {
        return std::string("crypto: ") + E.what();
    }
}

TBytes Cat(TBytes A, const TBytes& B) {
    A.insert(A.end(), B.begin(), B.end());
    return A;
}

TBytes U64Le(uint64_t V) {
    TBytes B;
    for (int I = 0; I < 8; ++I) {
        B.push_back(static_cast<uint8_t>(V >> (8 * I)));
    }
    return B;
}

TEST(VelSeal, NonceAndAssociatedDataLayout) {
    EXPECT_EQ(vel::ChunkNonce({1, 2, 3, 4}, 0), (TBytes{1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(vel::ChunkNonce({1, 2, 3, 4}, 0x0102030405060708ull),
              (TBytes{1, 2, 3, 4, 8, 7, 6, 5, 4, 3, 2, 1}));
    const TBytes H = Pattern(52);
    EXPECT_EQ(vel::ChunkAad(H, true, 0), Cat(Cat(H, TBytes(8, 0)), {1}));
    EXPECT_EQ(vel::ChunkAad(H, false, 0x1FF), Cat(Cat(H, {0xFF, 1, 0, 0, 0, 0, 0, 0}), {0}));
    EXPECT_EQ(vel::ChunkAad(Pattern(51), false, 1).size(), 60u);
}

// The frames of a stream, opened with nonces and associated data built here by
// hand rather than by the code under test.
TEST(VelSeal, FramesAreLaidOutByteForByte) {
    const TFile F(65536);
    struct {
        size_t Size;
        std::vector<std::pair<uint8_t, uint32_t>> Frames; // flag, L
    } const Cases[] = {
        {0, {{1, 16}}},
        {1, {{1, 17}}},
        {65536, {{1, 65552}}},
        {65537, {{0, 65552}, {1, 17}}},
        {3 * 65536, {{0, 65552}, {0, 65552}, {1, 65552}}},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Size);
        const TBytes Data = Pattern(C.Size);
        const TBytes Stream = Seal(F, Data);
        const auto Got = Frames(Stream);
        ASSERT_EQ(Got.size(), C.Frames.size());
        EXPECT_EQ(Stream.size(), C.Size + 21 * C.Frames.size());
        TBytes Plain;
        for (size_t I = 0; I < Got.size(); ++I) {
            EXPECT_EQ(Got[I].Flag, C.Frames[I].first);
            EXPECT_EQ(Got[I].Len, C.Frames[I].second);
            const TBytes Nonce = Cat(F.Prefix, U64Le(I));
            const TBytes Aad = Cat(Cat(F.Header, U64Le(I)), {Got[I].Flag});
            Plain = Cat(Plain, oru::SuiteOpen(Gcm, Got[I].Sealed, TestKey(), Nonce, Aad));
        }
        EXPECT_EQ(Plain, Data);
    }
    // The second chunk's nonce is the prefix followed by 01 00 00 00 00 00 00 00.
    const auto Two = Frames(Seal(F, Pattern(65537)));
    EXPECT_NO_THROW(oru::SuiteOpen(Gcm, Two[1].Sealed, TestKey(),
                                   {0xA1, 0xB2, 0xC3, 0xD4, 1, 0, 0, 0, 0, 0, 0, 0},
                                   Cat(Cat(F.Header, {1, 0, 0, 0, 0, 0, 0, 0}), {1})));
}

TEST(VelSeal, WriteSizesDoNotChangeTheFrames) {
    const TFile F(65536);
    const TBytes Data = Pattern(200000);
    const TBytes Whole = Seal(F, Data);
    EXPECT_EQ(Seal(F, Data, {1}), Whole);
    EXPECT_EQ(Seal(F, Data, {65536}), Whole);
    EXPECT_EQ(Seal(F, Data, {1, 65535, 2, 65537, 3, 100000}), Whole);
}

TEST(VelSeal, BothSuitesRoundTripAcrossChunks) {
    const TFile F(1024);
    for (const char* Cipher : {"aes-256-gcm", "chacha20-poly1305"}) {
        if (!qtest::Offered(Cipher)) {
            qtest::ExpectRefused([&] { Seal(F, Pattern(1, 9), {100}, Cipher); });
            continue;
        }
        for (const size_t Size :
             {size_t{0}, size_t{1}, size_t{1023}, size_t{1024}, size_t{1025}, size_t{10000}}) {
            SCOPED_TRACE(std::string(Cipher) + " " + std::to_string(Size));
            const TBytes Data = Pattern(Size, 9);
            const TBytes Stream = Seal(F, Data, {100}, Cipher);
            EXPECT_EQ(Unseal(F, Stream, Size, Cipher), Data);
        }
    }
}

// A stream of four frames (three full chunks of 1024 and a final one of 100)
// changed in each of the ways an attacker or an accident could.
TEST(VelSeal, ReaderRefusesChangedStreams) {
    const TFile F(1024);
    const size_t Size = 3 * 1024 + 100;
    const TBytes Data = Pattern(Size);
    const auto Good = Frames(Seal(F, Data));
    ASSERT_EQ(Good.size(), 4u);
    const TFile Other(1024, 7);
    const auto Foreign = Frames(Seal(Other, Pattern(Size, 3)));

    using TFrames = std::vector<TFrame>;
    struct TCase {
        const char* Name;
        std::function<TBytes()> Make;
        std::string Outcome;
    };
    const TCase Cases[] = {
        {"unchanged", [&] { return Join(Good); }, "ok"},
        {"frames 1 and 2 swapped",
         [&] {
             return Join({Good[0], Good[2], Good[1], Good[3]});
         },
         std::string("vel: ") + Tampered},
        {"frames 0 and 1 swapped",
         [&] {
             return Join({Good[1], Good[0], Good[2], Good[3]});
         },
         std::string("wrong key: ") + WrongKey},
        {"middle frame dropped",
         [&] {
             return Join({Good[0], Good[2], Good[3]});
         },
         std::string("vel: ") + Tampered},
        {"frame 1 duplicated",
         [&] {
             return Join({Good[0], Good[1], Good[1], Good[2], Good[3]});
         },
         std::string("vel: ") + Tampered},
        {"frame 1 from another file",
         [&] {
             return Join({Good[0], Foreign[1], Good[2], Good[3]});
         },
         std::string("vel: ") + Tampered},
        {"frame 0 from another file",
         [&] {
             return Join({Foreign[0], Good[1], Good[2], Good[3]});
         },
         std::string("wrong key: ") + WrongKey},
        {"cut after a non-final frame",
         [&] {
             return Join({Good[0], Good[1]});
         },
         "read: Stream read error"},
        {"final frame dropped",
         [&] {
             return Join({Good[0], Good[1], Good[2]});
         },
         "read: Stream read error"},
        {"cut inside the final frame",
         [&] {
             TBytes B = Join(Good);
             B.resize(B.size() - 10);
             return B;
         },
         "read: Stream read error"},
        {"cut inside a length field",
         [&] {
             TBytes B = Join({Good[0]});
             B.insert(B.end(), {0, 0x10});
             return B;
         },
         "read: Stream read error"},
        {"final flag cleared",
         [&] {
             TFrames Fr = Good;
             Fr[3].Flag = 0;
             return Join(Fr);
         },
         std::string("vel: ") + Tampered},
        {"earlier frame marked final",
         [&] {
             TFrames Fr = Good;
             Fr[1].Flag = 1;
             return Join(Fr);
         },
         std::string("vel: ") + Tampered},
        {"ciphertext bit flipped in frame 2",
         [&] {
             TFrames Fr = Good;
             Fr[2].Sealed[500] ^= 0x04;
             return Join(Fr);
         },
         std::string("vel: ") + Tampered},
        {"tag byte changed in frame 0",
         [&] {
             TFrames Fr = Good;
             Fr[0].Sealed.back() ^= 0x80;
             return Join(Fr);
         },
         std::string("wrong key: ") + WrongKey},
    };
    for (const TCase& C : Cases) {
        EXPECT_EQ(Outcome(F, C.Make(), Size), C.Outcome) << C.Name;
    }
}

TEST(VelSeal, AChangedHeaderOrKeyLooksLikeAWrongKey) {
    const TFile F(1024);
    const TBytes Stream = Seal(F, Pattern(3000));
    for (const size_t At : {size_t{0}, size_t{5}, size_t{20}, size_t{50}, size_t{51}}) {
        TBytes Header = F.Header;
        Header[At] ^= 0x01;
        EXPECT_EQ(Outcome(F, Stream, 3000, TestKey(), &Header),
                  std::string("wrong key: ") + WrongKey)
            << "header byte " << At;
    }
    EXPECT_EQ(Outcome(F, Stream, 3000, TestKey(0x43)), std::string("wrong key: ") + WrongKey);
}

// A key of 5 bytes makes any decryption fail with the cipher layer's own
// message, so "Damaged data" shows the frame was refused before decrypting;
// the boundary rows reach the cipher layer.
TEST(VelSeal, ImpossibleFrameFieldsAreRefusedBeforeDecryption) {
    const TFile F(1024);
    const TBytes BadKey(5, 1);
    const auto Frame = [](uint8_t Flag, uint32_t Len, size_t Body) {
        return Join({TFrame{Flag, Len, TBytes(Body, 0x33)}});
    };
    struct {
        const char* Name;
        TBytes Stream;
        std::string Outcome;
    } const Cases[] = {
        {"flag 2", Frame(2, 100, 100), std::string("vel: ") + Damaged},
        {"flag 255", Frame(255, 100, 100), std::string("vel: ") + Damaged},
        {"length 15", Frame(1, 15, 15), std::string("vel: ") + Damaged},
        {"length 0", Frame(1, 0, 0), std::string("vel: ") + Damaged},
        {"length chunk + 17, no body", Frame(0, 1024 + 17, 0), std::string("vel: ") + Damaged},
        {"length 0xFFFFFFFF, no body", Frame(0, 0xFFFFFFFF, 0), std::string("vel: ") + Damaged},
        {"length 16", Frame(1, 16, 16), "crypto: AEAD key must be 128 or 256 bits"},
        {"length chunk + 16", Frame(1, 1024 + 16, 1024 + 16),
         "crypto: AEAD key must be 128 or 256 bits"},
    };
    for (const auto& C : Cases) {
        EXPECT_EQ(Outcome(F, C.Stream, 1, BadKey), C.Outcome) << C.Name;
    }
}

TEST(VelSeal, EmptyStreamEndsAtOnce) {
    const TFile F(65536);
    const TBytes Stream = Seal(F, {});
    TMemoryStream In(Stream);
    TSealReader R(In, Gcm, TestKey(), F.Header, F.Prefix, F.Chunk);
    uint8_t B = 0;
    EXPECT_EQ(R.ReadSome(&B, 1), 0);
    EXPECT_EQ(R.ReadSome(&B, 1), 0);
    try {
        R.Read(&B, 1);
        FAIL() << "read past the end";
    } catch (const EVelError& E) {
        EXPECT_STREQ(E.what(), Ended);
    }
}

TEST(VelSeal, ReadSomeStaysInOneChunkAndStepsOverEmptyOnes) {
    // Hand-sealed: 10 bytes, an empty non-final chunk, then 5 final bytes.
    const TFile F(1024);
    const auto SealOne = [&](const TBytes& Plain, bool Final, uint64_t I) {
        return TFrame{static_cast<uint8_t>(Final ? 1 : 0), static_cast<uint32_t>(Plain.size() + 16),
                      oru::SuiteSeal(Gcm, Plain, TestKey(), vel::ChunkNonce(F.Prefix, I),
                                     vel::ChunkAad(F.Header, Final, I))};
    };
    const TBytes Stream = Join(
        {SealOne(Pattern(10), false, 0), SealOne({}, false, 1), SealOne(Pattern(5, 1), true, 2)});
    TMemoryStream In(Stream);
    TSealReader R(In, Gcm, TestKey(), F.Header, F.Prefix, F.Chunk);
    uint8_t Buf[100];
    EXPECT_EQ(R.ReadSome(Buf, 100), 10);
    EXPECT_EQ(R.ReadSome(Buf, 100), 5);
    EXPECT_EQ(TBytes(Buf, Buf + 5), Pattern(5, 1));
    EXPECT_EQ(R.ReadSome(Buf, 100), 0);

    // Over full chunks: one chunk per call.
    const TFile Big(65536);
    const TBytes Data = Pattern(150000);
    TMemoryStream In2(Seal(Big, Data));
    TSealReader R2(In2, Gcm, TestKey(), Big.Header, Big.Prefix, Big.Chunk);
    TBytes Out(100000);
    EXPECT_EQ(R2.ReadSome(Out.data(), 100000), 65536);
    EXPECT_EQ(R2.ReadSome(Out.data(), 100000), 65536);
    EXPECT_EQ(R2.ReadSome(Out.data(), 100000), 150000 - 2 * 65536);
    EXPECT_EQ(R2.ReadSome(Out.data(), 100000), 0);
}

TEST(VelSeal, ReaderNeverReadsPastTheFinalFrame) {
    const TFile F(1024);
    const TBytes Data = Pattern(2500);
    const TBytes Stream = Seal(F, Data);
    TMemoryStream In(Cat(Stream, {'Q', 'V', 'E', 'L', 'S', 'F', 'X', '1'}));
    TSealReader R(In, Gcm, TestKey(), F.Header, F.Prefix, F.Chunk);
    TBytes Out(2500);
    R.Read(Out.data(), 2500);
    EXPECT_EQ(Out, Data);
    uint8_t B;
    EXPECT_EQ(R.ReadSome(&B, 1), 0);
    EXPECT_EQ(In.Position(), static_cast<int64_t>(Stream.size()));
}

TEST(VelSeal, StreamsOverWriterAndReader) {
    const TFile F(65536);
    TMemoryStream Out;
    {
        TSealWriter W(Out, Gcm, TestKey(), F.Header, F.Prefix, 65536);
        vel::TSealOutStream S(W);
        const TBytes Data = Pattern(150000);
        S.WriteBuffer(Data.data(), 10);
        S.WriteBuffer(Data.data() + 10, 5);
        EXPECT_EQ(S.Position(), 15);
        EXPECT_EQ(S.Seek(1000, plat::TSeekOrigin::soBeginning), 15);
        EXPECT_EQ(S.Size(), 15);
        S.WriteBuffer(Data.data() + 15, 150000 - 15);
        uint8_t B;
        try {
            S.Read(&B, 1);
            FAIL();
        } catch (const EVelError& E) {
            EXPECT_STREQ(E.what(), "Internal error: write-only stream");
        }
        W.Finish();
    }
    TMemoryStream In(Out.Bytes());
    TSealReader R(In, Gcm, TestKey(), F.Header, F.Prefix, F.Chunk);
    vel::TSealInStream S(R);
    TBytes Got(100000);
    EXPECT_EQ(S.Read(Got.data(), 100000), 100000);
    EXPECT_EQ(Got, TBytes(Pattern(100000)));
    EXPECT_EQ(S.Read(Got.data(), 100000), 50000);
    EXPECT_EQ(S.Read(Got.data(), 100000), 0);
    EXPECT_EQ(S.Position(), 150000);
    try {
        S.Write(Got.data(), 1);
        FAIL();
    } catch (const EVelError& E) {
        EXPECT_STREQ(E.what(), "Internal error: read-only stream");
    }
}

TEST(VelSeal, UnfinishedStreamIsRefusedAndFinishedStreamTakesNoMore) {
    const TFile F(1024);
    const TBytes Data = Pattern(3000);
    TMemoryStream Out;
    {
        TSealWriter W(Out, Gcm, TestKey(), F.Header, F.Prefix, 1024);
        W.Write(Data.data(), 3000);
    }
    EXPECT_EQ(Outcome(F, Out.Bytes(), 3000), "read: Stream read error");

    TMemoryStream Out2;
    TSealWriter W(Out2, Gcm, TestKey(), F.Header, F.Prefix, 1024);
    W.Write(Data.data(), 3000);
    W.Finish();
    const size_t Len = Out2.Bytes().size();
    EXPECT_THROW(W.Write(Data.data(), 1), EVelError);
    EXPECT_THROW(W.Finish(), EVelError);
    EXPECT_EQ(Out2.Bytes().size(), Len) << "nothing may follow the final frame";
}

TEST(VelSeal, WriterRefusesSuitesAndArgumentsNoReaderCouldOpen) {
    const TFile F(1024);
    TMemoryStream Out;
    const auto ErrorOf = [&](const std::function<void()>& Make) -> std::string {
        try {
            Make();
        } catch (const EVelError& E) {
            return E.what();
        }
        return "(no error)";
    };
    EXPECT_EQ(ErrorOf([&] {
                  TSealWriter W(Out, "aes-256-cbc-hmac", TestKey(), F.Header, F.Prefix, 1024);
              }),
              "Unknown cipher: aes-256-cbc-hmac");
    EXPECT_EQ(ErrorOf([&] { TSealWriter W(Out, Gcm, TestKey(), F.Header, F.Prefix, 0); }),
              "Internal error: invalid chunk size");
    const TBytes Short = {1, 2, 3};
    EXPECT_EQ(ErrorOf([&] { TSealWriter W(Out, Gcm, TestKey(), F.Header, Short, 1024); }),
              "Internal error: nonce prefix too short");
    EXPECT_EQ(ErrorOf([&] {
                  TSealReader R(Out, "aes-256-cbc-hmac", TestKey(), F.Header, F.Prefix, 1024);
              }),
              "Unknown cipher: aes-256-cbc-hmac");
    EXPECT_TRUE(Out.Bytes().empty());
}

TEST(VelSeal, StreamErrorsPassThroughUnchanged) {
    const TFile F(1024);
    const TBytes Data = Pattern(5000);
    for (const auto How : {TFailStream::TFailure::Error, TFailStream::TFailure::Short}) {
        // Limits inside the flag, the length and the sealed bytes of frame 1.
        for (const int64_t Limit : {1045, 1047, 1200}) {
            TFailStream Disk(Limit, How);
            TSealWriter W(Disk, Gcm, TestKey(), F.Header, F.Prefix, 1024);
            if (How == TFailStream::TFailure::Error) {
                EXPECT_THROW(W.Write(Data.data(), 5000), plat::EFileError) << Limit;
            } else {
                EXPECT_THROW(W.Write(Data.data(), 5000), plat::EWriteError) << Limit;
            }
        }
    }
    const TBytes Stream = Seal(F, Data);
    TFailStream Src(Stream, 2000);
    TSealReader R(Src, Gcm, TestKey(), F.Header, F.Prefix, F.Chunk);
    TBytes Out(5000);
    EXPECT_THROW(R.Read(Out.data(), 5000), plat::EFileError);
}

} // namespace
