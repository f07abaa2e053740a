#!/usr/bin/env python3
"""Writes the test icon: 14 images as a real program icon holds them (16, 24, 32,
48 and 256 px in 4-bit and 8-bit colour, 16, 24, 32 and 256 px in 32-bit; DIB
below 256 px, PNG at 256 px), and a small PNG picture for an RCDATA resource.

usage: make_test_ico.py OUT.ico OUT.png
"""
import struct
import sys
import zlib

SIZES = [(16, 4), (24, 4), (32, 4), (48, 4), (256, 4),
         (16, 8), (24, 8), (32, 8), (48, 8), (256, 8),
         (16, 32), (24, 32), (32, 32), (256, 32)]


def pixel(x, y, size, bits):
    """A palette index (4 and 8 bit) or BGRA bytes (32 bit) of a simple pattern."""
    v = ((x * 7) // size + (y * 5) // size) % (1 << min(bits, 8))
    if bits == 32:
        return bytes((v * 40 % 256, x * 8 // size * 32, y * 8 // size * 32, 255))
    return v


def dib(size, bits):
    palette_len = {4: 16, 8: 256, 32: 0}[bits]
    head = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, bits, 0, 0, 0, 0,
                       palette_len, 0)
    palette = b"".join(struct.pack("<BBBB", i * 3 % 256, i * 5 % 256, i * 11 % 256, 0)
                       for i in range(palette_len))
    stride = (size * bits + 31) // 32 * 4
    rows = []
    for y in range(size - 1, -1, -1):
        if bits == 32:
            row = b"".join(pixel(x, y, size, bits) for x in range(size))
        elif bits == 8:
            row = bytes(pixel(x, y, size, bits) for x in range(size))
        else:
            row = bytes((pixel(x, y, size, bits) << 4) | pixel(x + 1, y, size, bits)
                        for x in range(0, size, 2))
        rows.append(row.ljust(stride, b"\0"))
    mask_stride = (size + 31) // 32 * 4
    mask = b"\0" * (mask_stride * size)
    return head + palette + b"".join(rows) + mask


def png_chunk(kind, data):
    body = kind + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def png(size, bits):
    if bits == 32:
        ihdr = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
        raw = b"".join(b"\0" + b"".join(pixel(x, y, size, bits)[2::-1] + b"\xff"
                                        for x in range(size)) for y in range(size))
        extra = b""
    else:
        ihdr = struct.pack(">IIBBBBB", size, size, bits, 3, 0, 0, 0)
        count = 1 << bits
        extra = png_chunk(b"PLTE", b"".join(bytes((i * 3 % 256, i * 5 % 256, i * 11 % 256))
                                            for i in range(count)))
        if bits == 8:
            raw = b"".join(b"\0" + bytes(pixel(x, y, size, bits) for x in range(size))
                           for y in range(size))
        else:
            raw = b"".join(b"\0" + bytes((pixel(x, y, size, bits) << 4) |
                                         pixel(x + 1, y, size, bits)
                                         for x in range(0, size, 2)) for y in range(size))
    return (b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", ihdr) + extra +
            png_chunk(b"IDAT", zlib.compress(raw, 9)) + png_chunk(b"IEND", b""))


def main():
    images = [(size, bits, png(size, bits) if size == 256 else dib(size, bits))
              for size, bits in SIZES]
    offset = 6 + 16 * len(images)
    directory = b""
    for size, bits, data in images:
        directory += struct.pack("<BBBBHHII", size % 256, size % 256, 16 if bits == 4 else 0,
                                 0, 1, bits, len(data), offset)
        offset += len(data)
    with open(sys.argv[1], "wb") as f:
        f.write(struct.pack("<HHH", 0, 1, len(images)) + directory +
                b"".join(data for _, _, data in images))
    with open(sys.argv[2], "wb") as f:
        f.write(png(24, 32))


if __name__ == "__main__":
    main()
