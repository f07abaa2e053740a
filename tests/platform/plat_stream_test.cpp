/*
 * Exercises the platform's streams from the base class up to real descriptors. Small fake streams
 * and a memory stream show how the exact transfers, ReadBuffer and WriteBuffer, are built on the
 * partial Read and Write, and which exception tells a short transfer from a system failure. The
 * file tests then run the same calls against temporary files, a pipe and /dev/full, and check
 * modes, sync state and error texts. The tests share no streams; the signal counter is the one
 * global, and the test that uses it resets it first.
 */
#include "platform/plat_stream.h"
#include "tests/support/fail_stream.h"
#include "tests/support/file_contents.h"
#include "tests/support/temp_dir.h"
#include "tests/support/thread_state.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

using plat::EFileError;
using plat::EReadError;
using plat::EWriteError;
using plat::TFileMode;
using plat::TFileStream;
using plat::TMemoryStream;
using plat::TSeekOrigin;
using qvel_test::FileBytes;
using qvel_test::PutFile;
using qvel_test::TFailStream;
using qvel_test::TTempDir;
using TBytes = std::vector<uint8_t>;

// Neighbouring bytes differ, so a lost, doubled or shifted piece shows in a comparison. The values
// start 7, 38, 69, wrap at 256 and repeat after 256 bytes, so a shift by a multiple of 256 would
// go unseen except at the ends.
TBytes Pattern(size_t N) {
    TBytes B(N);
    for (size_t I = 0; I < N; ++I) {
        B[I] = static_cast<uint8_t>(I * 31 + 7);
    }
    return B;
}

// Hands out or takes at most Piece bytes per call, as a pipe or a filter does.
class TTrickleStream : public plat::TStream {
public:
    TTrickleStream(TBytes Bytes, int32_t Piece) : FBytes(std::move(Bytes)), FPiece(Piece) {}
    int32_t Read(void* Buffer, int32_t Count) override {
        // The smallest of what is asked, the piece size and what is left. With 10000 bytes and
        // pieces of 4096, an exact read gets 4096, 4096 and 1808; after that the result is 0,
        // which means the end.
        const auto N = static_cast<int32_t>(std::min<size_t>(
            {static_cast<size_t>(Count), static_cast<size_t>(FPiece), FBytes.size() - FPos}));
        std::copy_n(FBytes.begin() + static_cast<std::ptrdiff_t>(FPos), N,
                    static_cast<uint8_t*>(Buffer));
        FPos += static_cast<size_t>(N);
        return N;
    }
    int32_t Write(const void* Buffer, int32_t Count) override {
        // Writes append and leave FPos alone, so the read position and the written bytes are
        // independent. With a piece of 0 this takes nothing and reports 0 without raising.
        const int32_t N = std::min(Count, FPiece);
        const auto* P = static_cast<const uint8_t*>(Buffer);
        FBytes.insert(FBytes.end(), P, P + N);
        return N;
    }
    // Ignores its arguments and reports the read position, so this fake cannot serve a test that
    // seeks or asks for the size.
    int64_t Seek(int64_t, TSeekOrigin) override { return static_cast<int64_t>(FPos); }
    const TBytes& Bytes() const { return FBytes; }

private:
    TBytes FBytes;
    int32_t FPiece;
    size_t FPos = 0;
};

TEST(PlatStream, ExactReadsAndWritesGatherPieces) {
    // One byte at a time, a size that leaves a last piece of 4 bytes (10000 = 1428 * 7 + 4), a
    // larger one that leaves 1808, and one that covers the data in a single call.
    for (const int32_t Piece : {1, 7, 4096, 1 << 20}) {
        SCOPED_TRACE(Piece);
        const TBytes Data = Pattern(10000);
        TTrickleStream In(Data, Piece);
        TBytes Got(Data.size());
        In.ReadBuffer(Got.data(), static_cast<int32_t>(Got.size()));
        EXPECT_EQ(Got, Data);

        TTrickleStream Out({}, Piece);
        Out.WriteBuffer(Data.data(), static_cast<int32_t>(Data.size()));
        EXPECT_EQ(Out.Bytes(), Data);
    }
}

