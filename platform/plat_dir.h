// Directory search and file status. Items come back in byte order of their
// names so that listings, and the payloads made from them, are the same from
// run to run.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plat {

enum class TDirKind { dkDirectory, dkFile, dkLink, dkOther };

struct TDirItem {
    std::string Name;
    TDirKind Kind = TDirKind::dkOther;
    // Bytes of a regular file; 0 for every other kind.
    int64_t Size = 0;
    // Last modification, nanoseconds since 1970 UTC, held to the range.
    int64_t MTime = 0;
    // A regular file its owner may run; never on a system without the bit.
    bool Executable = false;
};

// The items of Dir, "." and ".." left out, each classified without following
// links. A folder that cannot be opened or read, or an item whose status cannot
// be read, raises EFileError naming it: a listing with holes would lock less
// than the user chose without a word. An item that vanishes between the read
// and its status is left out.
std::vector<TDirItem> FindItems(const std::string& Dir);

// What a dkOther item is, where the system tells.
enum class TSpecialKind { skNone, skFifo, skDevice, skSocket };

struct TPathStat {
    bool Exists = false;
    TDirKind Kind = TDirKind::dkOther;
    int64_t Size = 0;
    int64_t MTime = 0;
    bool Executable = false;
    TSpecialKind Special = TSpecialKind::skNone;
};

// Status of Path; FollowLinks decides whether a link reports itself or its
// target. A dangling link followed does not exist.
TPathStat StatPath(const std::string& Path, bool FollowLinks);

} // namespace plat
