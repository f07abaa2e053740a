// Whole-file reads and writes for tests, and a folder tree as text to compare.
// A file that cannot be read reads as empty.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace qvel_test {

inline std::vector<uint8_t> FileBytes(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(In), {});
}

inline void PutFile(const std::string& Path, const std::vector<uint8_t>& Bytes) {
    std::ofstream Out(Path, std::ios::binary);
    Out.write(reinterpret_cast<const char*>(Bytes.data()),
              static_cast<std::streamsize>(Bytes.size()));
}

inline std::string FileText(const std::string& Path) {
    std::ifstream In(Path, std::ios::binary);
    return {std::istreambuf_iterator<char>(In), {}};
}

// Every file and folder below Root by relative name, with the contents of the
// files; folders read "<dir>".
inline std::map<std::string, std::string> TextTree(const std::filesystem::path& Root) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> Out;
    for (const auto& E : fs::recursive_directory_iterator(Root)) {
        Out[fs::relative(E.path(), Root).generic_string()] =
            E.is_directory() ? "<dir>" : FileText(E.path().string());
    }
    return Out;
}

} // namespace qvel_test
