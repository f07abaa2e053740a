/*
 * Lists a folder's entries and reads the status of single paths, both turned into results by
 * FromStat. FindItems raises an error when the folder or an entry cannot be read, while StatPath
 * answers a failure with a default TPathStat and gives no reason for it.
 */
#include "platform/plat_dir.h"

#include "platform/linux/plat_stat.h"
#include "platform/plat_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>

namespace plat {

namespace {

struct TDirCloser {
    void operator()(DIR* D) const { closedir(D); }
};

} // namespace

std::vector<TDirItem> FindItems(const std::string& Dir) {
    const std::string Folder = Dir.ends_with('/') ? Dir : Dir + '/';
    // Errors name the folder without its slash, except the root: "/tmp" gives Folder "/tmp/" and
    // Shown "/tmp".
    const std::string Shown = Folder.size() > 1 ? Folder.substr(0, Folder.size() - 1) : Folder;
    std::unique_ptr<DIR, TDirCloser> D(opendir(Folder.c_str()));
    if (!D) {
        RaiseFileError(Shown, errno);
    }
    std::vector<TDirItem> Items;
    const int Fd = dirfd(D.get());
    while (true) {
        // readdir returns null both at the end and on failure; errno, cleared before the call,
        // tells the two apart.
        errno = 0;
        const dirent* E = readdir(D.get());
        if (E == nullptr) {
            if (errno != 0) {
                RaiseFileError(Shown, errno);
            }
            break;
        }
        if (std::strcmp(E->d_name, ".") == 0 || std::strcmp(E->d_name, "..") == 0) {
            continue;
        }
        // lstat through the open folder, so a link is seen as a link even when
        // the folder's own path has changed since it was opened.
        struct stat St {};
        if (fstatat(Fd, E->d_name, &St, AT_SYMLINK_NOFOLLOW) != 0) {
            // Removed since readdir returned it: left out rather than failing the list.
            if (errno == ENOENT) {
                continue;
            }
            RaiseFileError(Folder + E->d_name, errno);
        }
        const TPathStat S = FromStat(St);
        Items.push_back({E->d_name, S.Kind, S.Size, S.MTime, S.Executable});
    }
    std::sort(Items.begin(), Items.end(),
              [](const TDirItem& A, const TDirItem& B) { return A.Name < B.Name; });
    return Items;
}

TPathStat StatPath(const std::string& Path, bool FollowLinks) {
    struct stat St {};
    const int Rc = FollowLinks ? stat(Path.c_str(), &St) : lstat(Path.c_str(), &St);
    if (Rc != 0) {
        return {};
    }
    return FromStat(St);
}

} // namespace plat
