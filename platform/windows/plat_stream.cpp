// File streams over CreateFileW. A stream keeps its handle as a C runtime descriptor
// (_open_osfhandle), so that the portable header's descriptor serves here too; reads,
// writes and seeks go to the handle. Reading denies nothing to others (the stub reads
// its own running program); a file open for writing is not shared while it is open.
#include "platform/plat_stream.h"
#include "platform/plat_path.h"

#include "platform/plat_text.h"
#include "platform/windows/plat_win.h"

#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstring>

namespace plat {

namespace {

struct TOpenWay {
    DWORD Access;
    DWORD Share;
    DWORD Disposition;
    int CrtFlags;
};

TOpenWay OpenWayOf(TFileMode Mode) {
    switch (Mode) {
    case TFileMode::fmOpenRead:
        return {GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, OPEN_EXISTING,
                _O_RDONLY};
    case TFileMode::fmOpenReadWrite:
        return {GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, _O_RDWR};
    case TFileMode::fmCreate:
        return {GENERIC_WRITE, 0, CREATE_ALWAYS, _O_WRONLY};
    case TFileMode::fmCreateExclusive:
        return {GENERIC_WRITE, 0, CREATE_NEW, _O_WRONLY};
    }
    return {GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, _O_RDONLY};
}

DWORD MoveMethodOf(TSeekOrigin Origin) {
    switch (Origin) {
    case TSeekOrigin::soBeginning:
        return FILE_BEGIN;
    case TSeekOrigin::soCurrent:
        return FILE_CURRENT;
    case TSeekOrigin::soEnd:
        return FILE_END;
    }
    return FILE_BEGIN;
}

} // namespace

std::string FileErrorText(const std::string& Path, int Errno) {
    char Buf[256] = {};
    if (strerror_s(Buf, sizeof Buf, Errno) != 0)
        std::strcpy(Buf, "Unknown error");
    return DisplayText(ShownPath(Path)) + ": " + Buf;
}

// ---- TFileStream ------------------------------------------------------------

// Permission bits have no meaning here: a new file takes its folder's permissions,
// as Windows gives them.
TFileStream::TFileStream(const std::string& Path, TFileMode Mode, TPerms) : FPath(Path) {
    const TOpenWay Way = OpenWayOf(Mode);
    const HANDLE H = CreateFileW(win::WidePath(Path).c_str(), Way.Access, Way.Share, nullptr,
                                 Way.Disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (H == INVALID_HANDLE_VALUE)
        win::RaiseLastError(FPath);
    FFd = win::AdoptHandle(H, Way.CrtFlags, FPath);
}

TFileStream::TFileStream(int Fd, std::string Path) : FFd(Fd), FPath(std::move(Path)) {}

TFileStream::~TFileStream() {
    if (FFd >= 0)
        _close(FFd);
}

int32_t TFileStream::Read(void* Buffer, int32_t Count) {
    if (Count <= 0)
        return 0;
    DWORD Got = 0;
    if (!ReadFile(win::HandleOf(FFd), Buffer, static_cast<DWORD>(Count), &Got, nullptr)) {
        // The writer of a pipe went away: the data ended.
        if (GetLastError() == ERROR_BROKEN_PIPE)
            return 0;
        win::RaiseLastError(FPath);
    }
    return static_cast<int32_t>(Got);
}

int32_t TFileStream::Write(const void* Buffer, int32_t Count) {
    const auto* P = static_cast<const uint8_t*>(Buffer);
    int32_t Done = 0;
    FSynced = false;
    while (Done < Count) {
        DWORD Put = 0;
        if (!WriteFile(win::HandleOf(FFd), P + Done, static_cast<DWORD>(Count - Done), &Put,
                       nullptr))
            win::RaiseLastError(FPath);
        if (Put == 0)
            break;
        Done += static_cast<int32_t>(Put);
    }
    return Done;
}

int64_t TFileStream::Seek(int64_t Offset, TSeekOrigin Origin) {
    LARGE_INTEGER Distance;
    Distance.QuadPart = Offset;
    LARGE_INTEGER Pos;
    if (!SetFilePointerEx(win::HandleOf(FFd), Distance, &Pos, MoveMethodOf(Origin)))
        win::RaiseLastError(FPath);
    return Pos.QuadPart;
}

void TFileStream::Sync() {
    if (!FlushFileBuffers(win::HandleOf(FFd)))
        win::RaiseLastError(FPath);
    FSynced = true;
}

void TFileStream::Close() {
    if (FFd < 0)
        return;
    const int Fd = FFd;
    FFd = -1;
    if (_close(Fd) != 0)
        RaiseFileError(FPath, errno);
}

} // namespace plat
