#include "platform/plat_path.h"

#include <algorithm>
#include <filesystem>

namespace plat {

namespace {

// UTF-8 both ways: a path from narrow text would take the system's code page on
// Windows.
std::filesystem::path FromUtf8(const std::string& Text) {
    return std::filesystem::path(std::u8string(Text.begin(), Text.end()));
}

std::string ToUtf8(const std::filesystem::path& Path) {
    const std::u8string Text = Path.generic_u8string();
    return std::string(Text.begin(), Text.end());
}

// A share's path ("//server/share/x"), normalised below its root: the system's
// path type may not know the share as a root and would fold "//" into "/".
std::string NormalBelowShare(const std::string& Path, size_t Share) {
    std::string Root = Path.substr(0, Share);
    std::replace(Root.begin(), Root.end(), '\\', '/');
    if (Share == Path.size()) {
        return Root;
    }
    return Root + ToUtf8(FromUtf8(Path.substr(Share)).lexically_normal());
}

} // namespace

std::string AbsolutePath(const std::string& Path) {
    if (const size_t Share = ShareRootLength(Path)) {
        return NormalBelowShare(Path, Share);
    }
    return ToUtf8(std::filesystem::absolute(FromUtf8(Path)).lexically_normal());
}

std::string AbsolutePath(const std::string& Path, std::error_code& Ec) {
    if (const size_t Share = ShareRootLength(Path)) {
        Ec.clear();
        return NormalBelowShare(Path, Share);
    }
    const std::filesystem::path P = std::filesystem::absolute(FromUtf8(Path), Ec);
    return Ec ? Path : ToUtf8(P.lexically_normal());
}

std::string NormalPath(const std::string& Path) {
    if (const size_t Share = ShareRootLength(Path)) {
        return NormalBelowShare(Path, Share);
    }
    return ToUtf8(FromUtf8(Path).lexically_normal());
}

bool PathBelow(const std::string& Inner, const std::string& Outer) {
    std::string Prefix = Outer;
    if (Prefix.empty() || Prefix.back() != '/') {
        Prefix += '/';
    }
    return PathTextStartsWith(Inner, Prefix) && !SamePathText(Inner, Prefix);
}

bool IsRootPath(const std::string& Path) {
    if (const size_t Share = ShareRootLength(Path)) {
        return Path.find_first_not_of("/\\", Share) == std::string::npos;
    }
    const std::filesystem::path P = FromUtf8(Path);
    return P.has_root_path() && P.relative_path().empty();
}

} // namespace plat
