#include "platform/plat_image.h"

#include <algorithm>
#include <cstdlib>

namespace plat {

namespace {

constexpr uint8_t PngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr uint8_t IhdrType[4] = {'I', 'H', 'D', 'R'};
// The signature, then the first chunk's length, type, width and height.
constexpr size_t PngHeadLen = 8 + 4 + 4 + 4 + 4;
constexpr size_t InfoHeaderLen = 40;

// The sizes a BITMAPINFOHEADER and its later versions state in their first field.
bool IsInfoHeaderSize(uint32_t Size) {
    return Size == 40 || Size == 52 || Size == 56 || Size == 108 || Size == 124;
}

uint32_t Be32(const uint8_t* P) {
    return (static_cast<uint32_t>(P[0]) << 24) | (static_cast<uint32_t>(P[1]) << 16) |
           (static_cast<uint32_t>(P[2]) << 8) | static_cast<uint32_t>(P[3]);
}

uint32_t Le32(const uint8_t* P) {
    return static_cast<uint32_t>(P[0]) | (static_cast<uint32_t>(P[1]) << 8) |
           (static_cast<uint32_t>(P[2]) << 16) | (static_cast<uint32_t>(P[3]) << 24);
}

// The magnitude of a signed 32-bit field: a bitmap stored top-down is as large
// as one stored bottom-up.
uint32_t Magnitude(uint32_t Field) {
    return static_cast<uint32_t>(std::llabs(int64_t{static_cast<int32_t>(Field)}));
}

} // namespace

std::optional<TIconImageHeader> ReadIconImageHeader(const uint8_t* Data, size_t Len) {
    if (Len >= sizeof PngSignature && std::equal(PngSignature, PngSignature + 8, Data)) {
        // A PNG must begin with its IHDR chunk; without one nothing says its size.
        if (Len < PngHeadLen || !std::equal(IhdrType, IhdrType + 4, Data + 12)) {
            return std::nullopt;
        }
        return TIconImageHeader{TIconImageKind::ikPng, Be32(Data + 16), Be32(Data + 20)};
    }
    if (Len >= InfoHeaderLen && IsInfoHeaderSize(Le32(Data))) {
        return TIconImageHeader{TIconImageKind::ikDib, Magnitude(Le32(Data + 4)),
                                Magnitude(Le32(Data + 8)) / 2};
    }
    return std::nullopt;
}

bool IconImageTooLarge(const uint8_t* Data, size_t Len) {
    const std::optional<TIconImageHeader> Head = ReadIconImageHeader(Data, Len);
    return Head && (Head->Width > MaxIconPixels || Head->Height > MaxIconPixels);
}

} // namespace plat
