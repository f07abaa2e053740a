// Linux file names are case-sensitive: paths compare byte for byte; "//" is
// the root like "/", not a share.
#include "platform/plat_path.h"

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

} // namespace plat
