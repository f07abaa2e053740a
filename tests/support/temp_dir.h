// A fresh folder under the temporary folder, removed with everything in it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qvel_test {

class TTempDir {
public:
    // A new name each try, made only if nobody has it; owner only, as mkdtemp makes
    // it. The path is UTF-8 with "/" separators on every system.
    TTempDir() {
        namespace fs = std::filesystem;
        std::random_device Seed;
        for (int Try = 0; Try < 100 && FPath.empty(); ++Try) {
            const fs::path Dir =
                fs::temp_directory_path() / ("qvel-test-" + std::to_string(Seed()));
            std::error_code Ec;
            if (fs::create_directory(Dir, Ec)) {
                fs::permissions(Dir, fs::perms::owner_all, fs::perm_options::replace, Ec);
                const std::u8string Name = Dir.generic_u8string();
                FPath.assign(Name.begin(), Name.end());
            }
        }
        if (FPath.empty()) {
            throw std::runtime_error("cannot make a temporary folder");
        }
    }
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;
    ~TTempDir() {
        namespace fs = std::filesystem;
        std::error_code Ec;
        // Folders a test made unreadable must be opened again to be removed.
        for (auto It = fs::recursive_directory_iterator(FPath, Ec);
             !Ec && It != fs::recursive_directory_iterator(); It.increment(Ec)) {
            if (It->is_directory(Ec) && !It->is_symlink(Ec)) {
                fs::permissions(It->path(), fs::perms::owner_all, fs::perm_options::add, Ec);
            }
        }
        fs::permissions(FPath, fs::perms::owner_all, fs::perm_options::add, Ec);
        fs::remove_all(FPath, Ec);
    }

    std::string operator/(std::string_view Name) const { return FPath + "/" + std::string(Name); }
    const std::string& Path() const { return FPath; }

private:
    std::string FPath;
};

} // namespace qvel_test
