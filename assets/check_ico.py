"""Checks qvel.ico against the PNG files it was made from.

Usage: check_ico.py FILE.ico IMAGE...   with the same BITS:PNGFILE list that was
given to write_ico.py. Reads the directory and every bitmap header byte by byte,
then decodes each image with two independent readers (GdkPixbuf and PIL) and
compares both with the source pixels. Exits non-zero on the first mismatch.
"""

import io
import struct
import sys

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402
from PIL import IcoImagePlugin, Image  # noqa: E402

OPAQUE = 128
PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"
# Largest mean colour error per opaque pixel accepted from a palette image.
MAX_MEAN_ERROR = {4: 24.0, 8: 6.0}


def fail(message):
    sys.exit(f"check_ico: {message}")


def single_image_icon(entry, data):
    """An icon file holding only this image, so a reader cannot pick another one."""
    width, height, colours, reserved, planes, bits, _, _ = entry
    return struct.pack("<HHH", 0, 1, 1) + struct.pack(
        "<BBBBHHII", width, height, colours, reserved, planes, bits, len(data), 22
    ) + data


def gdk_decode(data, kind):
    loader = GdkPixbuf.PixbufLoader.new_with_type(kind)
    loader.write(data)
    loader.close()
    pixbuf = loader.get_pixbuf()
    if not pixbuf.get_has_alpha():
        pixbuf = pixbuf.add_alpha(False, 0, 0, 0)
    width, height = pixbuf.get_width(), pixbuf.get_height()
    return Image.frombytes(
        "RGBA", (width, height), pixbuf.get_pixels(), "raw", "RGBA", pixbuf.get_rowstride()
    )


def visible(image):
    """Pixels with fully transparent ones made equal, whatever colour they hold."""
    return [p if p[3] else (0, 0, 0, 0) for p in image.getdata()]


def check_bitmap(index, data, size, bits):
    fields = struct.unpack_from("<IiiHHIIiiII", data, 0)
    hsize, width, height, planes, bitcount, compression, image_size, _, _, used, _ = fields
    if (hsize, width, height, planes, bitcount, compression) != (40, size, 2 * size, 1, bits, 0):
        fail(f"image {index}: bitmap header {fields}")
    slots = 1 << bits if bits <= 8 else 0
    if used != slots:
        fail(f"image {index}: {used} palette entries, expected {slots}")
    xor = (size * bits + 31) // 32 * 4 * size
    mask = (size + 31) // 32 * 4 * size
    if image_size != xor + mask or len(data) != 40 + 4 * slots + xor + mask:
        fail(f"image {index}: {len(data)} bytes of bitmap, expected {40 + 4 * slots + xor + mask}")
    for i in range(slots):
        if data[40 + 4 * i + 3] != 0:
            fail(f"image {index}: palette entry {i} has a non-zero reserved byte")


def main(argv):
    args = [arg.split(":", 1) for arg in argv[2:]]
    with open(argv[1], "rb") as f:
        icon = f.read()
    reserved, kind, count = struct.unpack_from("<HHH", icon, 0)
    if (reserved, kind, count) != (0, 1, len(args)):
        fail(f"header {reserved}, {kind}, {count}")
    offset = 6 + 16 * count
    for index, (arg_kind, path) in enumerate(args):
        entry = struct.unpack_from("<BBBBHHII", icon, 6 + 16 * index)
        width, height, colours, res, planes, bits, length, start = entry
        source = Image.open(path).convert("RGBA")
        size = source.size[0]
        want_bits = 32 if arg_kind.startswith("32") else int(arg_kind)
        want = (size % 256, size % 256, 16 if want_bits == 4 else 0, 0, 1, want_bits, offset)
        if (width, height, colours, res, planes, bits, start) != want:
            fail(f"entry {index}: {entry}, expected {want} and any length")
        if length == 0 or start + length > len(icon):
            fail(f"entry {index}: data {start}+{length} past the end ({len(icon)})")
        data = icon[start : start + length]
        offset += length

        if arg_kind == "32png":
            with open(path, "rb") as f:
                if not data.startswith(PNG_SIGNATURE) or data != f.read():
                    fail(f"entry {index}: not the PNG file {path}")
        else:
            check_bitmap(index, data, size, bits)

        alone = single_image_icon(entry, data)
        by_pil = IcoImagePlugin.IcoFile(io.BytesIO(alone)).frame(0).convert("RGBA")
        # GdkPixbuf's icon reader takes bitmaps only; a PNG image goes to its PNG reader.
        by_gdk = gdk_decode(data, "png") if arg_kind == "32png" else gdk_decode(alone, "ico")
        for name, image in (("PIL", by_pil), ("GdkPixbuf", by_gdk)):
            if image.size != (size, size):
                fail(f"entry {index}: {name} reads {image.size}, expected {size}x{size}")
        if visible(by_pil) != visible(by_gdk):
            fail(f"entry {index}: PIL and GdkPixbuf read different pixels")

        decoded = visible(by_pil)
        original = list(source.getdata())
        if bits == 32:
            if decoded != visible(source):
                fail(f"entry {index}: 32-bit pixels differ from {path}")
            note = "exact"
        else:
            error, opaque = 0.0, 0
            for got, src in zip(decoded, original):
                if (got[3] == 255) != (src[3] >= OPAQUE) or got[3] not in (0, 255):
                    fail(f"entry {index}: transparency mask differs from {path}")
                if got[3]:
                    opaque += 1
                    error += sum(abs(got[ch] - src[ch]) for ch in range(3)) / 3
            mean = error / max(opaque, 1)
            if mean > MAX_MEAN_ERROR[bits]:
                fail(f"entry {index}: mean colour error {mean:.1f} against {path}")
            note = f"mean colour error {mean:.2f}"
        form = "PNG" if arg_kind == "32png" else "BMP"
        print(f"  {index + 1:2d}: {size:3d} px {bits:2d}-bit {form} {length:6d} bytes, {note}")
    if offset != len(icon):
        fail(f"{len(icon) - offset} bytes after the last image")



if __name__ == "__main__":
    main(sys.argv)
