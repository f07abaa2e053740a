// Linux file names are case-sensitive: paths compare byte for byte; "//" is
// the root like "/", not a share.
#include "platform/plat_path.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace plat {

namespace {

// Going through std::u8string makes the bytes count as UTF-8 whatever the locale.
std::filesystem::path FromUtf8(const std::string& Text) {
    return std::filesystem::path(std::u8string(Text.begin(), Text.end()));
}

std::string ToUtf8(const std::filesystem::path& Path) {
    const std::u8string Text = Path.generic_u8string();
    return std::string(Text.begin(), Text.end());
}

} // namespace

std::string AbsolutePath(const std::string& Path) {
    return ToUtf8(std::filesystem::absolute(FromUtf8(Path)).lexically_normal());
}

// Raises nothing when the current folder can't be read: Ec is set and Path comes back as it was
// given, perhaps still relative.
std::string AbsolutePath(const std::string& Path, std::error_code& Ec) {
    const std::filesystem::path P = std::filesystem::absolute(FromUtf8(Path), Ec);
    return Ec ? Path : ToUtf8(P.lexically_normal());
}

// Works on the text alone, without the disk: "a/./b/../c" becomes "a/c" even where b is a link
// that leads elsewhere.
std::string NormalPath(const std::string& Path) {
    return ToUtf8(FromUtf8(Path).lexically_normal());
}

// The search finds nothing in an empty string either, so emptiness is tested first.
bool IsRootPath(const std::string& Path) {
    return !Path.empty() && Path.find_first_not_of('/') == std::string::npos;
}

size_t ShareRootLength(const std::string&) {
    return 0;
}

bool SamePathText(const std::string& A, const std::string& B) {
    return A == B;
}

// Knows no folder boundaries: "/home/ab" starts with "/home/a".
bool PathTextStartsWith(const std::string& Path, const std::string& Prefix) {
    return Path.starts_with(Prefix);
}

std::string TypedPath(const std::string& Typed) {
    return Typed;
}

// An empty HOME counts as unset; without an account entry the result is empty.
std::string HomeFolder() {
    if (const char* Home = std::getenv("HOME"); Home != nullptr && *Home != 0) {
        return Home;
    }
    const passwd* Account = getpwuid(getuid());
    return Account != nullptr && Account->pw_dir != nullptr ? Account->pw_dir : "";
}

std::string ShownPath(const std::string& Path) {
    return Path;
}

} // namespace plat
