// A fresh folder under the temporary folder, removed with everything in it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qvel_test {

class TTempDir {
public:
    TTempDir() {
        std::string Templ = (std::filesystem::temp_directory_path() / "qvel-test-XXXXXX").string();
        if (mkdtemp(Templ.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        FPath = Templ;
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
