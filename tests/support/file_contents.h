// Whole-file reads and writes for tests, and a folder tree as text to compare.
// A file that cannot be read reads as empty. Paths are UTF-8, on Windows too
// (never the ANSI code page).
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace qvel_test {

inline std::filesystem::path Utf8Path(const std::string& Path) {
    return std::filesystem::path(std::u8string(Path.begin(), Path.end()));
}

inline std::string Utf8Of(const std::filesystem::path& Path) {
    const std::u8string Text = Path.generic_u8string();
    return {Text.begin(), Text.end()};
}

inline std::vector<uint8_t> FileBytes(const std::string& Path) {
    std::ifstream In(Utf8Path(Path), std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(In), {});
}

inline void PutFile(const std::string& Path, const std::vector<uint8_t>& Bytes) {
    std::ofstream Out(Utf8Path(Path), std::ios::binary);
    Out.write(reinterpret_cast<const char*>(Bytes.data()),
              static_cast<std::streamsize>(Bytes.size()));
}

inline std::string FileText(const std::string& Path) {
    std::ifstream In(Utf8Path(Path), std::ios::binary);
    return {std::istreambuf_iterator<char>(In), {}};
}

// Every file and folder below Root by relative name, with the contents of the
// files; folders read "<dir>".
inline std::map<std::string, std::string> TextTree(const std::filesystem::path& Root) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> Out;
    for (const auto& E : fs::recursive_directory_iterator(Root)) {
        Out[Utf8Of(fs::relative(E.path(), Root))] =
            E.is_directory() ? "<dir>" : FileText(Utf8Of(E.path()));
    }
    return Out;
}

} // namespace qvel_test
