// What an icon image says of itself in its first bytes, read without decoding
// it, so that a huge picture is refused before anything allocates it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace plat {

// The largest width and height of an icon image: what an .ico directory entry
// can state (0 there stands for 256).
inline constexpr uint32_t MaxIconPixels = 256;

enum class TIconImageKind { ikPng, ikDib };

struct TIconImageHeader {
    TIconImageKind Kind = TIconImageKind::ikPng;
    uint32_t Width = 0;
    uint32_t Height = 0;
};

// The kind and size from the IHDR chunk of a PNG, or from the
// BITMAPINFOHEADER of a DIB as an icon stores it (colour and mask bitmaps
// stacked, so half the stated height); none when the bytes start as neither.
std::optional<TIconImageHeader> ReadIconImageHeader(const uint8_t* Data, size_t Len);

// Whether the image's header states a width or a height above MaxIconPixels.
bool IconImageTooLarge(const uint8_t* Data, size_t Len);

} // namespace plat
