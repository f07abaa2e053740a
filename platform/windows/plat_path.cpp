// A share's root ("//server/share") is a root of its own. Windows file
// systems compare names without regard to case, code unit by code unit after
// the system's upper-case mapping: CompareStringOrdinal with IgnoreCase is
// that comparison. Its upper-case mapping keeps the number of UTF-16 code
// units, so a prefix is a count of them.
#include "platform/plat_path.h"

#include "platform/windows/plat_win.h"

#include <algorithm>
#include <cstdlib>

namespace plat {

namespace {

bool SameUnits(const std::wstring& A, size_t ALen, const std::wstring& B, size_t BLen) {
    return CompareStringOrdinal(A.c_str(), static_cast<int>(ALen), B.c_str(),
                                static_cast<int>(BLen), TRUE) == CSTR_EQUAL;
}

bool IsSeparator(char C) {
    return C == '/' || C == '\\';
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
    const char* Home = std::getenv("USERPROFILE");
    return TypedPath(Home != nullptr ? Home : "");
}

} // namespace plat
