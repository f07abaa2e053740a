// What the file system does the same on every system.
#include "platform/plat_fs.h"

#include <algorithm>

namespace plat {

// Walks on from the folder the last walk ended in when Parts lies in it or below
// it, from the target folder otherwise.
const TWalk& TFolderWalker::Walk(const std::vector<std::string>& Parts) {
    const bool Below = FLast.Fd.IsOpen() && FParts.size() <= Parts.size() &&
                       std::equal(FParts.begin(), FParts.end(), Parts.begin());
    if (!Below || FParts.size() != Parts.size()) {
        TWalk Next = Below ? WalkFrom(FLast.Fd.Get(), Parts, FParts.size())
                           : WalkFrom(FBaseFd.Get(), Parts, 0);
        FLast = std::move(Next);
        FParts = Parts;
    }
    return FLast;
}

// A folder is made after its parent, so the record read backwards comes deepest
// first; the folders held open go first, since Windows cannot remove those.
void TFolderWalker::RemoveMade() noexcept {
    FLast = TWalk();
    FParts.clear();
    for (auto It = FMadeBelow.rbegin(); It != FMadeBelow.rend(); ++It) {
        RemoveBelow(*It);
    }
    FBaseFd.Reset(-1);
    for (auto It = FMadeAbove.rbegin(); It != FMadeAbove.rend(); ++It) {
        RemoveEmptyFolder(*It);
    }
    FMadeBelow.clear();
    FMadeAbove.clear();
}

TDirKind KindOfPath(const std::string& Path) {
    try {
        const TPathStat St = StatPath(Path, true);
        return St.Exists ? St.Kind : TDirKind::dkOther;
    } catch (const EFileError&) {
        return TDirKind::dkOther;
    }
}

} // namespace plat
