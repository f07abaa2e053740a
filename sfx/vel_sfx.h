// The locked-program container: stub bytes, payload, then a 16-byte trailer
// holding the payload length and the magic "QVELSFX1".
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
};

TPayloadLocation FindPayload(const std::string& FileName);

void BuildLockedProgram(const std::string& StubPath, const std::string& Source,
                        const std::string& OutputPath, const TVelKeys& Keys,
                        const std::string& Cipher, int32_t Iterations, const TVelProgress& Progress,
                        const std::string& IconFile, bool Compress);

TVelMode ReadPayloadMode(const std::string& FileName, int64_t Offset);

void ExtractPayload(const std::string& FileName, const std::string& DestFolder,
                    const TVelKeys& Keys, bool Overwrite, const TVelProgress& Progress);

// The same three on a file opened before, such as a locked program's own file,
// opened once when it starts so that a rename or a move afterwards changes
// nothing. They move the stream's position.
TPayloadLocation FindPayload(plat::TStream& File);
TVelMode ReadPayloadMode(plat::TStream& File, int64_t Offset);
void ExtractPayload(plat::TStream& File, const std::string& DestFolder, const TVelKeys& Keys,
                    bool Overwrite, const TVelProgress& Progress);

} // namespace vel
