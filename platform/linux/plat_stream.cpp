/*
 * Gives byte-stream access to one file descriptor and turns failed system calls into errors that
 * name the path. A TFileStream owns its descriptor from construction until Close or the
 * destructor, with FFd at -1 once closed. Write withdraws the synced mark and Sync sets it again,
 * so the mark speaks only for data written before the last successful Sync.
 */
#include "platform/plat_stream.h"

#include "platform/plat_text.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace plat {

namespace {

int WhenceOf(TSeekOrigin Origin) {
    switch (Origin) {
    case TSeekOrigin::soBeginning:
        return SEEK_SET;
    case TSeekOrigin::soCurrent:
        return SEEK_CUR;
    case TSeekOrigin::soEnd:
        return SEEK_END;
    }
    return SEEK_SET;
}

int OpenFlags(TFileMode Mode) {
    switch (Mode) {
    case TFileMode::fmOpenRead:
        return O_RDONLY;
    case TFileMode::fmOpenReadWrite:
        return O_RDWR;
    // Creating empties an existing file, while the exclusive mode fails if the name is taken. Both
    // open for writing only, so Read fails on such a stream.
    case TFileMode::fmCreate:
        return O_WRONLY | O_CREAT | O_TRUNC;
    case TFileMode::fmCreateExclusive:
        return O_WRONLY | O_CREAT | O_EXCL;
    }
    return O_RDONLY;
}

} // namespace

std::string FileErrorText(const std::string& Path, int Errno) {
    char Buf[256];
    // The GNU strerror_r returns its text, which need not be in Buf.
    const char* Reason = strerror_r(Errno, Buf, sizeof Buf);
    return DisplayText(Path) + ": " + Reason;
}

// ---- TFileStream ------------------------------------------------------------

TFileStream::TFileStream(const std::string& Path, TFileMode Mode, TPerms Perms) : FPath(Path) {
    // Close-on-exec keeps the descriptor out of programs started later.
    const int Flags = OpenFlags(Mode) | O_CLOEXEC;
    do {
        FFd = ::open(Path.c_str(), Flags, static_cast<mode_t>(Perms));
    } while (FFd < 0 && errno == EINTR);
    if (FFd < 0) {
        RaiseFileError(FPath, errno);
    }
}

// Takes ownership: the caller must not close Fd as well.
TFileStream::TFileStream(int Fd, std::string Path) : FFd(Fd), FPath(std::move(Path)) {}

// An error from close is lost here; call Close to learn of it.
TFileStream::~TFileStream() {
    if (FFd >= 0) {
        ::close(FFd);
    }
}

// May return fewer bytes than Count; for a positive Count, 0 means the end of input.
int32_t TFileStream::Read(void* Buffer, int32_t Count) {
    if (Count <= 0) {
        return 0;
    }
    ssize_t N;
    do {
        N = ::read(FFd, Buffer, static_cast<size_t>(Count));
    } while (N < 0 && errno == EINTR);
    if (N < 0) {
        RaiseFileError(FPath, errno);
    }
    return static_cast<int32_t>(N);
}

int32_t TFileStream::Write(const void* Buffer, int32_t Count) {
    const auto* P = static_cast<const uint8_t*>(Buffer);
    int32_t Done = 0;
    // Cleared before the first byte goes out, so a write that fails halfway also leaves the stream
    // unsynced.
    FSynced = false;
    // A regular file takes a partial write when the disk is nearly full; the
    // next write then reports why.
    while (Done < Count) {
        const ssize_t N = ::write(FFd, P + Done, static_cast<size_t>(Count - Done));
        if (N < 0) {
            if (errno == EINTR) {
                continue;
            }
            RaiseFileError(FPath, errno);
        }
        if (N == 0) {
            break;
        }
        Done += static_cast<int32_t>(N);
    }
    return Done;
}

// Returns the new position from the start: -4 from the end of a 100-byte file gives 96.
int64_t TFileStream::Seek(int64_t Offset, TSeekOrigin Origin) {
    const off_t Pos = ::lseek(FFd, static_cast<off_t>(Offset), WhenceOf(Origin));
    if (Pos < 0) {
        RaiseFileError(FPath, errno);
    }
    return Pos;
}

void TFileStream::Sync() {
    if (::fsync(FFd) != 0) {
        RaiseFileError(FPath, errno);
    }
    FSynced = true;
}

void TFileStream::Close() {
    if (FFd < 0) {
        return;
    }
    const int Fd = FFd;
    // Given up before the call, so that if an error is raised the destructor doesn't close the
    // number again, which another open may have been given by then.
    FFd = -1;
    // Linux releases the descriptor even when close is interrupted, so EINTR is
    // neither retried nor a failure.
    if (::close(Fd) != 0 && errno != EINTR) {
        RaiseFileError(FPath, errno);
    }
}

} // namespace plat
