/*
 * Compares path text with a closing separator added, so "/a/b" takes "/a/b/c" but not "/a/b/"
 * itself.
 */
#include "platform/plat_path.h"

namespace plat {

bool PathBelow(const std::string& Inner, const std::string& Outer) {
    std::string Prefix = Outer;
    if (Prefix.empty() || Prefix.back() != '/') {
        Prefix += '/';
    }
    return PathTextStartsWith(Inner, Prefix) && !SamePathText(Inner, Prefix);
}

} // namespace plat
