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
        std::string Templ = (std::filesystem::temp_directory_path() / "qvel-core-XXXXXX").string();
        if (mkdtemp(Templ.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        FPath = Templ;
    }
    TTempDir(const TTempDir&) = delete;
    TTempDir& operator=(const TTempDir&) = delete;
    ~TTempDir() {
        std::error_code Ec;
        std::filesystem::remove_all(FPath, Ec);
    }

    std::string operator/(std::string_view Name) const { return FPath + "/" + std::string(Name); }
    const std::string& Path() const { return FPath; }

private:
    std::string FPath;
};

} // namespace qvel_test
