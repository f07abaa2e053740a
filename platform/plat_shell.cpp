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

pid_t SpawnDetached(const std::vector<std::string>& Argv) {
    if (Argv.empty()) {
        return -1;
    }
    std::vector<char*> Args;
    Args.reserve(Argv.size() + 1);
    for (const std::string& Arg : Argv) {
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

pid_t ShellOpenFolder(const std::string& Folder) {
    std::error_code Ec;
    const std::filesystem::path Absolute = std::filesystem::absolute(Folder, Ec);
    if (Ec || Folder.empty()) {
        return -1;
    }
    return SpawnDetached({"xdg-open", Absolute.lexically_normal().string()});
}

} // namespace plat

// ---- Dropped files ----

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>

namespace plat {

namespace {

int HexValue(char C) {
    if (C >= '0' && C <= '9') {
        return C - '0';
    }
    if (C >= 'a' && C <= 'f') {
        return C - 'a' + 10;
    }
    if (C >= 'A' && C <= 'F') {
        return C - 'A' + 10;
    }
    return -1;
}

// The path of one "file:" URI, or nothing when it names no local file.
std::optional<std::string> LocalPathOf(const std::string& Uri) {
    constexpr std::string_view Scheme = "file:";
    if (Uri.size() < Scheme.size() ||
        !std::equal(Scheme.begin(), Scheme.end(), Uri.begin(), [](char A, char B) {
            return A == std::tolower(static_cast<unsigned char>(B));
        })) {
        return std::nullopt;
    }
    std::string_view Rest = std::string_view(Uri).substr(Scheme.size());
    if (Rest.starts_with("//")) {
        Rest.remove_prefix(2);
        const size_t Slash = Rest.find('/');
        if (Slash == std::string_view::npos) {
            return std::nullopt;
        }
        const std::string_view Host = Rest.substr(0, Slash);
        if (!Host.empty() && Host != "localhost") {
            return std::nullopt;
        }
        Rest.remove_prefix(Slash);
    }
    if (!Rest.starts_with("/")) {
        return std::nullopt;
    }
    std::string Path;
    for (size_t I = 0; I < Rest.size(); ++I) {
        if (Rest[I] == '?' || Rest[I] == '#') {
            break;
        }
        if (Rest[I] != '%') {
            Path += Rest[I];
            continue;
        }
        const int Hi = I + 2 < Rest.size() ? HexValue(Rest[I + 1]) : -1;
        const int Lo = Hi >= 0 ? HexValue(Rest[I + 2]) : -1;
        if (Lo < 0 || (Hi == 0 && Lo == 0)) {
            return std::nullopt;
        }
        Path += static_cast<char>(Hi * 16 + Lo);
        I += 2;
    }
    return Path;
}

} // namespace

std::vector<std::string> FilesFromUriList(const std::string& UriList) {
    std::vector<std::string> Files;
    size_t Start = 0;
    while (Start < UriList.size()) {
        size_t End = UriList.find('\n', Start);
        if (End == std::string::npos) {
            End = UriList.size();
        }
        std::string Line = UriList.substr(Start, End - Start);
        Start = End + 1;
        while (!Line.empty() && (Line.back() == '\r' || Line.back() == ' ')) {
            Line.pop_back();
        }
        if (Line.empty() || Line.front() == '#') {
            continue;
        }
        if (std::optional<std::string> Path = LocalPathOf(Line)) {
            Files.push_back(std::move(*Path));
        }
    }
    return Files;
}

std::vector<std::string> FilesFromArgs(int Argc, const char* const* Argv) {
    std::vector<std::string> Files;
    for (int I = 1; I < Argc; ++I) {
        const std::string Arg = Argv[I];
        if (Arg.empty()) {
            continue;
        }
        // Without a current folder the name stays as given; opening it then
        // reports what is wrong.
        std::error_code Ec;
        const std::filesystem::path Abs = std::filesystem::absolute(Arg, Ec);
        Files.push_back(Ec ? Arg : Abs.string());
    }
    return Files;
}

} // namespace plat
