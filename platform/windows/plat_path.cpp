// Windows file systems compare names without regard to case, code unit by code
// unit after the system's upper-case mapping: CompareStringOrdinal with
// IgnoreCase is that comparison. Its upper-case mapping keeps the number of
// UTF-16 code units, so a prefix is a count of them.
#include "platform/plat_path.h"

#include "platform/windows/plat_win.h"

namespace plat {

namespace {

bool SameUnits(const std::wstring& A, size_t ALen, const std::wstring& B, size_t BLen) {
    return CompareStringOrdinal(A.c_str(), static_cast<int>(ALen), B.c_str(),
                                static_cast<int>(BLen), TRUE) == CSTR_EQUAL;
}

} // namespace

bool SamePathText(const std::string& A, const std::string& B) {
    const std::wstring WideA = win::Wide(A), WideB = win::Wide(B);
    return SameUnits(WideA, WideA.size(), WideB, WideB.size());
}

bool PathTextStartsWith(const std::string& Path, const std::string& Prefix) {
    const std::wstring WidePath = win::Wide(Path), WidePrefix = win::Wide(Prefix);
    return WidePath.size() >= WidePrefix.size() &&
           SameUnits(WidePath, WidePrefix.size(), WidePrefix, WidePrefix.size());
}

} // namespace plat
