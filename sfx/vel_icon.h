// Reading .ico files and writing their images into an executable as its main
// icon (group "MAINICON", images numbered from 1, language 0): a Linux stub's
// ELF resource section or a Windows stub's PE resources, on either system.
#pragma once

#include "crypto/oru_crypto.h"
#include "platform/plat_res.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vel {

// The 16-byte directory entry of an .ico file, in file order.
using TIcoEntry = plat::TIconDirEntry;

inline constexpr int64_t MaxIconFileSize = 8388608;
inline constexpr int MaxIconImages = 64;
// The group that names an executable's own icon.
inline constexpr char MainIconName[] = "MAINICON";

// Ok with the file's bytes and entries, or not Ok with the message for the user.
struct TIconFile {
    bool Ok = false;
    oru::TBytes Bytes;
    std::vector<TIcoEntry> Entries;
    std::string Message;
};

struct TIconVerdict {
    bool Ok = false;
    std::string Message;
};

TIconFile LoadIconFile(const std::string& FileName);
// The same checks on the bytes of an .ico file held in memory.
TIconFile IconOfBytes(oru::TBytes Bytes);
// The bytes (a DIB or a PNG) of the image of a loaded icon closest to Pixels
// square, the deepest colours first among equals.
oru::TBytes ClosestImage(const TIconFile& Icon, int Pixels);
// The RT_GROUP_ICON directory for Entries, image i numbered FirstId + i.
oru::TBytes BuildGroupIcon(const std::vector<TIcoEntry>& Entries, uint16_t FirstId = 1);
TIconVerdict CheckIconFile(const std::string& FileName);

// Resources with Icon as the main icon: the group "MAINICON" and images 1 to
// count, language 0, in place of the old ones; the images that only the old
// group named go, so that none is left that nothing shows.
void PutMainIcon(std::vector<plat::TResource>& Resources, const TIconFile& Icon);

// An executable's bytes, a Linux (ELF) or a Windows (PE) stub, with Icon as its
// main icon. Raises std::runtime_error for any other file, or one that cannot
// take it.
oru::TBytes WithMainIcon(const oru::TBytes& Exe, const TIconFile& Icon);

// The bytes of an .ico file made of the main icon among Resources (the group
// "MAINICON" and the images it names, in its order); none when there is no
// such group or an image it names is missing.
std::optional<oru::TBytes> MainIconFile(const std::vector<plat::TResource>& Resources);

// The same on the file at ExePath, with the icon of the .ico file at IcoPath;
// a refused icon raises std::runtime_error with its message, and a refusal
// leaves the file as it was.
void ReplaceIcon(const std::string& ExePath, const std::string& IcoPath);

} // namespace vel
