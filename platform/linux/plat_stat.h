// A file's status as the portable layer sees it, from what stat reports.
#pragma once

#include "platform/plat_dir.h"

#include <cstdint>
#include <limits>
#include <sys/stat.h>

namespace plat {

// Seconds and nanoseconds as one count of nanoseconds, held to its range.
inline int64_t NanosOf(const struct timespec& T) {
    constexpr int64_t Giga = 1000000000;
    constexpr int64_t Most = std::numeric_limits<int64_t>::max() / Giga - 1;
    if (T.tv_sec > Most) {
        return std::numeric_limits<int64_t>::max();
    }
    if (T.tv_sec < -Most) {
        return std::numeric_limits<int64_t>::min();
    }
    return static_cast<int64_t>(T.tv_sec) * Giga + T.tv_nsec;
}

inline TPathStat FromStat(const struct stat& St) {
    TPathStat R;
    R.Exists = true;
    R.MTime = NanosOf(St.st_mtim);
    if (S_ISDIR(St.st_mode)) {
        R.Kind = TDirKind::dkDirectory;
    } else if (S_ISREG(St.st_mode)) {
        R.Kind = TDirKind::dkFile;
        R.Size = static_cast<int64_t>(St.st_size);
        R.Executable = (St.st_mode & S_IXUSR) != 0;
    } else if (S_ISLNK(St.st_mode)) {
        R.Kind = TDirKind::dkLink;
    } else if (S_ISFIFO(St.st_mode)) {
        R.Special = TSpecialKind::skFifo;
    } else if (S_ISCHR(St.st_mode) || S_ISBLK(St.st_mode)) {
        R.Special = TSpecialKind::skDevice;
    } else if (S_ISSOCK(St.st_mode)) {
        R.Special = TSpecialKind::skSocket;
    }
    return R;
}

} // namespace plat
