// A share's root ("//server/share") is a root of its own. Windows file
// systems compare names without regard to case, code unit by code unit after
// the system's upper-case mapping: CompareStringOrdinal with IgnoreCase is
// that comparison. Its upper-case mapping keeps the number of UTF-16 code
// units, so a prefix is a count of them. Paths reach the system as UTF-16
// (GetFullPathNameW), never through the ANSI code page of a narrow path.
#include "platform/plat_path.h"

#include "platform/plat_stream.h"
#include "platform/windows/plat_win.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cwchar>
#include <vector>

namespace plat {

namespace {

bool SameUnits(const std::wstring& A, size_t ALen, const std::wstring& B, size_t BLen) {
    return CompareStringOrdinal(A.c_str(), static_cast<int>(ALen), B.c_str(),
                                static_cast<int>(BLen), TRUE) == CSTR_EQUAL;
}

bool IsSeparator(char C) {
    return C == '/' || C == '\\';
}

bool IsDriveLetter(char C) {
    return (C >= 'A' && C <= 'Z') || (C >= 'a' && C <= 'z');
}

// The length of Path's root: a share's with the separator after it, "C:/",
// "C:" (relative to that drive's folder), "/"; 0 for a relative path.
size_t RootLength(const std::string& Path) {
    if (const size_t Share = ShareRootLength(Path)) {
        return Share < Path.size() ? Share + 1 : Share;
    }
    if (Path.size() >= 2 && IsDriveLetter(Path[0]) && Path[1] == ':') {
        return Path.size() >= 3 && IsSeparator(Path[2]) ? 3 : 2;
    }
    return !Path.empty() && IsSeparator(Path[0]) ? 1 : 0;
}

// "." and empty components dropped, ".." taking the one before it away (a
// root has no parent), "/" between the components; a path that ended in a
// separator, "." or ".." keeps one separator at its end, as the system's
// path type does.
std::string Normal(const std::string& Path) {
    const size_t Root = RootLength(Path);
    std::string Out = Path.substr(0, Root);
    std::replace(Out.begin(), Out.end(), '\\', '/');
    std::vector<std::string> Parts;
    bool DirEnd = false;
    for (size_t Start = Root; Start <= Path.size();) {
        size_t End = Path.find_first_of("/\\", Start);
        if (End == std::string::npos) {
            End = Path.size();
        }
        const std::string Part = Path.substr(Start, End - Start);
        DirEnd = Part.empty() || Part == "." || Part == "..";
        if (Part == "..") {
            if (!Parts.empty() && Parts.back() != "..") {
                Parts.pop_back();
            } else if (Root == 0) {
                Parts.push_back(Part);
                DirEnd = false;
            }
        } else if (!DirEnd) {
            Parts.push_back(Part);
        }
        Start = End + 1;
    }
    for (size_t I = 0; I < Parts.size(); ++I) {
        Out += (I == 0 ? "" : "/") + Parts[I];
    }
    if (Parts.empty()) {
        return Out.empty() ? std::string(".") : Out;
    }
    if (DirEnd) {
        Out += '/';
    }
    return Out;
}

// The system's full form of a path that is not a share's: a relative one
// joined to the working folder (or to its drive's folder), "\" in the "/"
// form. 0 and the system's error when it cannot be had.
std::string FullForm(const std::string& Path, DWORD& Error) {
    std::wstring Wide = win::Wide(Path);
    std::replace(Wide.begin(), Wide.end(), L'/', L'\\');
    std::wstring Out(MAX_PATH, L'\0');
    for (;;) {
        const DWORD N =
            GetFullPathNameW(Wide.c_str(), static_cast<DWORD>(Out.size()), Out.data(), nullptr);
        if (N == 0) {
            Error = GetLastError();
            return Path;
        }
        if (N < Out.size()) {
            Out.resize(N);
            break;
        }
        Out.resize(N);
    }
    Error = 0;
    return Normal(win::Narrow(Out.data(), Out.size()));
}

} // namespace

size_t ShareRootLength(const std::string& Path) {
    if (Path.size() < 5 || !IsSeparator(Path[0]) || !IsSeparator(Path[1]) || IsSeparator(Path[2])) {
        return 0;
    }
    const size_t Server = Path.find_first_of("/\\", 2);
    if (Server == std::string::npos || Server + 1 >= Path.size() || IsSeparator(Path[Server + 1])) {
        return 0;
    }
    const size_t Share = Path.find_first_of("/\\", Server + 1);
    return Share == std::string::npos ? Path.size() : Share;
}

std::string AbsolutePath(const std::string& Path) {
    if (ShareRootLength(Path) != 0) {
        return Normal(Path);
    }
    DWORD Error = 0;
    std::string Full = FullForm(Path, Error);
    if (Error != 0) {
        RaiseFileError(Path, win::ErrnoOf(Error));
    }
    return Full;
}

std::string AbsolutePath(const std::string& Path, std::error_code& Ec) {
    Ec.clear();
    if (ShareRootLength(Path) != 0) {
        return Normal(Path);
    }
    DWORD Error = 0;
    std::string Full;
    try {
        Full = FullForm(Path, Error);
    } catch (const EFileError& E) {
        Ec.assign(E.Errno(), std::generic_category());
        return Path;
    }
    if (Error != 0) {
        Ec.assign(win::ErrnoOf(Error), std::generic_category());
        return Path;
    }
    return Full;
}

std::string NormalPath(const std::string& Path) {
    return Normal(Path);
}

bool IsRootPath(const std::string& Path) {
    const size_t Root = RootLength(Path);
    return Root != 0 && Root == Path.size() && !(Root == 2 && Path[1] == ':');
}

bool SamePathText(const std::string& A, const std::string& B) {
    const std::wstring WideA = win::Wide(A), WideB = win::Wide(B);
    return SameUnits(WideA, WideA.size(), WideB, WideB.size());
}

bool PathTextStartsWith(const std::string& Path, const std::string& Prefix) {
    const std::wstring WidePath = win::Wide(Path), WidePrefix = win::Wide(Prefix);
    return WidePath.size() >= WidePrefix.size() &&
           SameUnits(WidePath, WidePrefix.size(), WidePrefix, WidePrefix.size());
}

std::string TypedPath(const std::string& Typed) {
    std::string Path = Typed;
    std::replace(Path.begin(), Path.end(), '\\', '/');
    return Path;
}

std::string HomeFolder() {
    // Read as UTF-16: the narrow environment is in the ANSI code page.
    const wchar_t* Home = _wgetenv(L"USERPROFILE");
    return Home != nullptr ? TypedPath(win::Narrow(Home, std::wcslen(Home))) : std::string();
}

std::string ShownPath(const std::string& Path) {
    std::string Out = Path;
    std::replace(Out.begin(), Out.end(), '/', '\\');
    return Out;
}

} // namespace plat
