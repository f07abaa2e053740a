// Helpers shared by the source listing and the two pipelines; private to the
// core.
#pragma once

#include "core/vel_core.h"

#include <string>
#include <vector>

namespace vel {

// Path made absolute and normal, without trailing "/" (but "/" itself), so
// that "." and "dir//" name their folder.
std::string NormalSourcePath(const std::string& Path);
// The text after the last "/" (all of Path when it has none).
std::string LastComponent(const std::string& Path);

// The items of the file or folder Source in payload order, with the sum of
// the file sizes; "Nothing to encrypt: " when Source is neither.
std::vector<TSrcEntry> EnumerateSource(const std::string& Source, int64_t& Total);

// Raises "This name cannot be stored in a locked file: " with the first item
// whose relative name the unlock side would refuse, so that no locked program
// is made that can never be opened.
void CheckStorableNames(const std::vector<TSrcEntry>& List);

} // namespace vel
