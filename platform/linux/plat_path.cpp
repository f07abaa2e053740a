// Linux file names are case-sensitive: paths compare byte for byte; "//" is
// the root like "/", not a share.
#include "platform/plat_path.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace plat {

size_t ShareRootLength(const std::string&) {
    return 0;
}

bool SamePathText(const std::string& A, const std::string& B) {
    return A == B;
}

bool PathTextStartsWith(const std::string& Path, const std::string& Prefix) {
    return Path.starts_with(Prefix);
}

std::string TypedPath(const std::string& Typed) {
    return Typed;
}

std::string HomeFolder() {
    if (const char* Home = std::getenv("HOME"); Home != nullptr && *Home != 0) {
        return Home;
    }
    const passwd* Account = getpwuid(getuid());
    return Account != nullptr && Account->pw_dir != nullptr ? Account->pw_dir : "";
}

} // namespace plat
