"""Writes the program icon qvel.ico from rendered RGBA PNG files.

Usage: write_ico.py OUT.ico IMAGE...   where each IMAGE is BITS:PNGFILE, in the order
the images are to appear in the icon. BITS is 4 or 8 (palette bitmap with a 1-bit
transparency mask), 32 (BGRA bitmap with mask) or 32png (the PNG file stored as is).

Palettes are made here, by a median cut over the opaque pixels, so the result
depends only on the input pixels and never on the imaging library's quantiser.
Palette entry 0 is black and is what transparent pixels hold, so the classic
mask-then-XOR drawing leaves the background untouched.
"""

import struct
import sys

from PIL import Image

# Pixels at least this opaque are drawn in the palette images and in the mask.
OPAQUE = 128


def median_cut(histogram, count):
    """Returns at most `count` colours that stand for the weighted colours given."""
    colours = sorted(histogram)
    if len(colours) <= count:
        return colours
    boxes = [[(c, histogram[c]) for c in colours]]
    while len(boxes) < count:
        best, best_key, best_channel = None, -1, 0
        for index, box in enumerate(boxes):
            if len(box) < 2:
                continue
            for channel in range(3):
                values = [c[channel] for c, _ in box]
                spread = max(values) - min(values)
                key = spread * sum(n for _, n in box)
                if key > best_key:
                    best, best_key, best_channel = index, key, channel
        if best is None:
            break
        box = sorted(boxes[best], key=lambda e: (e[0][best_channel], e[0]))
        half = sum(n for _, n in box) / 2
        seen, cut = 0, 1
        for i, (_, n) in enumerate(box[:-1]):
            seen += n
            cut = i + 1
            if seen >= half:
                break
        boxes[best : best + 1] = [box[:cut], box[cut:]]
    palette = []
    for box in boxes:
        total = sum(n for _, n in box)
        palette.append(
            tuple((sum(c[ch] * n for c, n in box) + total // 2) // total for ch in range(3))
        )
    return sorted(set(palette))


def nearest(palette, colour, cache):
    if colour not in cache:
        cache[colour] = min(
            range(len(palette)),
            key=lambda i: (sum((palette[i][ch] - colour[ch]) ** 2 for ch in range(3)), i),
        )
    return cache[colour]


def row_stride(bits_per_row):
    return (bits_per_row + 31) // 32 * 4


def and_mask(image):
    """The 1-bit mask, rows bottom-up: 1 where the pixel is transparent."""
    width, height = image.size
    alpha = image.getchannel("A").load()
    stride = row_stride(width)
    out = bytearray()
    for y in reversed(range(height)):
        row = bytearray(stride)
        for x in range(width):
            if alpha[x, y] < OPAQUE:
                row[x // 8] |= 0x80 >> (x % 8)
        out += row
    return bytes(out)


def info_header(width, height, bits, xor_size, mask_size, colours_used):
    # Height counts the colour bitmap and the mask together, as icons require.
    return struct.pack(
        "<IiiHHIIiiII",
        40, width, height * 2, 1, bits, 0, xor_size + mask_size, 0, 0, colours_used, 0,
    )


def palette_dib(image, bits):
    width, height = image.size
    slots = 1 << bits
    pixels = image.load()
    histogram = {}
    for y in range(height):
        for x in range(width):
            r, g, b, a = pixels[x, y]
            if a >= OPAQUE:
                histogram[(r, g, b)] = histogram.get((r, g, b), 0) + 1
    palette = [(0, 0, 0)] + median_cut(histogram, slots - 1)
    palette += [(0, 0, 0)] * (slots - len(palette))
    cache = {}
    stride = row_stride(width * bits)
    xor = bytearray()
    for y in reversed(range(height)):
        row = bytearray(stride)
        for x in range(width):
            r, g, b, a = pixels[x, y]
            index = nearest(palette, (r, g, b), cache) if a >= OPAQUE else 0
            if bits == 8:
                row[x] = index
            else:
                row[x // 2] |= index << (4 if x % 2 == 0 else 0)
        xor += row
    mask = and_mask(image)
    table = b"".join(struct.pack("<BBBB", b, g, r, 0) for r, g, b in palette)
    return info_header(width, height, bits, len(xor), len(mask), slots) + table + bytes(xor) + mask


def bgra_dib(image):
    width, height = image.size
    pixels = image.load()
    xor = bytearray()
    for y in reversed(range(height)):
        for x in range(width):
            r, g, b, a = pixels[x, y]
            xor += bytes((b, g, r, a)) if a else bytes(4)
    mask = and_mask(image)
    return info_header(width, height, 32, len(xor), len(mask), 0) + bytes(xor) + mask


def main(argv):
    if len(argv) < 3:
        sys.exit("usage: write_ico.py OUT.ico BITS:PNGFILE...")
    images = []
    for arg in argv[2:]:
        kind, path = arg.split(":", 1)
        image = Image.open(path).convert("RGBA")
        width, height = image.size
        if width != height or not 1 <= width <= 256:
            sys.exit(f"{path}: icon images are square, 1 to 256 pixels")
        if kind == "32png":
            with open(path, "rb") as f:
                data, bits = f.read(), 32
        elif kind == "32":
            data, bits = bgra_dib(image), 32
        elif kind in ("4", "8"):
            bits = int(kind)
            data = palette_dib(image, bits)
        else:
            sys.exit(f"{arg}: unknown image kind {kind}")
        images.append((width, bits, data))

    out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for size, bits, data in images:
        colours = 16 if bits == 4 else 0
        out += struct.pack("<BBBBHHII", size % 256, size % 256, colours, 0, 1, bits, len(data), offset)
        offset += len(data)
    for _, _, data in images:
        out += data
    with open(argv[1], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main(sys.argv)
