#include "core/vel_core.h"
#include "core/vel_deflate.h"
#include "core/vel_inflate.h"
#include "core/vel_workers.h"
#include "platform/plat_zlib.h"
#include "tests/support/fail_stream.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_dir.h"
#include "tests/support/worker_threads.h"

#include "platform/plat_path.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

using vel::TDeflateStream;
using TBytes = std::vector<uint8_t>;

constexpr size_t Block = vel::DeflateBlockSize;

// Text-like bytes: words from a small vocabulary, so they compress about as
// documents do.
TBytes Text(size_t N, uint32_t Seed) {
    static const char* const Words[] = {"lock ",  "chunk ", "stream ", "folder\n", "the ",
                                        "entry ", "zlib ",  "key ",    "file ",    "of "};
    TBytes Out;
    Out.reserve(N + 8);
    uint32_t X = Seed * 2654435761u + 7;
    while (Out.size() < N) {
        X = X * 1103515245u + 12345u;
        const char* W = Words[(X >> 16) % std::size(Words)];
        Out.insert(Out.end(), W, W + std::strlen(W));
    }
    Out.resize(N);
    return Out;
}

// Bytes no compressor can shrink.
TBytes Noise(size_t N, uint32_t Seed) {
    TBytes Out(N);
    uint64_t X = Seed * 0x9E3779B97F4A7C15ull + 1;
    for (auto& B : Out) {
        X ^= X << 13;
        X ^= X >> 7;
        X ^= X << 17;
        B = static_cast<uint8_t>(X >> 24);
    }
    return Out;
}

TBytes Join(std::initializer_list<TBytes> Parts) {
    TBytes Out;
    for (const TBytes& P : Parts) {
        Out.insert(Out.end(), P.begin(), P.end());
    }
    return Out;
}

// Data through a TDeflateStream of Workers threads, written Step bytes at a time.
TBytes Deflate(const TBytes& Data, int Workers, size_t Step = 65536) {
    plat::TMemoryStream Out;
    TDeflateStream Z(Out, Workers);
    for (size_t Pos = 0; Pos < Data.size(); Pos += Step) {
        const size_t N = std::min(Step, Data.size() - Pos);
        Z.WriteBuffer(Data.data() + Pos, static_cast<int32_t>(N));
    }
    EXPECT_EQ(Z.Position(), static_cast<int64_t>(Data.size()));
    Z.Finish();
    return Out.Bytes();
}

