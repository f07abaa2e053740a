// Helpers shared by the source listing and the two pipelines; private to the
// core.
#pragma once

#include "core/vel_core.h"

#include <memory>
#include <string>
#include <vector>

namespace vel {

// Path made absolute and normal, without trailing "/" (but "/" itself), so
// that "." and "dir//" name their folder.
std::string NormalSourcePath(const std::string& Path);
// The text after the last "/" (all of Path when it has none).
std::string LastComponent(const std::string& Path);

// What a listing is for. A lock takes a single file's size from the file
// opened, as it will be read, and refuses a name that cannot be stored.
enum class TListFor { lfShow, lfLock };

// The items of the file or folder Source in payload order, with the sum of
// the file sizes; "Nothing to encrypt: " when Source is neither.
std::vector<TSrcEntry> EnumerateSource(const std::string& Source, int64_t& Total, TListFor For);

// Opens a listed file for reading. Anything that is no longer a regular file
// (or, unless FollowLinks, has become a link) counts as changed.
std::unique_ptr<plat::TFileStream> OpenListedFile(const std::string& Full, bool FollowLinks);
[[noreturn]] void RaiseChanged(const std::string& Full);

// Raises "This name cannot be stored in a locked file: " with the first item
// whose relative name the unlock side would refuse, so that no locked program
// is made that can never be opened.
void CheckStorableNames(const std::vector<TSrcEntry>& List);

// Unicode's simple case folding of one code point, the same table on every
// system; a code point without a folding is itself.
char32_t SimpleCaseFold(char32_t Cp);
// Name with every code point folded (malformed bytes as U+FFFD).
std::u32string FoldedName(const std::string& Utf8);

// Raises "Two names differ only in letter case, ..." with the first two items
// whose relative names fold alike: a folder on Windows cannot hold both, and
// their extraction there would stop half-way.
void CheckCaseDistinctNames(const std::vector<TSrcEntry>& List);

// ---- Key derivation -------------------------------------------------------

inline constexpr int32_t DerivedKeyLen = 32;

// A count the primitive cannot take becomes 0, which it refuses with its own
// message instead of a wrapped negative number.
int32_t IterationsArg(uint32_t Iterations);
void AppendBytes(oru::TSecretBytes& To, oru::TKeyView From);
// HMAC-SHA256 keyed with Key over Label || Middle || HeaderBytes, the
// message built in secret memory.
oru::TSecretBytes LabelledHmac(oru::TKeyView Key, std::string_view Label, oru::TKeyView Middle,
                               const TBytes& HeaderBytes);

} // namespace vel
