// Icon images and .ico files made in memory: real PNG and DIB images of any
// stated size, so that tests can show what a reader does with a picture
// larger than any icon without keeping one in the tree.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace qvel_test {

using TImageBytes = std::vector<uint8_t>;

inline void PutBe32(TImageBytes& B, uint32_t V) {
    for (int Shift = 24; Shift >= 0; Shift -= 8)
        B.push_back(static_cast<uint8_t>(V >> Shift));
}

inline void PutLe(TImageBytes& B, uint32_t V, int Bytes) {
    for (int I = 0; I < Bytes; ++I)
        B.push_back(static_cast<uint8_t>(V >> (8 * I)));
}

inline void PngChunk(TImageBytes& Png, const char* Type, const TImageBytes& Data) {
    PutBe32(Png, static_cast<uint32_t>(Data.size()));
    const size_t TypeAt = Png.size();
    Png.insert(Png.end(), Type, Type + 4);
    Png.insert(Png.end(), Data.begin(), Data.end());
    PutBe32(Png, static_cast<uint32_t>(
                     crc32(0, Png.data() + TypeAt, static_cast<uInt>(Png.size() - TypeAt))));
}

// A valid, all-black PNG of Width x Height pixels at one bit per pixel: small
// on disk however large, and as large as its size once decoded.
inline TImageBytes BlackPng(uint32_t Width, uint32_t Height) {
    TImageBytes Png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    TImageBytes Header;
    PutBe32(Header, Width);
    PutBe32(Header, Height);
    Header.insert(Header.end(), {1, 0, 0, 0, 0}); // 1-bit grey, no interlace
    PngChunk(Png, "IHDR", Header);
    // Each row: filter byte 0 and the bits, all zero.
    const uLong Raw = uLong{Height} * (1 + (Width + 7) / 8);
    const TImageBytes Rows(Raw, 0);
    uLongf Packed = compressBound(Raw);
    TImageBytes Deflated(Packed);
    if (compress2(Deflated.data(), &Packed, Rows.data(), Raw, Z_BEST_SPEED) != Z_OK)
        throw std::runtime_error("cannot compress the test picture");
    Deflated.resize(Packed);
    PngChunk(Png, "IDAT", Deflated);
    PngChunk(Png, "IEND", {});
    return Png;
}

// A 32-bit DIB as an icon stores it: the header states twice the height (the
// colour bitmap and the mask stacked), then the pixels and the mask.
inline TImageBytes IconDib(uint32_t Width, uint32_t Height) {
    TImageBytes Dib;
    PutLe(Dib, 40, 4);
    PutLe(Dib, Width, 4);
    PutLe(Dib, 2 * Height, 4);
    PutLe(Dib, 1, 2);  // planes
    PutLe(Dib, 32, 2); // bits per pixel
    Dib.resize(40, 0);
    const size_t MaskStride = (Width + 31) / 32 * 4;
    Dib.resize(Dib.size() + size_t{Width} * Height * 4 + MaskStride * Height, 0x7F);
    return Dib;
}

// An .ico file holding Images in order; each directory entry states Width
// and Height (0 for 256 or more, as the format has it).
struct TIcoImage {
    TImageBytes Bytes;
    uint32_t Width;
    uint32_t Height;
};

inline TImageBytes IcoFile(const std::vector<TIcoImage>& Images) {
    TImageBytes Ico;
    PutLe(Ico, 0, 2);
    PutLe(Ico, 1, 2);
    PutLe(Ico, static_cast<uint32_t>(Images.size()), 2);
    uint32_t At = static_cast<uint32_t>(6 + 16 * Images.size());
    for (const TIcoImage& I : Images) {
        Ico.push_back(static_cast<uint8_t>(I.Width >= 256 ? 0 : I.Width));
        Ico.push_back(static_cast<uint8_t>(I.Height >= 256 ? 0 : I.Height));
        Ico.insert(Ico.end(), {0, 0});
        PutLe(Ico, 1, 2);
        PutLe(Ico, 32, 2);
        PutLe(Ico, static_cast<uint32_t>(I.Bytes.size()), 4);
        PutLe(Ico, At, 4);
        At += static_cast<uint32_t>(I.Bytes.size());
    }
    for (const TIcoImage& I : Images)
        Ico.insert(Ico.end(), I.Bytes.begin(), I.Bytes.end());
    return Ico;
}

} // namespace qvel_test