// One zlib stream at the payload's settings, made by zlib itself.
TBytes PlainZlib(const TBytes& Data) {
    z_stream Z{};
    EXPECT_EQ(deflateInit2(&Z, 6, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    TBytes Out(deflateBound(&Z, static_cast<uLong>(Data.size())));
    Z.next_in = const_cast<Bytef*>(Data.data());
    Z.avail_in = static_cast<uInt>(Data.size());
    Z.next_out = Out.data();
    Z.avail_out = static_cast<uInt>(Out.size());
    EXPECT_EQ(deflate(&Z, Z_FINISH), Z_STREAM_END);
    Out.resize(Z.total_out);
    deflateEnd(&Z);
    return Out;
}

// Inflates a complete zlib stream with zlib itself; fails on anything after
// it or a stream that does not end (the Adler-32 is checked by zlib).
TBytes Inflate(const TBytes& Z) {
    z_stream S{};
    EXPECT_EQ(inflateInit2(&S, 15), Z_OK);
    TBytes Out;
    TBytes Buf(65536);
    S.next_in = const_cast<Bytef*>(Z.data());
    S.avail_in = static_cast<uInt>(Z.size());
    int Ret = Z_OK;
    while (Ret == Z_OK) {
        S.next_out = Buf.data();
        S.avail_out = static_cast<uInt>(Buf.size());
        Ret = inflate(&S, Z_NO_FLUSH);
        Out.insert(Out.end(), Buf.data(), Buf.data() + (Buf.size() - S.avail_out));
    }
    EXPECT_EQ(Ret, Z_STREAM_END) << (S.msg != nullptr ? S.msg : "");
    EXPECT_EQ(S.avail_in, 0u) << "bytes after the zlib stream";
    inflateEnd(&S);
    return Out;
}

// Whether the deflate data of Z (a zlib stream) is nothing but stored blocks
// carrying Data in order, ended by a final one.
bool AllStored(const TBytes& Z, const TBytes& Data) {
    size_t Pos = 2;
    size_t Taken = 0;
    for (;;) {
        if (Pos + 5 > Z.size() || (Z[Pos] & ~1u) != 0) {
            return false;
        }
        const bool Final = Z[Pos] & 1;
        const size_t Len = Z[Pos + 1] | (Z[Pos + 2] << 8);
        const size_t NLen = Z[Pos + 3] | (Z[Pos + 4] << 8);
        Pos += 5;
        if ((Len ^ NLen) != 0xFFFF || Pos + Len > Z.size() || Taken + Len > Data.size() ||
            !std::equal(Z.begin() + static_cast<long>(Pos),
                        Z.begin() + static_cast<long>(Pos + Len),
                        Data.begin() + static_cast<long>(Taken))) {
            return false;
        }
        Pos += Len;
        Taken += Len;
        if (Final) {
            return Taken == Data.size() && Pos + 4 == Z.size();
        }
    }
}

struct TInput {
    const char* Name;
    TBytes Data;
};

std::vector<TInput> Inputs() {
    return {
        {"empty", {}},
        {"one byte", {42}},
        {"one block less one", Text(Block - 1, 1)},
        {"one block", Text(Block, 2)},
        {"one block and one byte", Text(Block + 1, 3)},
        {"documents, 3 MB", Text(3'000'000, 4)},
        {"documents around noise", Join({Text(700'000, 5), Noise(500'000, 6), Text(400'000, 7)})},
        {"noise, 1 MB", Noise(1'000'000, 8)},
        {"noise shorter than the trial", Noise(9000, 9)},
    };
}

constexpr int WorkerCounts[] = {1, 2, 3, 8};

// Every worker count makes one complete zlib stream at level 6 that inflates
// to the input, whatever sizes the input is written in.
TEST(VelDeflate, EveryWorkerCountMakesOneZlibStreamOfTheInput) {
    for (const TInput& In : Inputs()) {
        for (const int Workers : WorkerCounts) {
            for (const size_t Step : {size_t{1} << 16, size_t{7777}, Block + 5}) {
                const TBytes Z = Deflate(In.Data, Workers, Step);
                ASSERT_GE(Z.size(), 6u);
                EXPECT_EQ(Z[0], 0x78);
                EXPECT_EQ(Z[1], 0x9C) << In.Name << ", " << Workers << " workers";
                EXPECT_EQ(Inflate(Z), In.Data) << In.Name << ", " << Workers << " workers";
            }
        }
    }
}

// With one worker and data that compresses, the bytes are those of zlib's
// own single stream at the payload's settings, and of the project's plain
// zlib stream.
TEST(VelDeflate, OneWorkerIsByteForByteOneZlibStream) {
    for (const TInput& In : Inputs()) {
        if (std::string(In.Name).find("noise") != std::string::npos) {
            continue;
        }
        plat::TMemoryStream Old;
        {
            plat::TZCompressionStream Plain(Old);
            if (!In.Data.empty()) {
                Plain.WriteBuffer(In.Data.data(), static_cast<int32_t>(In.Data.size()));
            }
            Plain.Finish();
        }
        for (const size_t Step : {size_t{1} << 16, size_t{1000}, Block * 3}) {
            const TBytes Z = Deflate(In.Data, 1, Step);
            EXPECT_EQ(Z, PlainZlib(In.Data)) << In.Name << ", step " << Step;
            EXPECT_EQ(Z, Old.Bytes()) << In.Name << ", step " << Step;
        }
    }
}

// Blocks cut apart cost next to nothing against one stream.
TEST(VelDeflate, BlocksCompressWithinHalfAPercentOfOneStream) {
    const TBytes Data = Text(6'000'000, 11);
    const double One = static_cast<double>(Deflate(Data, 1).size());
    for (const int Workers : {2, 8}) {
        const double Many = static_cast<double>(Deflate(Data, Workers).size());
        EXPECT_LT(Many, One * 1.005) << Workers << " workers";
        EXPECT_LT(Many, static_cast<double>(Data.size()) / 3) << "it must still compress";
    }
}

// Incompressible data comes out as stored blocks holding the input as it is,
// and what compresses around it is still compressed.
TEST(VelDeflate, IncompressibleBlocksComeOutStored) {
    const TBytes Data = Noise(3 * Block + 1000, 12);
    for (const int Workers : WorkerCounts) {
        EXPECT_TRUE(AllStored(Deflate(Data, Workers), Data)) << Workers << " workers";
    }
    const TBytes Text1 = Text(4 * Block, 13);
    const TBytes Mixed = Join({Text1, Noise(4 * Block, 14), Text1});
    for (const int Workers : WorkerCounts) {
        const double Size = static_cast<double>(Deflate(Mixed, Workers).size());
        const double Expected = static_cast<double>(4 * Block + 2 * Deflate(Text1, Workers).size());
        EXPECT_LT(Size, Expected * 1.01) << Workers << " workers";
        EXPECT_GT(Size, static_cast<double>(4 * Block)) << Workers << " workers";
    }
}

// A destination that fails (a full disk) stops the run with its own error,
// at whatever point it fails, and no worker thread outlives the stream.
TEST(VelDeflate, AFailingDestinationStopsEveryWorker) {
    const TBytes Data = Text(2'000'000, 15);
    for (const int Workers : WorkerCounts) {
        for (const int64_t Limit : {int64_t{0}, int64_t{1}, int64_t{100'000}}) {
            qvel_test::TFailStream Disk(Limit);
            try {
                TDeflateStream Z(Disk, Workers);
                Z.WriteBuffer(Data.data(), static_cast<int32_t>(Data.size()));
                Z.Finish();
                ADD_FAILURE() << "no error at " << Limit << " bytes, " << Workers << " workers";
            } catch (const plat::EFileError& E) {
                EXPECT_EQ(E.Errno(), ENOSPC);
            }
            EXPECT_EQ(vel::LiveWorkerCount(), 0) << Workers << " workers";
            EXPECT_LE(Disk.Written(), Limit);
        }
    }
}

// Whether Python's zlib, an inflater that shares nothing with ours, reads Z
// as one complete zlib stream of Data.
bool PythonInflates(const TBytes& Z, const TBytes& Data, const std::string& Name) {
    const char* Python = std::getenv("QVEL_PYTHON");
    EXPECT_NE(Python, nullptr) << "QVEL_PYTHON is not set";
    if (Python == nullptr) {
        return false;
    }
    const std::string Dir = ::testing::TempDir();
    const std::string Plain = Dir + "/deflate-" + Name + ".bin";
    const std::string Packed = Dir + "/deflate-" + Name + ".z";
    std::ofstream(Plain, std::ios::binary)
        .write(reinterpret_cast<const char*>(Data.data()),
               static_cast<std::streamsize>(Data.size()));
    std::ofstream(Packed, std::ios::binary)
        .write(reinterpret_cast<const char*>(Z.data()), static_cast<std::streamsize>(Z.size()));
    const std::string Cmd =
        std::string(Python) +
        " -c 'import sys, zlib\n"
        "d = zlib.decompressobj(15)\n"
        "out = d.decompress(open(sys.argv[1], \"rb\").read())\n"
        "sys.exit(0 if d.eof and not d.unused_data and out == open(sys.argv[2], \"rb\").read()"
        " else 1)' " +
        Packed + " " + Plain;
    return std::system(Cmd.c_str()) == 0;
}

// Python's zlib reads the stream of every worker count.
TEST(VelDeflate, PythonsZlibInflatesEveryWorkerCount) {
    const TBytes Data = Join({Text(900'000, 16), Noise(300'000, 17), Text(100, 18)});
    for (const int Workers : WorkerCounts) {
        EXPECT_TRUE(PythonInflates(Deflate(Data, Workers), Data, std::to_string(Workers)))
            << Workers << " workers";
    }
}

// ---- Groups ------------------------------------------------------------------

struct TInflated {
    TBytes Data;
    bool Last = false;
    uint32_t Check = 0;
    int64_t Taken = 0;
};

// Z through the group inflater of Workers threads, read in pieces.
TInflated GroupInflate(const TBytes& Z, int Workers) {
    plat::TMemoryStream Src(Z);
    vel::TGroupInflater G(Src, Workers);
    TInflated R;
    TBytes Buf(65536);
    for (;;) {
        const int32_t N = G.Read(Buf.data(), static_cast<int32_t>(Buf.size()), R.Last, R.Check);
        R.Data.insert(R.Data.end(), Buf.data(), Buf.data() + N);
        if (N == 0 || R.Last) {
            break;
        }
    }
    R.Taken = G.GroupsTaken();
    return R;
}

uint32_t Adler(const TBytes& Data) {
    return static_cast<uint32_t>(
        adler32(adler32(0, nullptr, 0), Data.data(), static_cast<uInt>(Data.size())));
}

// The zlib trailer of a stream of Data.
void AppendAdler(TBytes& Z, const TBytes& Data) {
    const uint32_t A = Adler(Data);
    Z.insert(Z.end(), {static_cast<uint8_t>(A >> 24), static_cast<uint8_t>(A >> 16),
                       static_cast<uint8_t>(A >> 8), static_cast<uint8_t>(A)});
}

size_t Markers(const TBytes& Z) {
    size_t N = 0;
    for (size_t I = 0; I + 4 <= Z.size(); ++I) {
        N += Z[I] == 0 && Z[I + 1] == 0 && Z[I + 2] == 0xFF && Z[I + 3] == 0xFF;
    }
    return N;
}

// Documents and photos over several groups.
TBytes GroupedData() {
    return Join({Text(9'000'000, 31), Noise(5'000'000, 32), Text(3'000'000, 33)});
}

// A stream with groups opens with every reader: zlib in order (the reading
// path of one thread and of earlier versions) and the group
// inflater on any number of threads, which takes groups inflated ahead; and it
// stays within half a percent of one stream without groups.
TEST(VelGroups, AStreamWithGroupsOpensWithEveryReader) {
    const TBytes Data = GroupedData();
    const double One = static_cast<double>(Deflate(Data, 1).size());
    for (const int Writers : {2, 8}) {
        const TBytes Z = Deflate(Data, Writers);
        EXPECT_LT(static_cast<double>(Z.size()), One * 1.005) << Writers << " writers";
        EXPECT_EQ(Inflate(Z), Data) << Writers << " writers";
        for (const int Readers : {1, 2, 4, 16}) {
            const TInflated R = GroupInflate(Z, Readers);
            EXPECT_TRUE(R.Data == Data) << Writers << " writers, " << Readers << " readers";
            EXPECT_TRUE(R.Last);
            EXPECT_EQ(R.Check, Adler(Data));
            EXPECT_GE(R.Taken, 2) << Writers << " writers, " << Readers << " readers";
        }
    }
}

// And so does Python's zlib.
TEST(VelGroups, PythonsZlibInflatesAStreamWithGroups) {
    const TBytes Data = GroupedData();
    for (const int Writers : {2, 8}) {
        EXPECT_TRUE(
            PythonInflates(Deflate(Data, Writers), Data, "groups" + std::to_string(Writers)))
            << Writers << " writers";
    }
}

// Raw deflate of Data, without a dictionary, ended by a flush marker or, when
// Last, as the final block.
TBytes RawDeflate(const TBytes& Data, bool Last) {
    z_stream Z{};
    EXPECT_EQ(deflateInit2(&Z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
    TBytes Out(deflateBound(&Z, static_cast<uLong>(Data.size())) + 16);
    Z.next_in = const_cast<Bytef*>(Data.data());
    Z.avail_in = static_cast<uInt>(Data.size());
    Z.next_out = Out.data();
    Z.avail_out = static_cast<uInt>(Out.size());
    EXPECT_EQ(deflate(&Z, Last ? Z_FINISH : Z_SYNC_FLUSH), Last ? Z_STREAM_END : Z_OK);
    Out.resize(Z.total_out);
    deflateEnd(&Z);
    return Out;
}

// Streams the group inflater must inflate in order: it gives the same bytes
// as zlib, whatever candidates they hold.
TEST(VelGroups, StreamsWithoutTrueGroupsInflateInOrder) {
    // Every block refers back: none may be taken.
    const TBytes Data = Text(5'000'000, 41);

    // An older locker's: blocks ended by flush markers, each with the window
    // before it, and no group.
    TBytes Older = {0x78, 0x9C};
    {
        z_stream Z{};
        EXPECT_EQ(deflateInit2(&Z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
        TBytes Out(deflateBound(&Z, static_cast<uLong>(Data.size())) + 65536);
        Z.next_out = Out.data();
        Z.avail_out = static_cast<uInt>(Out.size());
        for (size_t Pos = 0; Pos < Data.size(); Pos += Block) {
            const size_t N = std::min(Block, Data.size() - Pos);
            Z.next_in = const_cast<Bytef*>(Data.data() + Pos);
            Z.avail_in = static_cast<uInt>(N);
            const bool Last = Pos + N == Data.size();
            EXPECT_EQ(deflate(&Z, Last ? Z_FINISH : Z_SYNC_FLUSH), Last ? Z_STREAM_END : Z_OK);
        }
        Older.insert(Older.end(), Out.data(), Out.data() + Z.total_out);
        deflateEnd(&Z);
        AppendAdler(Older, Data);
    }
    ASSERT_GT(Markers(Older), 30u);

    // A false marker inside a group: a stored block whose data holds the
    // marker and, after it, a valid stored block that runs to the true
    // marker. Inflated from the false marker on, it ends cleanly there, but
    // the bytes before it do not end on a block boundary.
    const TBytes Tail = Text(3000, 44);
    TBytes Inner = {0, 0, 0xFF, 0xFF, 0};
    Inner.push_back(static_cast<uint8_t>(Tail.size()));
    Inner.push_back(static_cast<uint8_t>(Tail.size() >> 8));
    Inner.push_back(static_cast<uint8_t>(~Tail.size()));
    Inner.push_back(static_cast<uint8_t>(~Tail.size() >> 8));
    Inner.insert(Inner.end(), Tail.begin(), Tail.end());
    const TBytes Head = Noise(60'000, 45);
    const TBytes X = Join({Head, Inner});
    const TBytes Y = Text(500'000, 46);
    const TBytes W = Text(300'000, 47);
    TBytes False = {0x78, 0x01, 0};
    False.insert(False.end(),
                 {static_cast<uint8_t>(X.size()), static_cast<uint8_t>(X.size() >> 8),
                  static_cast<uint8_t>(~X.size()), static_cast<uint8_t>(~X.size() >> 8)});
    ASSERT_LE(X.size(), 65535u);
    False.insert(False.end(), X.begin(), X.end());
    False.insert(False.end(), {0, 0, 0, 0xFF, 0xFF});
    const TBytes Ys = RawDeflate(Y, false);
    const TBytes Ws = RawDeflate(W, true);
    False.insert(False.end(), Ys.begin(), Ys.end());
    False.insert(False.end(), Ws.begin(), Ws.end());
    const TBytes FalseData = Join({X, Y, W});
    AppendAdler(False, FalseData);
    ASSERT_EQ(Inflate(False), FalseData);

    struct TCase {
        const char* Name;
        TBytes Z;
        TBytes Data;
        int64_t Taken;
    };
    const TCase Cases[] = {
        {"one writer, no groups", Deflate(Data, 1), Data, 0},
        {"an older locker's stream", Older, Data, 0},
        // The true group after the false marker is still taken.
        {"a false marker inside a group", False, FalseData, 1},
    };
    for (const TCase& C : Cases) {
        for (const int Readers : {2, 8}) {
            const TInflated R = GroupInflate(C.Z, Readers);
            EXPECT_TRUE(R.Data == C.Data) << C.Name << ", " << Readers << " readers";
            EXPECT_TRUE(R.Last) << C.Name;
            EXPECT_EQ(R.Check, Adler(C.Data)) << C.Name;
            EXPECT_EQ(R.Taken, C.Taken) << C.Name << ", " << Readers << " readers";
        }
    }
}

// Damage inside a group is never taken for data: the in-order inflation
// fails, or what it gives does not match the trailer.
TEST(VelGroups, DamageInsideAGroupIsNoticed) {
    const TBytes Data = GroupedData();
    const TBytes Good = Deflate(Data, 4);
    for (const size_t At : {Good.size() / 3, Good.size() / 2, Good.size() - 100}) {
        TBytes Z = Good;
        Z[At] ^= 0x10;
        bool Noticed = false;
        try {
            const TInflated R = GroupInflate(Z, 4);
            Noticed = !R.Last || R.Check != Adler(R.Data) || R.Data != Data;
            EXPECT_FALSE(R.Last && R.Check == Adler(R.Data)) << "damage at " << At;
        } catch (const plat::EZlibError&) {
            Noticed = true;
        }
        EXPECT_TRUE(Noticed) << "damage at " << At;
    }
}

const vel::TVelKeys PayloadKeys = vel::KeysFromPassphrases("first person", "second person");

std::string MakeTree(const std::string& Root) {
    namespace fs = std::filesystem;
    const std::string Tree = Root + "/Tree";
    fs::create_directories(Tree + "/sub/empty");
    qvel_test::PutFile(Tree + "/words.txt", Text(1'500'000, 21));
    qvel_test::PutFile(Tree + "/sub/noise.bin", Noise(700'000, 22));
    qvel_test::PutFile(Tree + "/sub/small.txt", Text(100, 23));
    qvel_test::PutFile(Tree + "/sub/zero", {});
    return Tree;
}

// Payloads locked with one, two and many workers open with the unlock, and
// the one-worker payload carries one plain zlib stream when all compresses.
TEST(VelDeflatePayload, PayloadsOfEveryWorkerCountUnlock) {
    qvel_test::TTempDir Dir;
    const std::string Tree = MakeTree(Dir.Path());
    const auto Want = qvel_test::TextTree(Tree);
    for (const int Workers : {1, 2, 16}) {
        const qvel_test::TWorkerCount Set(Workers);
        // The most worker threads seen while the runs went on: one worker
        // starts none.
        int Most = 0;
        const vel::TVelProgress Watch = [&](int64_t, int64_t) {
            Most = std::max(Most, vel::LiveWorkerCount());
        };
        plat::TMemoryStream Payload;
        vel::LockToStream(Tree, Payload, PayloadKeys, "aes-256-gcm", 100000, Watch, true);
        const std::string Out = Dir.Path() + "/out" + std::to_string(Workers);
        Payload.SetPosition(0);
        vel::UnlockToFolder(Payload, Out, PayloadKeys, false, Watch);
        EXPECT_EQ(qvel_test::TextTree(Out + "/Tree"), Want) << Workers << " workers";
        if (Workers == 1) {
            EXPECT_EQ(Most, 0);
        } else {
            EXPECT_GT(Most, 0) << Workers << " workers";
        }
        EXPECT_EQ(vel::LiveWorkerCount(), 0) << Workers << " workers";
    }
}

// A payload with groups, locked on many workers, opens the same on every
// worker count: in order on one thread, its groups on workers on several.
TEST(VelDeflatePayload, APayloadWithGroupsOpensOnEveryWorkerCount) {
    qvel_test::TTempDir Dir;
    namespace fs = std::filesystem;
    const std::string Tree = Dir.Path() + "/Tree";
    fs::create_directories(Tree + "/photos");
    qvel_test::PutFile(Tree + "/long.txt", Text(9'000'000, 51));
    qvel_test::PutFile(Tree + "/photos/a.jpg", Noise(4'500'000, 52));
    qvel_test::PutFile(Tree + "/z.txt", Text(2'000'000, 53));
    const auto Want = qvel_test::TextTree(Tree);
    plat::TMemoryStream Payload;
    {
        const qvel_test::TWorkerCount Set(8);
        vel::LockToStream(Tree, Payload, PayloadKeys, "aes-256-gcm", 100000, {}, true);
    }
    for (const int Workers : {1, 2, 16}) {
        const qvel_test::TWorkerCount Set(Workers);
        const std::string Out = Dir.Path() + "/out" + std::to_string(Workers);
        Payload.SetPosition(0);
        vel::UnlockToFolder(Payload, Out, PayloadKeys, false, {});
        EXPECT_EQ(qvel_test::TextTree(Out + "/Tree"), Want) << Workers << " workers";
    }
}

// A file that shrinks while it is read stops a lock on many workers with
// today's message, and leaves no thread behind.
TEST(VelDeflatePayload, AFileThatShrinksStopsEveryWorker) {
    qvel_test::TTempDir Dir;
    const std::string Tree = MakeTree(Dir.Path());
    for (const int Workers : {1, 2, 16}) {
        const qvel_test::TWorkerCount Set(Workers);
        qvel_test::PutFile(Tree + "/words.txt", Text(1'500'000, 21));
        const vel::TVelProgress Shrink = [&](int64_t Done, int64_t) {
            if (Done == 65536) {
                std::filesystem::resize_file(Tree + "/words.txt", 1000);
            }
        };
        plat::TMemoryStream Payload;
        try {
            vel::LockToStream(Tree, Payload, PayloadKeys, "aes-256-gcm", 100000, Shrink, true);
            ADD_FAILURE() << "no error, " << Workers << " workers";
        } catch (const vel::EVelError& E) {
            EXPECT_EQ(std::string(E.what()), "A file changed while it was being read: " +
                                                 plat::ShownPath(Tree + "/words.txt"));
        }
        EXPECT_EQ(vel::LiveWorkerCount(), 0) << Workers << " workers";
    }
}

// A full disk under a lock on many workers is the disk's own error, and no
// thread outlives the run.
TEST(VelDeflatePayload, AFullDiskStopsEveryWorker) {
    qvel_test::TTempDir Dir;
    const std::string Tree = MakeTree(Dir.Path());
    for (const int Workers : {1, 2, 16}) {
        const qvel_test::TWorkerCount Set(Workers);
        qvel_test::TFailStream Disk(300'000);
        try {
            vel::LockToStream(Tree, Disk, PayloadKeys, "aes-256-gcm", 100000, {}, true);
            ADD_FAILURE() << "no error, " << Workers << " workers";
        } catch (const plat::EFileError& E) {
            EXPECT_EQ(E.Errno(), ENOSPC);
        }
        EXPECT_EQ(vel::LiveWorkerCount(), 0) << Workers << " workers";
    }
}

// With cores to spare the key is made while the source is listed; the checks
// still fail in their order: the listing's first, then the cipher's and the
// key's, whatever the worker count, and no thread is left behind.
TEST(VelDeflatePayload, ChecksFailInTheirOrderWhileTheKeyIsMadeBeside) {
    qvel_test::TTempDir Dir;
    const std::string Tree = MakeTree(Dir.Path());
    const std::string Missing = Dir.Path() + "/missing";
    const vel::TVelKeys Short = vel::KeysFromKeyFile(TBytes(31, 7));
    struct TCase {
        std::string Source;
        vel::TVelKeys Keys;
        const char* Cipher;
        std::string Message;
    };
    const TCase Cases[] = {
        {Missing, PayloadKeys, "no-such-cipher", "Nothing to encrypt: " + plat::ShownPath(Missing)},
        {Missing, Short, "aes-256-gcm", "Nothing to encrypt: " + plat::ShownPath(Missing)},
        {Tree, PayloadKeys, "no-such-cipher", "Unknown cipher: no-such-cipher"},
        {Tree, Short, "aes-256-gcm", "The keyfile is too short"},
    };
    for (const int Workers : {1, 4}) {
        const qvel_test::TWorkerCount Set(Workers);
        for (const TCase& C : Cases) {
            plat::TMemoryStream Dest;
            std::string Message = "(no error)";
            try {
                vel::LockToStream(C.Source, Dest, C.Keys, C.Cipher, 100000, {}, true);
            } catch (const vel::EVelError& E) {
                Message = E.what();
            }
            EXPECT_EQ(Message, C.Message) << Workers << " workers";
            EXPECT_TRUE(Dest.Bytes().empty()) << Workers << " workers";
            EXPECT_EQ(vel::LiveWorkerCount(), 0) << Workers << " workers";
        }
    }
}

} // namespace
