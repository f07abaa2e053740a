/*
 * Checks the compressing and decompressing streams against zlib itself. The helpers push data
 * through them in pieces of a chosen size, over memory streams, and the tests compare the results
 * with the input and with zlib's one-shot output. Compressed output is complete only after Finish,
 * and unpacking reads until it gets 0. Further tests cover the flow of output, damaged and cut
 * input, errors of the stream underneath, and calls in the wrong direction.
 */
#include "platform/plat_zlib.h"
#include "tests/support/fail_stream.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <random>

namespace {

using plat::EZlibError;
using plat::TMemoryStream;
using plat::TZCompressionStream;
using plat::TZDecompressionStream;
using qvel_test::TFailStream;
using TBytes = std::vector<uint8_t>;

// The standard fixes the generator's sequence for a given seed, so each run gets the same bytes.
// Such data hardly shrinks, which keeps the output about as long as the input.
TBytes RandomData(size_t N, uint32_t Seed) {
    std::mt19937 Rng(Seed);
    TBytes B(N);
    for (auto& X : B) {
        X = static_cast<uint8_t>(Rng());
    }
    return B;
}

// Text-like data that deflate shrinks a lot.
TBytes TextData(size_t N) {
    static const char Words[] = "the quick brown fox jumps over the lazy dog 0123456789 ";
    TBytes B(N);
    for (size_t I = 0; I < N; ++I) {
        // The - 1 leaves out the closing NUL, so 55 characters are in use. I / 13 shifts the walk
        // by one every 13 bytes, and the whole repeats after 55 * 13 = 715 bytes, well within
        // deflate's window.
        B[I] = static_cast<uint8_t>(Words[(I * 7 + I / 13) % (sizeof Words - 1)]);
    }
    return B;
}

// Piece must be above zero, or the loop would not advance. Empty data skips the loop, and Finish
// alone then produces a valid empty zlib stream.
TBytes Compress(const TBytes& Data, size_t Piece) {
    TMemoryStream Out;
    TZCompressionStream Z(Out);
    for (size_t At = 0; At < Data.size(); At += Piece) {
        // The last piece may be shorter: 65536 bytes in pieces of 4099 end with one of 4051.
        const size_t N = std::min(Piece, Data.size() - At);
        Z.WriteBuffer(Data.data() + At, static_cast<int32_t>(N));
    }
    Z.Finish();
    return Out.Bytes();
}

// Piece must be above zero, since a result of 0 is taken as the end. Errors from Read pass through
// to the caller, which the damage test relies on.
TBytes Inflate(const TBytes& Packed, size_t Piece) {
    TMemoryStream In(Packed);
    TZDecompressionStream Z(In);
    TBytes Out;
    TBytes Buf(Piece);
    for (;;) {
        const int32_t N = Z.Read(Buf.data(), static_cast<int32_t>(Buf.size()));
        if (N == 0) {
            break;
        }
        Out.insert(Out.end(), Buf.begin(), Buf.begin() + N);
    }
    return Out;
}

// zlib's own one-shot compress2 uses window bits 15 and memory level 8: equal
// bytes show that the stream uses the same settings at level 6.
TBytes Compress2(const TBytes& Data) {
    // Len goes in as the room available, the worst case for this size, and comes back as the
    // length used; hence the resize afterwards.
    uLongf Len = compressBound(static_cast<uLong>(Data.size()));
    TBytes Out(Len);
    EXPECT_EQ(compress2(Out.data(), &Len, Data.data(), static_cast<uLong>(Data.size()), 6), Z_OK);
    Out.resize(Len);
    return Out;
}

TEST(PlatZlib, RoundTripMatchesZlibAtLevelSix) {
    struct {
        const char* Name;
        TBytes Data;
    } const Cases[] = {
        {"empty", {}},
        {"one byte", {0x42}},
        {"text 65536", TextData(65536)},
        {"text 3 MiB", TextData(3 << 20)},
        {"random 65537", RandomData(65537, 1)},
        {"random 300000", RandomData(300000, 2)},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        const TBytes Whole = Compress(C.Data, std::max<size_t>(C.Data.size(), 1));
        EXPECT_EQ(Whole, Compress2(C.Data));
        for (const size_t Piece : {size_t{1}, size_t{4099}}) {
            // Single bytes are left to the cases up to 65537 bytes; the 3 MiB text would need over
            // three million writes.
            if (Piece == 1 && C.Data.size() > 70000) {
                continue;
            }
            // How the input is cut must not show in the output, so the pieces give the same bytes
            // as one write.
            EXPECT_EQ(Compress(C.Data, Piece), Whole) << "pieces of " << Piece;
        }
        for (const size_t Piece : {size_t{1}, size_t{777}, size_t{1} << 20}) {
            EXPECT_EQ(Inflate(Whole, Piece), C.Data) << "reads of " << Piece;
        }
    }
}

// Counts what reaches the destination, to show the compressor passes on its
// output as it goes and never holds more than one buffer.
class TRecordingStream : public TMemoryStream {
public:
    // Notes the size of each write, then stores the bytes as the base class does, so the content
    // can still be checked.
    int32_t Write(const void* Buffer, int32_t Count) override {
        ++Writes;
        Largest = std::max(Largest, Count);
        return TMemoryStream::Write(Buffer, Count);
    }
    int Writes = 0;
    int32_t Largest = 0;
};

TEST(PlatZlib, OutputFlowsBeforeFinishAndEndsWithTheAdlerTrailer) {
    const TBytes Data = RandomData(4 << 20, 3);
    TRecordingStream Out;
    TZCompressionStream Z(Out);
    Z.WriteBuffer(Data.data(), static_cast<int32_t>(Data.size()));
    // Random data does not shrink, so nearly 4 MiB should have left by now; half of that leaves
    // ample room for what deflate still holds.
    EXPECT_GT(Out.Bytes().size(), Data.size() / 2) << "output was held back until Finish";
    EXPECT_LE(Out.Largest, 65536);
    Z.Finish();
    Z.Finish();
    EXPECT_LE(Out.Largest, 65536);

    const TBytes& P = Out.Bytes();
    // Two header bytes and four trailer bytes make 6, so a longer result also holds deflate data
    // and the indexing below stays in range.
    ASSERT_GT(P.size(), 6u);
    EXPECT_EQ(P[0], 0x78);
    EXPECT_EQ(P[1], 0x9C);
    // The inner call with a null buffer returns Adler-32's starting value. The trailer stores the
    // sum with its highest byte first.
    const uLong Adler =
        adler32(adler32(0, nullptr, 0), Data.data(), static_cast<uInt>(Data.size()));
    const TBytes Trailer(P.end() - 4, P.end());
    EXPECT_EQ(Trailer, (TBytes{static_cast<uint8_t>(Adler >> 24), static_cast<uint8_t>(Adler >> 16),
                               static_cast<uint8_t>(Adler >> 8), static_cast<uint8_t>(Adler)}));
    EXPECT_THROW(Z.WriteBuffer(Data.data(), 1), EZlibError) << "write after Finish";
}

TEST(PlatZlib, DamagedInputRaises) {
    const TBytes Good = Compress(TextData(100000), 100000);
    // Each case flips bits in one byte of a good stream. 0x9C becomes 0x9D, so the header is no
    // longer a multiple of 31; 0x78 becomes 0x7F, which names method 15 instead of 8 and breaks
    // that check too. The trailer case shows up only after all the data has been unpacked.
    struct {
        const char* Name;
        size_t At;
        uint8_t Xor;
    } const Cases[] = {
        {"header check", 1, 0x01},
        {"compression method", 0, 0x07},
        {"deflate data", 40, 0xFF},
        {"Adler-32 trailer", Good.size() - 1, 0x01},
    };
    for (const auto& C : Cases) {
        SCOPED_TRACE(C.Name);
        TBytes Bad = Good;
        Bad[C.At] ^= C.Xor;
        EXPECT_THROW(Inflate(Bad, 65536), EZlibError);
    }
}

TEST(PlatZlib, CutInputGivesAShortReadAndTheEndGivesZero) {
    const TBytes Data = TextData(100000);
    const TBytes Good = Compress(Data, Data.size());
    {
        TMemoryStream In(
            TBytes(Good.begin(), Good.begin() + static_cast<std::ptrdiff_t>(Good.size() / 2)));
        TZDecompressionStream Z(In);
        TBytes Out(Data.size());
        // Input that stops early counts as an end, not as damage: Read gives what could be
        // unpacked and then 0, so the exact read raises EReadError rather than EZlibError.
        EXPECT_THROW(Z.ReadBuffer(Out.data(), static_cast<int32_t>(Out.size())), plat::EReadError);
        EXPECT_EQ(Z.Read(Out.data(), 1), 0);
    }
    {
        // Bytes after the end of the zlib stream are never handed out.
        TBytes Padded = Good;
        Padded.insert(Padded.end(), 50, 0xAB);
        TMemoryStream In(Padded);
        TZDecompressionStream Z(In);
        // Ten bytes more than the data, so padding handed out by mistake would raise the count.
        TBytes Out(Data.size() + 10);
        EXPECT_EQ(Z.Read(Out.data(), static_cast<int32_t>(Out.size())),
                  static_cast<int32_t>(Data.size()));
        EXPECT_EQ(Z.Read(Out.data(), 10), 0);
        EXPECT_EQ(Z.Position(), static_cast<int64_t>(Data.size()));
    }
}

TEST(PlatZlib, DestinationErrorsPassThrough) {
    const TBytes Data = RandomData(200000, 4);
    {
        // Random data stays near 200000 bytes, so the limit of 1000 is hit during the write,
        // before Finish. The error must arrive as the destination's own type, not as EZlibError.
        TFailStream Disk(1000);
        TZCompressionStream Z(Disk);
        EXPECT_THROW(Z.WriteBuffer(Data.data(), static_cast<int32_t>(Data.size())),
                     plat::EFileError);
    }
    {
        // The tail written by Finish fails too.
        TFailStream Disk(10, TFailStream::TFailure::Short);
        TZCompressionStream Z(Disk);
        // So little input stays buffered and this call succeeds; the limit of 10 bytes is first
        // exceeded when Finish writes the rest.
        Z.WriteBuffer(Data.data(), 100);
        EXPECT_THROW(Z.Finish(), plat::EWriteError);
    }
}

TEST(PlatZlib, WrongDirectionIsRefused) {
    TMemoryStream M;
    TZCompressionStream C(M);
    TZDecompressionStream D(M);
    uint8_t B = 0;
    EXPECT_THROW(C.Read(&B, 1), EZlibError);
    EXPECT_THROW(D.Write(&B, 1), EZlibError);
    EXPECT_THROW(C.Seek(0, plat::TSeekOrigin::soBeginning), EZlibError);
}

} // namespace
