// Resources in the non-loaded ELF section ".qvelres", read from an
// executable or from the running program. The section's contents are
// platform/plat_res.cpp's, the ELF tables platform/plat_elf.cpp's; writing a
// section into a copy of a stub is the icon writer's (sfx/vel_res_elf.cpp).
#include "platform/plat_res.h"

#include "platform/plat_elf.h"
#include "platform/plat_fs.h"
#include "platform/plat_stream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace plat {

namespace {

using elf::Fail;
using elf::TElfError;

void PreadExact(int Fd, void* Buf, uint64_t Count, uint64_t Offset) {
    auto* P = static_cast<uint8_t*>(Buf);
    while (Count > 0) {
        const size_t Ask = static_cast<size_t>(std::min<uint64_t>(Count, 1u << 30));
        const ssize_t Got = ::pread(Fd, P, Ask, static_cast<off_t>(Offset));
        if (Got < 0 && errno == EINTR)
            continue;
        if (Got < 0)
            Fail(errno, std::strerror(errno));
        if (Got == 0)
            Fail(EIO, "the file ended early");
        P += Got;
        Count -= static_cast<uint64_t>(Got);
        Offset += static_cast<uint64_t>(Got);
    }
}

// The section bytes of the executable open as Fd, for the readers: file errors
// as EFileError, anything else as std::runtime_error naming Path.
std::vector<uint8_t> ReadSectionOf(int Fd, const std::string& Path, bool& HasSection) {
    try {
        struct stat St {};
        if (::fstat(Fd, &St) != 0)
            Fail(errno, std::strerror(errno));
        if (!S_ISREG(St.st_mode))
            Fail(EINVAL, "not a regular file");
        const elf::TReadAt Read = [Fd](void* Buf, uint64_t Count, uint64_t Offset) {
            PreadExact(Fd, Buf, Count, Offset);
        };
        const elf::TElf Elf = elf::ParseElf(static_cast<uint64_t>(St.st_size), Read);
        HasSection = Elf.ResIndex >= 0;
        return elf::ReadSection(Elf, Read);
    } catch (const TElfError& E) {
        if (E.Errno == EINVAL)
            throw std::runtime_error(Path + ": " + E.What);
        throw EFileError(FileErrorText(Path, E.Errno), E.Errno);
    }
}

std::vector<uint8_t> ReadSectionOf(const std::string& Path, bool& HasSection) {
    int Err = 0;
    const TFd Fd = OpenForReading(Path, Err);
    if (!Fd.IsOpen())
        throw EFileError(FileErrorText(Path, Err), Err);
    return ReadSectionOf(Fd.Get(), Path, HasSection);
}

// The resources of a section read from Path; a damaged one raises
// std::runtime_error naming Path.
std::vector<TResource> ResourcesOf(const std::string& Path, const std::vector<uint8_t>& S,
                                   bool HasSection) {
    if (!HasSection)
        return {};
    try {
        return DecodeResources(S);
    } catch (const std::runtime_error& E) {
        throw std::runtime_error(Path + ": " + E.what());
    }
}

std::optional<std::vector<uint8_t>> FindIn(const std::string& Path, uint16_t Type,
                                           const TResName& Name, std::optional<uint16_t> Lang) {
    bool HasSection = false;
    const std::vector<uint8_t> S = ReadSectionOf(Path, HasSection);
    return FindResource(ResourcesOf(Path, S, HasSection), Type, Name, Lang);
}

} // namespace

std::vector<TResource> ReadResources(const std::string& Path) {
    bool HasSection = false;
    const std::vector<uint8_t> S = ReadSectionOf(Path, HasSection);
    return ResourcesOf(Path, S, HasSection);
}

std::vector<TResource> ReadResources(int Fd, const std::string& Path) {
    bool HasSection = false;
    const std::vector<uint8_t> S = ReadSectionOf(Fd, Path, HasSection);
    return ResourcesOf(Path, S, HasSection);
}

std::optional<std::vector<uint8_t>> FindResource(const std::string& Path, uint16_t Type,
                                                 const TResName& Name,
                                                 std::optional<uint16_t> Lang) {
    return FindIn(Path, Type, Name, Lang);
}

std::optional<std::vector<uint8_t>> FindSelfResource(uint16_t Type, const TResName& Name) {
    return FindIn("/proc/self/exe", Type, Name, std::nullopt);
}

} // namespace plat
