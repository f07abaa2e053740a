// Helpers shared by the source listing and the two pipelines; private to the
// core.
#pragma once

#include "core/vel_core.h"

#include <string>
#include <vector>

namespace vel {

// Path with one trailing "/" removed, if it has one.
std::string WithoutTrailingSlash(const std::string& Path);
// The text after the last "/" (all of Path when it has none).
std::string LastComponent(const std::string& Path);

// Raises "This name cannot be stored in a locked file: " with the first item
// whose relative name the unlock side would refuse, so that no locked program
// is made that can never be opened.
void CheckStorableNames(const std::vector<TSrcEntry>& List);

} // namespace vel
