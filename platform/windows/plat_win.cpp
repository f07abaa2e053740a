/*
 * Converts text, paths, times, error codes and console events between their Windows form and the
 * UTF-8, errno and signal forms used by the rest of the platform layer. A path goes through
 * WidePath into a wide call, and a handle that call opens can be handed to AdoptHandle and later
 * reached again through HandleOf. When a system call fails, RaiseLastError turns the thread's last
 * error into an errno value and raises it with the path. The functions keep no state of their own
 * between calls.
 */
#include "platform/windows/plat_win.h"

#include "platform/plat_stream.h"

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cwchar>
#include <limits>

namespace plat::win {

std::wstring Wide(const std::string& Utf8) {
    // MultiByteToWideChar fails on a length of zero, so without this return empty text would be
    // raised as EILSEQ.
    if (Utf8.empty())
        return {};
    const int Size = static_cast<int>(Utf8.size());
    // The first call only counts units and the second fills the buffer; as the length is passed,
    // no terminator is counted.
    const int N = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, Utf8.data(), Size, nullptr, 0);
    if (N <= 0)
        RaiseFileError(Utf8, EILSEQ);
    std::wstring Out(static_cast<size_t>(N), L'\0');
    MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, Utf8.data(), Size, Out.data(), N);
    return Out;
}

std::string Narrow(const wchar_t* Text, size_t Length) {
    if (Length == 0)
        return {};
    const int Size = static_cast<int>(Length);
    // With no flags set, an unpaired surrogate becomes U+FFFD instead of failing, so unlike Wide
    // this does not raise on malformed text.
    const int N = WideCharToMultiByte(CP_UTF8, 0, Text, Size, nullptr, 0, nullptr, nullptr);
    std::string Out(static_cast<size_t>(N > 0 ? N : 0), '\0');
    WideCharToMultiByte(CP_UTF8, 0, Text, Size, Out.data(), N, nullptr, nullptr);
    return Out;
}

std::wstring WidePath(const std::string& Path) {
    std::wstring Out = Wide(Path);
    for (wchar_t& C : Out)
        if (C == L'/')
            C = L'\\';
    // This test must precede the share test, since "\\?\" also begins with two backslashes and
    // would get a second prefix.
    if (Out.size() < MAX_PATH || Out.rfind(L"\\\\?\\", 0) == 0)
        return Out;
    // The two leading backslashes are replaced: "\\server\share\f" becomes
    // "\\?\UNC\server\share\f".
    if (Out.rfind(L"\\\\", 0) == 0)
        return L"\\\\?\\UNC\\" + Out.substr(2);
    if (Out.size() >= 3 && Out[1] == L':' && Out[2] == L'\\')
        return L"\\\\?\\" + Out;
    // A long relative path stays as it is, because the "\\?\" form takes only full paths.
    return Out;
}

// Many codes share one errno, so the mapping cannot be reversed: a file another program holds open
// gives EACCES, just as a denied permission does.
int ErrnoOf(DWORD Error) {
    switch (Error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
        return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
        return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_PARAMETER:
        return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE:
        return ENAMETOOLONG;
    case ERROR_DIRECTORY:
        return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY:
        return ENOTEMPTY;
    case ERROR_TOO_MANY_OPEN_FILES:
        return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
        return ENOMEM;
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
        return EPIPE;
    default:
        return EIO;
    }
}

// The descriptor still owns the handle: end it with _close, not CloseHandle.
HANDLE HandleOf(int Fd) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(Fd));
}

int AdoptHandle(HANDLE H, int CrtFlags, const std::string& Shown) {
    const int Fd = _open_osfhandle(reinterpret_cast<intptr_t>(H), CrtFlags | _O_BINARY);
    if (Fd < 0) {
        CloseHandle(H);
        RaiseFileError(Shown, EMFILE);
    }
    return Fd;
}

std::wstring PathOfHandle(HANDLE H, const std::string& Shown) {
    std::wstring Out(MAX_PATH, L'\0');
    for (;;) {
        const DWORD N = GetFinalPathNameByHandleW(H, Out.data(), static_cast<DWORD>(Out.size()),
                                                  FILE_NAME_NORMALIZED);
        if (N == 0)
            RaiseLastError(Shown);
        // On success N leaves out the terminator and is below the buffer size; otherwise it is the
        // size needed, and the loop asks again.
        if (N < Out.size()) {
            Out.resize(N);
            return Out;
        }
        Out.resize(N + 1);
    }
}

namespace {

// 1970-01-01 in file time.
constexpr int64_t UnixEpochTicks = 116444736000000000;
constexpr int64_t NanosPerTick = 100;

} // namespace

int64_t NanosOf(const FILETIME& Time) {
    const uint64_t Ticks = (static_cast<uint64_t>(Time.dwHighDateTime) << 32) | Time.dwLowDateTime;
    constexpr int64_t Most = std::numeric_limits<int64_t>::max() / NanosPerTick;
    // Before 1677 and from 2262 on there is no such count.
    if (Ticks > static_cast<uint64_t>(Most) + UnixEpochTicks) {
        return std::numeric_limits<int64_t>::max();
    }
    // The test above has already bounded Ticks, so this cast to signed cannot overflow.
    if (static_cast<int64_t>(Ticks) < UnixEpochTicks - Most) {
        return std::numeric_limits<int64_t>::min();
    }
    return (static_cast<int64_t>(Ticks) - UnixEpochTicks) * NanosPerTick;
}

FILETIME FileTimeOf(int64_t Nanos) {
    // Rounded down, also before 1970; the earliest count is still after 1601.
    int64_t Ticks = Nanos / NanosPerTick;
    // Division truncates toward zero, so a negative remainder needs one tick less: -250 gives -2,
    // then -3, which NanosOf reads back as -300.
    if (Nanos % NanosPerTick < 0) {
        --Ticks;
    }
    const auto Value = static_cast<uint64_t>(Ticks + UnixEpochTicks);
    FILETIME T;
    T.dwLowDateTime = static_cast<DWORD>(Value);
    T.dwHighDateTime = static_cast<DWORD>(Value >> 32);
    return T;
}

int SignalOfConsoleEvent(DWORD Event) {
    switch (Event) {
    case CTRL_C_EVENT:
        return SIGINT;
    case CTRL_BREAK_EVENT:
        return SIGBREAK;
    case CTRL_CLOSE_EVENT:
        return SIGTERM;
    default:
        return 0;
    }
}

// For a close event this never returns, so a handler must record its stop request before calling
// it.
void HoldOnClose(DWORD Event) {
    if (Event == CTRL_CLOSE_EVENT) {
        Sleep(INFINITE);
    }
}

std::vector<std::string> CommandLineArgs() {
    std::vector<std::string> Args;
    int Count = 0;
    LPWSTR* Wides = CommandLineToArgvW(GetCommandLineW(), &Count);
    // On failure the list is empty, without even the program's name.
    if (Wides == nullptr) {
        return Args;
    }
    for (int I = 0; I < Count; ++I) {
        std::string Arg = Narrow(Wides[I], wcslen(Wides[I]));
        // Every argument is changed, not just paths; UTF-8 never uses the backslash byte inside a
        // longer character.
        std::replace(Arg.begin(), Arg.end(), '\\', '/');
        Args.push_back(std::move(Arg));
    }
    LocalFree(Wides);
    return Args;
}

// Call this directly after the failed call, before another system call can replace the last error.
void RaiseLastError(const std::string& Path) {
    RaiseFileError(Path, ErrnoOf(GetLastError()));
}

} // namespace plat::win