TEST(PlatStream, ShortExactReadAndWriteRaise) {
    // One byte fewer than the read below asks for, so ten bytes arrive and the next partial read
    // finds the end.
    TMemoryStream M(Pattern(10));
    uint8_t Buf[11];
    EXPECT_THROW(
        {
            try {
                M.ReadBuffer(Buf, 11);
            } catch (const EReadError& E) {
                EXPECT_STREQ(E.what(), "Stream read error");
                // Thrown on so that the outer EXPECT_THROW still checks the type after the text
                // was checked here.
                throw;
            }
        },
        EReadError);

    // A stream that takes nothing: a write that makes no progress is a failure.
    TTrickleStream Stuck({}, 0);
    EXPECT_THROW(
        {
            try {
                Stuck.WriteBuffer(Buf, 1);
            } catch (const EWriteError& E) {
                EXPECT_STREQ(E.what(), "Stream write error");
                throw;
            }
        },
        EWriteError);
    // Zero-length exact operations touch nothing.
    TTrickleStream Empty({}, 0);
    // The piece of 0 makes this stream fail for a count above zero, as the write above shows, so
    // these calls pass just because nothing is left to transfer.
    EXPECT_NO_THROW(Empty.ReadBuffer(Buf, 0));
    EXPECT_NO_THROW(Empty.WriteBuffer(Buf, 0));
}

TEST(PlatStream, MemoryStreamSeeksWritesAndReads) {
    TMemoryStream M;
    const TBytes A = Pattern(100);
    M.WriteBuffer(A.data(), 100);
    EXPECT_EQ(M.Position(), 100);
    EXPECT_EQ(M.Size(), 100);
    EXPECT_EQ(M.Position(), 100) << "Size must not move the position";

    // Writing past the end fills the gap with zeros.
    M.SetPosition(110);
    // The end is at 100 and the position at 110, so bytes 100 to 109 become the gap and the size
    // grows to 110 + 5 = 115.
    M.WriteBuffer(A.data(), 5);
    ASSERT_EQ(M.Bytes().size(), 115u);
    EXPECT_EQ(TBytes(M.Bytes().begin() + 100, M.Bytes().begin() + 110), TBytes(10, 0));

    // Offsets from the end are negative to go back: 115 - 15 = 100, the start of the gap. The read
    // of 20 then gets the 15 bytes left, and the one after it gets 0 rather than an exception.
    EXPECT_EQ(M.Seek(-15, TSeekOrigin::soEnd), 100);
    uint8_t B[20];
    EXPECT_EQ(M.Read(B, 20), 15);
    EXPECT_EQ(M.Read(B, 20), 0);
    EXPECT_THROW(M.Seek(-1, TSeekOrigin::soBeginning), std::range_error);
}

// The fake full disk and failing source that the error-path tests of other
// layers use: what lands before the failure, and how the failure shows.
TEST(PlatStream, FailStreamFailsOnCommand) {
    // The limit of 300 lies inside the 1000 bytes transferred, so each block passes through a
    // partial success before it fails. By default the fake throws EFileError itself; with Short it
    // just transfers less, and the exact transfer raises its own EWriteError or EReadError.
    const TBytes Data = Pattern(1000);
    {
        TFailStream Disk(300);
        try {
            Disk.WriteBuffer(Data.data(), 1000);
            FAIL() << "no failure";
        } catch (const EFileError& E) {
            EXPECT_EQ(E.Errno(), ENOSPC);
            EXPECT_EQ(std::string(E.what()), plat::FileErrorText(TFailStream::Path, ENOSPC));
        }
        // What was taken before the failure stays in the stream; a failed WriteBuffer does not
        // undo its first part.
        EXPECT_EQ(Disk.Bytes(), TBytes(Data.begin(), Data.begin() + 300));
    }
    {
        TFailStream Disk(300, TFailStream::TFailure::Short);
        EXPECT_THROW(Disk.WriteBuffer(Data.data(), 1000), EWriteError);
        EXPECT_EQ(Disk.Written(), 300);
    }
    {
        TFailStream Src(Data, 300);
        TBytes Got(1000);
        EXPECT_THROW(Src.ReadBuffer(Got.data(), 1000), EFileError);
    }
    {
        TFailStream Src(Data, 300, TFailStream::TFailure::Short);
        TBytes Got(1000);
        EXPECT_THROW(Src.ReadBuffer(Got.data(), 1000), EReadError);
    }
}

