/*
 * Starts programs in a session of their own and leaves them running. ShellOpenFolder makes a
 * folder's path absolute and hands it to SpawnDetached, which builds the argument array, prepares
 * the spawn settings and launches. Failures come back as -1, and the child is not waited for here.
 */
#include "platform/plat_shell.h"

#include <fcntl.h>
#include <filesystem>
#include <spawn.h>

extern char** environ;

namespace plat {

namespace {

// Frees the spawn attributes and file actions on every path.
class TSpawnSetup {
public:
    TSpawnSetup() {
        FAttrOk = posix_spawnattr_init(&FAttr) == 0;
        FActionsOk = posix_spawn_file_actions_init(&FActions) == 0;
    }
    // A copy would destroy the same attributes and actions twice.
    TSpawnSetup(const TSpawnSetup&) = delete;
    TSpawnSetup& operator=(const TSpawnSetup&) = delete;
    ~TSpawnSetup() {
        if (FActionsOk) {
            posix_spawn_file_actions_destroy(&FActions);
        }
        if (FAttrOk) {
            posix_spawnattr_destroy(&FAttr);
        }
    }

    // The child reads end of input from descriptor 0 instead of sharing the caller's terminal
    // input; its output streams are inherited.
    bool Prepare() {
        return FAttrOk && FActionsOk && posix_spawnattr_setflags(&FAttr, POSIX_SPAWN_SETSID) == 0 &&
               posix_spawn_file_actions_addopen(&FActions, 0, "/dev/null", O_RDONLY, 0) == 0;
    }
    const posix_spawnattr_t* Attr() const { return &FAttr; }
    const posix_spawn_file_actions_t* Actions() const { return &FActions; }

private:
    posix_spawnattr_t FAttr{};
    posix_spawn_file_actions_t FActions{};
    bool FAttrOk = false;
    bool FActionsOk = false;
};

} // namespace

int SpawnDetached(const std::vector<std::string>& Argv) {
    if (Argv.empty()) {
        return -1;
    }
    std::vector<char*> Args;
    Args.reserve(Argv.size() + 1);
    for (const std::string& Arg : Argv) {
        // These pointers borrow from Argv, which must stay unchanged until the spawn returns.
        Args.push_back(const_cast<char*>(Arg.c_str()));
    }
    Args.push_back(nullptr);
    TSpawnSetup Setup;
    if (!Setup.Prepare()) {
        return -1;
    }
    pid_t Pid = -1;
    if (posix_spawnp(&Pid, Args[0], Setup.Actions(), Setup.Attr(), Args.data(), environ) != 0) {
        return -1;
    }
    return Pid;
}

int ShellOpenFolder(const std::string& Folder) {
    std::error_code Ec;
    const std::filesystem::path Absolute = std::filesystem::absolute(Folder, Ec);
    if (Ec || Folder.empty()) {
        return -1;
    }
    // An absolute path starts with "/", so a folder named "-x" can't be read as an option.
    return SpawnDetached({"xdg-open", Absolute.lexically_normal().string()});
}

} // namespace plat
