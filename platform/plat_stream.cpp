#include "platform/plat_stream.h"

#include "platform/plat_text.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <stdexcept>
#include <unistd.h>

namespace plat {

namespace {

constexpr const char* ReadErrorText = "Stream read error";
constexpr const char* WriteErrorText = "Stream write error";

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

void RaiseFileError(const std::string& Path, int Errno) {
    throw EFileError(FileErrorText(Path, Errno), Errno);
}

// ---- TStream ----------------------------------------------------------------

void TStream::ReadBuffer(void* Buffer, int32_t Count) {
    if (Count < 0) {
        throw EReadError(ReadErrorText);
    }
    auto* P = static_cast<uint8_t*>(Buffer);
    // Pipes and filter streams may hand out less than asked; only the end of
    // the data makes a read short.
    while (Count > 0) {
        const int32_t N = Read(P, Count);
        if (N <= 0) {
            throw EReadError(ReadErrorText);
        }
        P += N;
        Count -= N;
    }
}

void TStream::WriteBuffer(const void* Buffer, int32_t Count) {
    if (Count < 0) {
        throw EWriteError(WriteErrorText);
    }
    const auto* P = static_cast<const uint8_t*>(Buffer);
    while (Count > 0) {
        const int32_t N = Write(P, Count);
        if (N <= 0) {
            throw EWriteError(WriteErrorText);
        }
        P += N;
        Count -= N;
    }
}

int64_t TStream::Size() {
    const int64_t Pos = Seek(0, TSeekOrigin::soCurrent);
    const int64_t End = Seek(0, TSeekOrigin::soEnd);
    Seek(Pos, TSeekOrigin::soBeginning);
    return End;
}

// ---- TFileStream ------------------------------------------------------------

TFileStream::TFileStream(const std::string& Path, TFileMode Mode, TPerms Perms) : FPath(Path) {
    const int Flags = OpenFlags(Mode) | O_CLOEXEC;
    do {
        FFd = ::open(Path.c_str(), Flags, static_cast<mode_t>(Perms));
    } while (FFd < 0 && errno == EINTR);
    if (FFd < 0) {
        RaiseFileError(FPath, errno);
    }
}

TFileStream::TFileStream(int Fd, std::string Path) : FFd(Fd), FPath(std::move(Path)) {}

TFileStream::~TFileStream() {
    if (FFd >= 0) {
        ::close(FFd);
    }
}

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
}

void TFileStream::Close() {
    if (FFd < 0) {
        return;
    }
    const int Fd = FFd;
    FFd = -1;
    // Linux releases the descriptor even when close is interrupted, so EINTR is
    // neither retried nor a failure.
    if (::close(Fd) != 0 && errno != EINTR) {
        RaiseFileError(FPath, errno);
    }
}

// ---- TMemoryStream ----------------------------------------------------------

int32_t TMemoryStream::Read(void* Buffer, int32_t Count) {
    const auto Size = static_cast<int64_t>(FBytes.size());
    if (Count <= 0 || FPos >= Size) {
        return 0;
    }
    const auto N = static_cast<int32_t>(std::min<int64_t>(Count, Size - FPos));
    std::memcpy(Buffer, FBytes.data() + FPos, static_cast<size_t>(N));
    FPos += N;
    return N;
}

int32_t TMemoryStream::Write(const void* Buffer, int32_t Count) {
    if (Count <= 0) {
        return 0;
    }
    const auto End = static_cast<size_t>(FPos) + static_cast<size_t>(Count);
    if (End > FBytes.size()) {
        FBytes.resize(End);
    }
    std::memcpy(FBytes.data() + FPos, Buffer, static_cast<size_t>(Count));
    FPos = static_cast<int64_t>(End);
    return Count;
}

int64_t TMemoryStream::Seek(int64_t Offset, TSeekOrigin Origin) {
    int64_t Base = 0;
    if (Origin == TSeekOrigin::soCurrent) {
        Base = FPos;
    } else if (Origin == TSeekOrigin::soEnd) {
        Base = static_cast<int64_t>(FBytes.size());
    }
    if ((Offset < 0 && Base + Offset < 0) ||
        (Offset > 0 && Offset > std::numeric_limits<int64_t>::max() - Base)) {
        throw std::range_error("Invalid stream position");
    }
    FPos = Base + Offset;
    return FPos;
}

} // namespace plat
