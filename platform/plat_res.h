// Typed, named or numbered, language-tagged resources of an executable, read
// with the Windows semantics. Where the system has no resources of its own
// they live in a section named ResSectionName that is never loaded, and
// EncodeResources gives its contents. Writing them into a copy of a stub is
// the icon writer's (sfx/), the same on both systems.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace plat {

inline constexpr uint16_t RT_ICON = 3;
inline constexpr uint16_t RT_RCDATA = 10;
inline constexpr uint16_t RT_GROUP_ICON = 14;

inline constexpr char ResSectionName[] = ".qvelres";

// A resource is named either by text (Name non-empty) or by number (Id).
struct TResName {
    std::string Name;
    uint16_t Id = 0;

    static TResName Named(std::string AName) { return {std::move(AName), 0}; }
    static TResName Numbered(uint16_t AId) { return {{}, AId}; }
    bool operator==(const TResName&) const = default;
};

struct TResource {
    uint16_t Type = 0;
    TResName Name;
    uint16_t Lang = 0;
    std::vector<uint8_t> Data;
    bool operator==(const TResource&) const = default;
};

// Every resource of the executable at Path, in stored order; none when it has
// no section. Raises EFileError when the file cannot be read, and
// std::runtime_error for a malformed section.
std::vector<TResource> ReadResources(const std::string& Path);
// The same through an open handle, read at offsets so that its position
// stays; messages name Path.
std::vector<TResource> ReadResources(int Fd, const std::string& Path);

// One resource of the executable at Path, any language when Lang is absent.
std::optional<std::vector<uint8_t>> FindResource(const std::string& Path, uint16_t Type,
                                                 const TResName& Name,
                                                 std::optional<uint16_t> Lang = std::nullopt);

// One resource of a list read before, chosen as above.
std::optional<std::vector<uint8_t>> FindResource(const std::vector<TResource>& Resources,
                                                 uint16_t Type, const TResName& Name,
                                                 std::optional<uint16_t> Lang = std::nullopt);

// The same for the running program.
std::optional<std::vector<uint8_t>> FindSelfResource(uint16_t Type, const TResName& Name);

// The section's bytes for a list of resources, and back.
std::vector<uint8_t> EncodeResources(const std::vector<TResource>& Resources);
std::vector<TResource> DecodeResources(const std::vector<uint8_t>& Section);

// One image's record in an icon directory, the head of an .ico file and of an
// RT_GROUP_ICON resource alike: a file's record ends in the image's offset in
// the file (16 bytes), a group's in the image's RT_ICON number (14 bytes).
struct TIconDirEntry {
    uint8_t Width = 0; // 0 stands for 256
    uint8_t Height = 0;
    uint8_t Colors = 0;
    uint8_t Reserved = 0;
    uint16_t Planes = 0;
    uint16_t BitCount = 0;
    uint32_t BytesInRes = 0;
    uint32_t ImageOffset = 0; // an .ico file's
    uint16_t Id = 0;          // a group's
};

enum class TIconDirForm { idIcoFile, idGroup };

struct TIconDir {
    uint16_t Reserved = 0;
    uint16_t Type = 0; // 1 for icons
    uint16_t Count = 0;
    // Count records, or none when they would run past the end.
    bool Complete = false;
    std::vector<TIconDirEntry> Entries;
};

inline constexpr size_t IconDirHeadLen = 6;

// The head and records of an icon directory in Data; nothing when Data is
// shorter than the head. The caller judges the head's fields.
std::optional<TIconDir> ParseIconDir(const std::vector<uint8_t>& Data, TIconDirForm Form);

// Puts R into Resources: its data in place of the data of the one of the same
// type, name (ASCII case folded, as Windows compares them) and language, else
// R at the end.
void PutResource(std::vector<TResource>& Resources, TResource R);

} // namespace plat
