// Letter case as Unicode's simple case folding sees it: one code point to one,
// from a table generated from the Unicode data (scripts/casefold_table.pl), so
// that Linux and Windows fold every name alike.
#include "core/vel_pipeline.h"
#include "platform/plat_path.h"
#include "platform/plat_text.h"

#include <algorithm>
#include <iterator>
#include <unordered_map>

namespace vel {

namespace {

struct TFoldRun {
    char32_t First, Last;
    int32_t Offset;
    uint32_t Step;
};

constexpr TFoldRun FoldRuns[] = {
#include "core/vel_casefold_table.inc"
};

std::string Shown(const std::string& Rel) {
    return plat::DisplayText(plat::ShownPath(Rel));
}

} // namespace

char32_t SimpleCaseFold(char32_t Cp) {
    // The runs are sorted and do not overlap: the last one starting at or
    // before Cp is the only one that can hold it.
    const auto* After = std::upper_bound(std::begin(FoldRuns), std::end(FoldRuns), Cp,
                                         [](char32_t C, const TFoldRun& R) { return C < R.First; });
    if (After == std::begin(FoldRuns)) {
        return Cp;
    }
    const TFoldRun& Run = *(After - 1);
    if (Cp > Run.Last || (Cp - Run.First) % Run.Step != 0) {
        return Cp;
    }
    return static_cast<char32_t>(static_cast<int32_t>(Cp) + Run.Offset);
}

std::u32string FoldedName(const std::string& Utf8) {
    std::u32string Text = plat::DecodeUtf8(Utf8);
    std::transform(Text.begin(), Text.end(), Text.begin(), SimpleCaseFold);
    return Text;
}

void CheckCaseDistinctNames(const std::vector<TSrcEntry>& List) {
    // Two names of one folder that fold alike fold alike as whole relative
    // names; a folder comes before what it holds, so the first clash found is
    // the outermost one.
    std::unordered_map<std::u32string, const std::string*> Seen;
    Seen.reserve(List.size());
    for (const TSrcEntry& E : List) {
        const auto [At, New] = Seen.emplace(FoldedName(E.Rel), &E.Rel);
        if (!New) {
            throw EVelError("Two names differ only in letter case, which Windows cannot hold in "
                            "one folder, and the locked program may be opened there: " +
                            Shown(*At->second) + " and " + Shown(E.Rel));
        }
    }
}

} // namespace vel