TEST(PlatFileStream, CreatesWritesAndReadsBack) {
    TTempDir Dir;
    const std::string Path = Dir / "f.bin";
    const TBytes Data = Pattern(200000);
    {
        TFileStream F(Path, TFileMode::fmCreate);
        F.WriteBuffer(Data.data(), static_cast<int32_t>(Data.size()));
        EXPECT_EQ(F.Size(), 200000);
        F.Close();
        // A second Close must be accepted without an exception.
        F.Close();
    }
    // Opened anew because fmCreate gives a stream that can be written but not read.
    TFileStream R(Path, TFileMode::fmOpenRead);
    EXPECT_EQ(R.Size(), 200000);
    TBytes Got(Data.size());
    R.ReadBuffer(Got.data(), static_cast<int32_t>(Got.size()));
    EXPECT_EQ(Got, Data);
    uint8_t B;
    EXPECT_THROW(R.ReadBuffer(&B, 1), EReadError);
    // A read that failed at the end must leave the stream usable: after the seek, byte 5 is 5 * 31
    // + 7 = 162.
    R.SetPosition(5);
    R.ReadBuffer(&B, 1);
    EXPECT_EQ(B, Data[5]);
}

// A durable commit skips its flush only for data a sync already put on the
// disk: every write after a sync counts as unsynced again.
TEST(PlatFileStream, SyncedOnlyBetweenASyncAndTheNextWrite) {
    TTempDir Dir;
    TFileStream F(Dir / "f.bin", TFileMode::fmCreate);
    // A new file counts as unsynced even while it is empty.
    EXPECT_FALSE(F.Synced());
    F.Sync();
    EXPECT_TRUE(F.Synced());
    const uint8_t Byte = 1;
    F.WriteBuffer(&Byte, 1);
    EXPECT_FALSE(F.Synced());
    F.Sync();
    // Moving the position changes no data, so the synced state must outlast it; the write that
    // follows ends it.
    F.SetPosition(0);
    EXPECT_TRUE(F.Synced());
    F.WriteBuffer(&Byte, 1);
    EXPECT_FALSE(F.Synced());
}

TEST(PlatFileStream, ModesTruncateKeepOrRefuse) {
    TTempDir Dir;
    const std::string Path = Dir / "f.bin";
    PutFile(Path, Pattern(50));
    {
        // Read-write keeps the content and writes in place.
        TFileStream F(Path, TFileMode::fmOpenReadWrite);
        // Differs from the pattern's own byte 10, which is 317 - 256 = 61, so the comparison
        // proves that the write landed, and the other 49 bytes prove that nothing was cut.
        const uint8_t X = 0xEE;
        F.SetPosition(10);
        F.WriteBuffer(&X, 1);
    }
    TBytes Expect = Pattern(50);
    Expect[10] = 0xEE;
    EXPECT_EQ(FileBytes(Path), Expect);

    try {
        TFileStream F(Path, TFileMode::fmCreateExclusive);
        FAIL() << "an existing file was opened exclusively";
    } catch (const EFileError& E) {
        EXPECT_EQ(E.Errno(), EEXIST);
    }
    EXPECT_EQ(FileBytes(Path), Expect) << "a refused exclusive create touched the file";

    { TFileStream F(Path, TFileMode::fmCreate); }
    EXPECT_TRUE(FileBytes(Path).empty()) << "create must truncate";
}

TEST(PlatFileStream, CreatedFilesTakeTheModeLessUmaskAndCloseOnExec) {
    TTempDir Dir;
    // The umask belongs to the whole process. It is fixed here so that the expected modes do not
    // depend on the caller's, and put back before the first assertion that could leave the test
    // early.
    const mode_t Umask = ::umask(022);
    const std::string Excl = Dir / "excl";
    const std::string Plain = Dir / "plain";
    const std::string Modes = Dir / "modes";
    // The two open modes below need a file that is already there.
    PutFile(Modes, {});
    TFileStream A(Excl, TFileMode::fmCreateExclusive, 0600);
    TFileStream B(Plain, TFileMode::fmCreate);
    TFileStream C(Modes, TFileMode::fmOpenReadWrite);
    TFileStream D(Modes, TFileMode::fmOpenRead);
    ::umask(Umask);

    struct stat St {};
    ASSERT_EQ(::stat(Excl.c_str(), &St), 0);
    // The mask drops the file type bits, leaving the permissions. 0600 has no bits in common with
    // the umask 022, so it comes through whole.
    EXPECT_EQ(St.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(Plain.c_str(), &St), 0);
    EXPECT_EQ(St.st_mode & 0777, 0644u);
    // No descriptor may leak into a program started later (the file manager).
    for (const TFileStream* F : {&A, &B, &C, &D}) {
        EXPECT_NE(::fcntl(F->Handle(), F_GETFD) & FD_CLOEXEC, 0) << F->Path();
    }
}

