/*
 * Appends a file to an open stream, either block by block unchanged or rebuilt in memory with
 * another icon.
 */
#include "sfx/vel_stub_copy.h"

#include "sfx/vel_icon.h"

#include <stdexcept>
#include <vector>

namespace vel {

namespace {

constexpr int32_t StubCopyBuffer = 1048576;

} // namespace

// Writes only the Got bytes each read returned, so an empty file adds nothing.
void CopyFileInto(const std::string& Path, plat::TFileStream& Out) {
    plat::TFileStream In(Path, plat::TFileMode::fmOpenRead);
    std::vector<uint8_t> Buf(StubCopyBuffer);
    int32_t Got;
    while ((Got = In.Read(Buf.data(), StubCopyBuffer)) > 0)
        Out.WriteBuffer(Buf.data(), Got);
}

void CopyStubWithIcon(const std::string& StubPath, const std::string& IconFile,
                      plat::TFileStream& Out) {
    // Loaded first, so that a refused icon throws before Out receives any bytes.
    const TIconFile Icon = LoadIconFile(IconFile);
    if (!Icon.Ok)
        throw std::runtime_error(Icon.Message);
    // A stub is a few megabytes: rewritten in memory, then written once.
    plat::WriteAll(Out, WithMainIcon(plat::ReadFileBytes(StubPath), Icon));
}

} // namespace vel
