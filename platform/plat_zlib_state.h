// What the two zlib streams share (plat_zlib.cpp, plat_zlib_deflate.cpp);
// private to the platform layer.
#pragma once

// next_in is then a pointer to const input.
#define ZLIB_CONST
#include <zlib.h>

#include <string>

namespace plat {

inline constexpr int WindowBits = 15; // zlib format: header and Adler-32 trailer
inline constexpr int MemLevel = 8;
inline constexpr uInt BufferSize = 65536;
inline constexpr const char* InvalidOperation = "Invalid stream operation";

// What failed, with zlib's own words for it.
std::string ZlibText(const char* What, const z_stream& Z, int Ret);

} // namespace plat
