// The locked-program container: stub bytes, payload, then a 16-byte trailer
// holding the payload length and the magic "QVELSFX1". Finding and opening the
// payload is here; building a locked program is in vel_build.h.
#pragma once

#include "core/vel_core.h"
#include "platform/plat_stream.h"

#include <cstdint>
#include <string>

namespace vel {

inline constexpr char SfxMagic[] = "QVELSFX1";
inline constexpr int64_t TrailerLen = 16;

struct TPayloadLocation {
    bool Found = false;
    int64_t Offset = 0;
    int64_t Len = 0;
    // No payload, but the file does not end where its program does: it was
    // cut short, and is not the empty stub.
    bool Incomplete = false;
};

inline constexpr char IncompleteText[] =
    "This locked program is incomplete: it was cut short, perhaps while it was downloaded or "
    "copied. Get it again.";

TPayloadLocation FindPayload(const std::string& FileName);

TVelMode ReadPayloadMode(const std::string& FileName, int64_t Offset);

void ExtractPayload(const std::string& FileName, const std::string& DestFolder, TVelKeys Keys,
                    bool Overwrite, const TVelProgress& Progress);

// The same three on a file opened before, such as a locked program's own file,
// opened once when it starts so that a rename or a move afterwards changes
// nothing. They move the stream's position.
TPayloadLocation FindPayload(plat::TStream& File);
TVelMode ReadPayloadMode(plat::TStream& File, int64_t Offset);
void ExtractPayload(plat::TStream& File, const std::string& DestFolder, TVelKeys Keys,
                    bool Overwrite, const TVelProgress& Progress);
// The whole unlock of File's payload, writing nothing (WalkUnlock).
void WalkPayload(plat::TStream& File, TVelKeys Keys, const TVelEntryVisit& Visit,
                 const TVelProgress& Progress);

} // namespace vel