TEST(PlatFileStream, FailuresNameThePathAndTheReason) {
    TTempDir Dir;
    const std::string Missing = Dir / "missing.bin";
    try {
        TFileStream F(Missing, TFileMode::fmOpenRead);
        FAIL() << "opened a missing file";
    } catch (const EFileError& E) {
        EXPECT_EQ(E.Errno(), ENOENT);
        EXPECT_EQ(std::string(E.what()), Missing + ": No such file or directory");
    }

    const std::string Path = Dir / "w.bin";
    TFileStream W(Path, TFileMode::fmCreate);
    uint8_t B[4] = {};
    try {
        // The kernel refuses a read on a descriptor opened for writing alone with EBADF, and the
        // stream must pass that on instead of reporting an end of file.
        W.Read(B, 4);
        FAIL() << "read from a write-only file";
    } catch (const EFileError& E) {
        EXPECT_EQ(E.Errno(), EBADF);
        EXPECT_EQ(std::string(E.what()), Path + ": Bad file descriptor");
    }

    int P[2];
    ASSERT_EQ(::pipe(P), 0);
    // A stream made from a descriptor has no path, so the name given here takes its place in error
    // texts.
    TFileStream Pipe(P[0], "the pipe");
    TFileStream PipeW(P[1], "the pipe end");
    try {
        Pipe.Seek(0, TSeekOrigin::soEnd);
        FAIL() << "seek on a pipe";
    } catch (const EFileError& E) {
        EXPECT_EQ(std::string(E.what()), "the pipe: Illegal seek");
    }
    // /dev/full is the real full disk.
    TFileStream Full("/dev/full", TFileMode::fmOpenReadWrite);
    try {
        Full.WriteBuffer(B, 4);
        FAIL() << "wrote to /dev/full";
    } catch (const EFileError& E) {
        EXPECT_EQ(E.Errno(), ENOSPC);
        EXPECT_EQ(std::string(E.what()), "/dev/full: No space left on device");
    }
}

// Counts handled signals. The handler runs in the reading thread while the writer thread polls the
// count, hence the atomic.
std::atomic<int> GSignals{0};
void NoteSignal(int) {
    GSignals.fetch_add(1);
}

// A signal that interrupts a blocking read must not turn into an error. Each
// signal is sent once the reader is seen blocked in read, and the next once
// the last was handled, so that every one interrupts a read that waits.
TEST(PlatFileStream, InterruptedReadIsResumed) {
    // The former action is kept in Old and restored at the end, since signal actions hold for the
    // whole process.
    struct sigaction Act {};
    struct sigaction Old {};
    Act.sa_handler = NoteSignal;
    Act.sa_flags = 0; // no SA_RESTART: the kernel hands EINTR to read()
    sigemptyset(&Act.sa_mask);
    ASSERT_EQ(::sigaction(SIGUSR1, &Act, &Old), 0);

    int P[2];
    ASSERT_EQ(::pipe(P), 0);
    TFileStream In(P[0], "pipe");
    // The test's own thread is the reader. The writer needs it in two forms: the pthread handle to
    // aim the signal, and the kernel's thread id to look up whether it is waiting.
    const pthread_t Reader = ::pthread_self();
    const std::atomic<pid_t> ReaderTid{qvel_test::OwnThreadId()};
    GSignals.store(0);
    // Lets the writer stop waiting for a blocked read if the read has already ended, for instance
    // with the very error this test looks for.
    std::atomic<bool> ReadEnded{false};
    std::thread Writer([&] {
        for (int I = 0; I < 5; ++I) {
            if (!qvel_test::WaitUntilWaiting(
                    ReaderTid, [&] { return ReadEnded.load(); }, SYS_read)) {
                ADD_FAILURE() << "the reader was not waiting in read for signal " << I;
                break;
            }
            ::pthread_kill(Reader, SIGUSR1);
            while (GSignals.load() == I) {
                std::this_thread::yield();
            }
        }
        // Sent after the loop, so the read has nothing to return while signals arrive. It is also
        // sent after a break, which releases a reader that still waits.
        const uint8_t Data[3] = {1, 2, 3};
        EXPECT_EQ(::write(P[1], Data, 3), 3);
        ::close(P[1]);
    });
    uint8_t Got[3] = {};
    // An exception caught here cannot skip the join below; destroying a thread that was not joined
    // would end the program.
    EXPECT_NO_THROW(In.ReadBuffer(Got, 3));
    ReadEnded.store(true);
    Writer.join();
    EXPECT_EQ(TBytes(Got, Got + 3), (TBytes{1, 2, 3}));
    ::sigaction(SIGUSR1, &Old, nullptr);
}

} // namespace
