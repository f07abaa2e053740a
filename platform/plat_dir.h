// Directory search and file status. Items come back in byte order of their
// names so that listings, and the payloads made from them, are the same from
// run to run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace plat {

enum class TDirKind { dkDirectory, dkFile, dkLink, dkOther };

struct TDirItem {
    std::string Name;
    TDirKind Kind = TDirKind::dkOther;
    // Bytes of a regular file; 0 for every other kind.
    int64_t Size = 0;
};

// The items of Dir, "." and ".." left out, each classified without following
// links. Nothing when the folder cannot be opened. An item that vanishes
// between the read and its status is left out.
std::optional<std::vector<TDirItem>> FindItems(const std::string& Dir);

struct TPathStat {
    bool Exists = false;
    TDirKind Kind = TDirKind::dkOther;
    int64_t Size = 0;
};

// Status of Path; FollowLinks decides whether a link reports itself or its
// target. A dangling link followed does not exist.
TPathStat StatPath(const std::string& Path, bool FollowLinks);

} // namespace plat
