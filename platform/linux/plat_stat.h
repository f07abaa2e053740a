// A file's status as the portable layer sees it, from what stat reports.
#pragma once

#include "platform/plat_dir.h"

#include <sys/stat.h>

namespace plat {

inline TPathStat FromStat(const struct stat& St) {
    TPathStat R;
    R.Exists = true;
    if (S_ISDIR(St.st_mode)) {
        R.Kind = TDirKind::dkDirectory;
    } else if (S_ISREG(St.st_mode)) {
        R.Kind = TDirKind::dkFile;
        R.Size = static_cast<int64_t>(St.st_size);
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
