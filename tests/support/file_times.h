// Modification times for tests: read through the C++ library, not through the
// code under test, and set through the platform layer, which sets them on
// folders on every system.
#pragma once

#include "platform/plat_fs.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

namespace qvel_test {

// Path's modification time in nanoseconds since 1970 UTC. On Windows the C++
// library reads it to the second and reads no time before 1970. Path is UTF-8.
inline int64_t MTimeOf(const std::string& Path) {
    using namespace std::chrono;
    const std::filesystem::path P(std::u8string(Path.begin(), Path.end()));
    const auto At = file_clock::to_sys(std::filesystem::last_write_time(P));
    return duration_cast<nanoseconds>(At.time_since_epoch()).count();
}

// Sets the modification time of the file or folder Path.
inline void SetMTime(const std::string& Path, int64_t Nanos) {
    if (std::filesystem::is_directory(
            std::filesystem::path(std::u8string(Path.begin(), Path.end())))) {
        const plat::TFd Folder = plat::OpenFolder(Path, Path);
        plat::SetModifiedTime(Folder.Get(), Nanos, Path);
    } else {
        plat::TFileStream File(Path, plat::TFileMode::fmOpenReadWrite);
        plat::SetModifiedTime(File.Handle(), Nanos, Path);
    }
}

} // namespace qvel_test
