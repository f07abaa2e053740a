/*
 * Checks what locking a file or folder writes: the entry layout, the header fields, the progress
 * calls, the refusals and what is left after a failed write. Most tests build a small source in a
 * temporary folder, lock it into a memory stream, then decode the header or open the payload and
 * compare it with a stream assembled by hand. Where whole entries are compared, the source is
 * stamped with a known time first, because entries carry it. The last test looks at the
 * passphrases' memory while a lock is still running.
 */
#include "platform/plat_text.h"
#include "tests/core/pipeline_cases.h"
#include "tests/support/fail_stream.h"
#include "tests/support/provider_offers.h"
#include "tests/support/worker_threads.h"

#include "platform/plat_path.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace qtest::cases;

// An entry here is one byte of kind, four of name length, the name, then eight of size, so an
// empty name gives 13 bytes. The length counts UTF-8 bytes, not characters: the accented letter
// has length 2. A size of -1 is written as eight 0xff bytes and not refused.
TEST(WriteEntry, KindLengthNameAndSizeLittleEndian) {
    const struct {
        uint8_t Kind;
        std::string Name;
        int64_t Size;
        TBytes Bytes;
    } Cases[] = {
        {2, "", 0, {2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {1, "\xc3\xa9", 0x0102030405060708, {1, 2, 0, 0, 0, 0xc3, 0xa9, 8, 7, 6, 5, 4, 3, 2, 1}},
        {1, "x", -1, {1, 1, 0, 0, 0, 'x', 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}},
    };
    for (const auto& C : Cases) {
        plat::TMemoryStream S;
        vel::WriteEntry(S, C.Kind, C.Name, C.Size);
        EXPECT_EQ(S.Bytes(), C.Bytes) << C.Name;
    }
}

TEST(LockToStream, RefusalsInOrderBeforeAnythingIsWritten) {
    TTempDir T;
    qtest::WriteFile(T / "src/ok.txt", Bytes("x"));
    const std::string Src = T / "src";
    const auto Pass = [](std::string A, std::string B) { return vel::KeysFromPassphrases(A, B); };
    // Rows with several faults pin the order of the checks: iteration count, then passphrases,
    // then source, then cipher. The third row is wrong in all four and must report the iteration
    // count; a missing source with a bad cipher must report the source.
    const struct {
        std::string Source;
        vel::TVelKeys Keys;
        std::string Cipher;
        int32_t Iterations;
        std::string Message;
    } Cases[] = {
        {Src, Keys(), "aes-256-gcm", 99999, "Iteration count out of range"},
        {Src, Keys(), "aes-256-gcm", 10000001, "Iteration count out of range"},
        {T / "missing", Pass("", ""), "bad", 0, "Iteration count out of range"},
        {Src, Pass("", "b"), "aes-256-gcm", 100000, "Both passphrases are required"},
        {Src, Pass("a", ""), "aes-256-gcm", 100000, "Both passphrases are required"},
        {Src, Pass("Same", "Same"), "aes-256-gcm", 100000, "The two passphrases must be different"},
        {T / "missing", Pass("x", "x"), "bad", 100000, "The two passphrases must be different"},
        {T / "missing/", Keys(), "bad", 100000, "Nothing to encrypt: " + T / "missing/"},
        {"/", Keys(), "aes-256-gcm", 100000, "Nothing to encrypt: /"},
        {Src, Keys(), "aes-256-cbc-hmac", 100000, "Unknown cipher: aes-256-cbc-hmac"},
        {Src, vel::KeysFromKeyFile(TBytes(31, 1)), "aes-256-gcm", 100000,
         "The keyfile is too short"},
    };
    for (const auto& C : Cases) {
        plat::TMemoryStream Dest;
        EXPECT_EQ(qtest::ErrorOf([&] {
                      vel::LockToStream(C.Source, Dest, C.Keys, C.Cipher, C.Iterations, {}, true);
                  }),
                  plat::ShownPath(C.Message));
        EXPECT_TRUE(Dest.Bytes().empty()) << C.Message;
    }
}

TEST(LockToStream, AcceptsBoundsCipherNamesAndKeyFileWithoutPassphrases) {
    TTempDir T;
    qtest::WriteFile(T / "f", Bytes("data"));
    StampTree(T / "f");
    vel::TVelKeys K = Keys();
    // Equal passphrases are refused when they are the key, but the keyfile in K takes their place,
    // so they must not matter here.
    K.Pass1 = K.Pass2 = "ignored";
    const struct {
        int32_t Iterations;
        std::string Cipher;
        uint8_t Index;
    } Cases[] = {
        {100000, "AES-256-GCM", 0},
        {10000000, "aes-256-gcm", 0},
        {100000, "ChaCha20-Poly1305", 1},
    };
    for (const auto& C : Cases) {
        plat::TMemoryStream Dest;
        // A cipher that is not on offer must be refused, and then there is no payload to look
        // into.
        if (!qtest::Offered(C.Cipher)) {
            qtest::ExpectRefused(
                [&] { vel::LockToStream(T / "f", Dest, K, C.Cipher, C.Iterations, {}, false); });
            continue;
        }
        vel::LockToStream(T / "f", Dest, K, C.Cipher, C.Iterations, {}, false);
        // The header is the first 52 bytes of the payload; the frames follow it.
        const vel::THeader H =
            vel::DecodeHeader(TBytes(Dest.Bytes().begin(), Dest.Bytes().begin() + 52));
        EXPECT_EQ(H.CipherIdx, C.Index);
        EXPECT_EQ(H.Iterations, static_cast<uint32_t>(C.Iterations));
        EXPECT_EQ(H.Mode, vel::lmKeyFile);
        EXPECT_EQ(H.Chunk, 65536u);
        // Compression is off in these runs, so the entry times bit stands alone.
        EXPECT_EQ(H.Flags, vel::FlagEntryTimes);
        EXPECT_EQ(qtest::OpenPayload(Dest.Bytes(), K),
                  qtest::Join({StampedEntry(EntryFile, "f", Bytes("data")), EndMarker}));
    }
}

// What the lock writes, as a reader from before entry times judges it: the
// check it had, which knew the compression bit alone.
TEST(LockToStream, AReaderWithoutEntryTimesRefusesWhatItWrites) {
    TTempDir T;
    qtest::WriteFile(T / "f", Bytes("data"));
    for (const bool Compress : {false, true}) {
        const TBytes Payload = Lock(T / "f", Compress);
        const TBytes Header(Payload.begin(), Payload.begin() + vel::HeaderLenV2);
        EXPECT_EQ(vel::DecodeHeader(Header).Flags & vel::FlagEntryTimes, vel::FlagEntryTimes);
        // Byte 51 holds the flags: 2 for entry times, plus 1 when compressed. With compression as
        // the one known bit, both 2 and 3 contain an unknown one and are refused.
        EXPECT_EQ(qtest::ErrorOf([&] { vel::CheckHeaderFlags(Header[51], vel::FlagCompressed); }),
                  "This file uses a feature this version does not know");
    }
}

TEST(LockToStream, EntryStreamIsTheLayoutByteForByte) {
    TTempDir T;
    qtest::WriteFile(T / "Tree/a.txt", Bytes("hello"));
    qtest::WriteFile(T / "Tree/sub/b.bin", TBytes{0, 1, 2});
    qtest::WriteFile(T / "Tree/\xc3\xa9t\xc3\xa9.txt", {});
    std::filesystem::create_directories(T / "Tree/z-empty");
    qtest::WriteFile(T / "one-empty", {});
    StampTree(T / "Tree");
    // Before 1970 and to the second, as every file system holds it.
    const int64_t Early = -86400LL * 1000000000;
    // The time is in nanoseconds: -86400000000000 is 0xFFFFB16B6EB10000, which appears low byte
    // first in the bytes below as 00 00 B1 6E 6B B1 FF FF.
    StampTree(T / "one-empty", Early);

    // A folder comes before what it holds, and files and folders share one order, by the bytes of
    // their names. That puts z-empty before the accented name, whose first byte 0xC3 is above the
    // 0x7A of z.
    const TBytes TreeStream = qtest::Join({
        StampedEntry(EntryDir, "Tree"),
        StampedEntry(EntryFile, "Tree/a.txt", Bytes("hello")),
        StampedEntry(EntryDir, "Tree/sub"),
        StampedEntry(EntryFile, "Tree/sub/b.bin", TBytes{0, 1, 2}),
        StampedEntry(EntryDir, "Tree/z-empty"),
        StampedEntry(EntryFile, "Tree/\xc3\xa9t\xc3\xa9.txt"),
        EndMarker,
    });
    // One empty file, spelled out: kind, length, name, time (a day before
    // 1970, signed), attributes, size, end marker.
    const TBytes OneEmpty = {1,   9,   0,   0,    0,    'o',  'n',  'e',  '-',  'e',  'm',
                             'p', 't', 'y', 0x00, 0x00, 0xB1, 0x6E, 0x6B, 0xB1, 0xFF, 0xFF,
                             0,   0,   0,   0,    0,    0,    0,    0,    0,    0};
    const struct {
        std::string Source;
        const TBytes& Stream;
    } Cases[] = {{T / "Tree", TreeStream}, {T / "one-empty", OneEmpty}};
    for (const auto& C : Cases) {
        for (const bool Compress : {false, true}) {
            // The payload starts wherever the destination stands and ends at its position.
            plat::TMemoryStream Dest;
            const TBytes Stub = Bytes("stub bytes");
            Dest.WriteBuffer(Stub.data(), static_cast<int32_t>(Stub.size()));
            int Calls = 0;
            vel::LockToStream(
                C.Source, Dest, Keys(), "aes-256-gcm", qtest::TestIterations,
                [&](int64_t, int64_t) { ++Calls; }, Compress);
            // A caller may go on writing after the payload, so the position must be left at its
            // end.
            EXPECT_EQ(Dest.Position(), static_cast<int64_t>(Dest.Bytes().size()));
            ASSERT_TRUE(std::equal(Stub.begin(), Stub.end(), Dest.Bytes().begin()));
            const TBytes Payload(Dest.Bytes().begin() + static_cast<ptrdiff_t>(Stub.size()),
                                 Dest.Bytes().end());
            EXPECT_EQ(Payload[51], Compress ? 3 : 2);
            // Either stream is far below the chunk size of 65536, so a single frame carries it
            // all.
            EXPECT_EQ(qtest::FrameCount(Payload, 0), 1u);
            EXPECT_EQ(Plaintext(Payload, Compress), C.Stream) << C.Source << Compress;
            // The tree has two files with content, each small enough for one call. Folders and
            // empty files make no call, hence none for the single empty file.
            EXPECT_EQ(Calls, C.Source == T / "Tree" ? 2 : 0);
        }
    }
}

TEST(LockToStream, ProgressCountsContentBytesOnly) {
    TTempDir T;
    qtest::WriteFile(T / "big.bin", qtest::Pattern(150000, 1));
    qtest::WriteFile(T / "tree/a/big.bin", qtest::Pattern(150000, 1));
    qtest::WriteFile(T / "tree/a/empty", {});
    std::filesystem::create_directories(T / "tree/b/c");
    qtest::WriteFile(T / "bare/x/empty", {});
    using TCalls = std::vector<std::pair<int64_t, int64_t>>;
    // Content is counted in steps of up to 65536 bytes: 65536, 131072, then the remaining 18928.
    // The total is right from the first call, and names, folders and empty files add nothing to
    // it, so the tree reports the same as the lone file.
    const TCalls Expected = {{65536, 150000}, {131072, 150000}, {150000, 150000}};
    const struct {
        std::string Source;
        TCalls Calls;
    } Cases[] = {{T / "big.bin", Expected}, {T / "tree", Expected}, {T / "bare", {}}};
    for (const auto& C : Cases) {
        TCalls Calls;
        Lock(C.Source, true, [&](int64_t Done, int64_t Total) { Calls.emplace_back(Done, Total); });
        EXPECT_EQ(Calls, C.Calls) << C.Source;
    }
}

TEST(LockToStream, FailingDestinationNeverGetsAFinalFrame) {
    TTempDir T;
    // The payload must outgrow the largest limit below, 52 + 2 * 65573 = 131198 bytes, also when
    // compressed; otherwise the destination would never fail and the test would end without an
    // exception.
    qtest::WriteFile(T / "src/big", qtest::Pattern(300000, 5));
    qtest::WriteFile(T / "src/small", Bytes("tail"));
    using TFail = qvel_test::TFailStream;
    // The limits stop the write at the start, inside the 52-byte header, right after it, and at
    // several places among the frames. Error carries a message to compare; Short is expected to
    // surface as another exception type and has none.
    const struct {
        int64_t Limit;
        TFail::TFailure How;
        std::string Message;
    } Cases[] = {
        {0, TFail::TFailure::Error, "/fail-stream: No space left on device"},
        {30, TFail::TFailure::Error, "/fail-stream: No space left on device"},
        {52, TFail::TFailure::Error, "/fail-stream: No space left on device"},
        {52 + 3, TFail::TFailure::Error, "/fail-stream: No space left on device"},
        {52 + 65573 + 1000, TFail::TFailure::Error, "/fail-stream: No space left on device"},
        {52 + 2 * 65573, TFail::TFailure::Error, "/fail-stream: No space left on device"},
        {52 + 70000, TFail::TFailure::Short, ""},
    };
    for (const auto& C : Cases) {
        for (const bool Compress : {false, true}) {
            TFail Dest(C.Limit, C.How);
            // Becomes true only if the exception fits the way the destination failed; the wrong
            // type or another message leaves it false.
            bool Raised = false;
            try {
                vel::LockToStream(T / "src", Dest, Keys(), "aes-256-gcm", qtest::TestIterations, {},
                                  Compress);
            } catch (const plat::EWriteError&) {
                Raised = C.How == TFail::TFailure::Short;
            } catch (const plat::EFileError& E) {
                Raised = E.what() == plat::ShownPath(C.Message);
            }
            EXPECT_TRUE(Raised) << C.Limit << " " << Compress;
            // The final frame is what tells a reader that the payload is complete, so a lock that
            // failed must not have written one.
            EXPECT_FALSE(qtest::HasFinalFrame(Dest.Bytes(), 0)) << C.Limit << " " << Compress;
        }
    }
}

TEST(LockToStream, TwoRunsDifferAndBothOpen) {
    TTempDir T;
    qtest::WriteFile(T / "f", Bytes("same content"));
    const vel::TVelKeys K = vel::KeysFromPassphrases("first person", "second person");
    const TBytes P1 = Lock(T / "f", true, {}, K);
    const TBytes P2 = Lock(T / "f", true, {}, K);
    // The same file gives payloads of equal length, whatever the salts. The ranges compared below
    // are bytes 15 to 30, 31 to 46 and 47 to 50 of the header.
    ASSERT_EQ(P1.size(), P2.size());
    // Salt1, Salt2 and Prefix are fresh for every run.
    EXPECT_FALSE(std::equal(P1.begin() + 15, P1.begin() + 31, P2.begin() + 15));
    EXPECT_FALSE(std::equal(P1.begin() + 31, P1.begin() + 47, P2.begin() + 31));
    EXPECT_FALSE(std::equal(P1.begin() + 47, P1.begin() + 51, P2.begin() + 47));
    EXPECT_EQ(qtest::Inflate(qtest::OpenPayload(P1, K)), qtest::Inflate(qtest::OpenPayload(P2, K)));
}

} // namespace

// Watches the memory of both passphrases through raw pointers while LockToStream runs, and expects
// zeros there by the time the data is being sealed. The order matters: the addresses are taken
// first, then the keys are moved in, so that the strings' own blocks are handed over and no copy
// stays behind in the test.
TEST(LockToStream, PassphrasesAreWipedOnceStretched) {
    TTempDir T;
    // Longer than the compressor's few slots hold, which is what the
    // compression can run ahead of the key derivation beside it.
    qtest::WriteFile(T / "f", TBytes(4'000'000, 7));
    // With one worker and with two, where the stretchings run side by side.
    for (const int Workers : {1, 2}) {
        const qvel_test::TWorkerCount Count(Workers);
        // Long, so that no other block of the run is of their size and takes
        // their place.
        vel::TVelKeys K =
            vel::KeysFromPassphrases(std::string(5000, 'a') + "1", std::string(5000, 'b') + "2");
        // Valid after the move below because a string this long lives in a heap block, which a
        // move passes on; a short one would sit inside the string object itself.
        const auto* P1 = reinterpret_cast<const uint8_t*>(K.Pass1.data());
        const auto* P2 = reinterpret_cast<const uint8_t*>(K.Pass2.data());
        // Taken before K is moved from. Both passphrases are 5001 bytes long, so one length serves
        // for both.
        const size_t N = K.Pass1.size();
        // Secret memory stays mapped: what a given-back block holds past its
        // free-list link can be read.
        const auto Wiped = [N](const uint8_t* P) {
            // Starts past the first pointer-sized part, which the free list may have overwritten
            // with its link; with 8-byte pointers, bytes 8 to 5000 are checked.
            return std::all_of(P + sizeof(void*), P + N, [](uint8_t B) { return B == 0; });
        };
        bool Seen = false;
        plat::TMemoryStream Dest;
        vel::LockToStream(
            T / "f", Dest, std::move(K), "aes-256-gcm", 100000,
            [&](int64_t Done, int64_t) {
                // The key is made and the data is being sealed.
                if (Done < 2'000'000) {
                    return;
                }
                // Checked inside the callback, as a look after the run could not tell an early
                // wipe from one at the very end.
                EXPECT_TRUE(Wiped(P1)) << Workers;
                EXPECT_TRUE(Wiped(P2)) << Workers;
                Seen = true;
            },
            true);
        // Without this the test would pass unchecked if no progress call ever reached 2000000.
        EXPECT_TRUE(Seen);
    }
}
