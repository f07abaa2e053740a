#!/usr/bin/python3
"""A Windows locked program, read with outside tools only: its program part a
sound PE file as Python's pefile reads it (the resource section the last one,
the data directory, SizeOfImage and the checksum in agreement with the
sections), its payload opened by the independent seal reader into the entry
stream the source gives, and its icon read back image by image with icoutils'
wrestool, no image of the stub's own icon left.

usage: windows_program.py subset ICO N OUT     the first N images of ICO as OUT
       windows_program.py check PROGRAM ICO PASS1 PASS2 SOURCE
"""
import os
import pefile
import struct
import subprocess
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from entry_stream_check import expected_stream  # noqa: E402
from seal_reader import SUITES, file_key, open_frames, run_checks  # noqa: E402

STUB_IMAGES = 14  # the stub's own icon


def ico_images(ico):
    count = struct.unpack_from("<H", ico, 4)[0]
    out = []
    for i in range(count):
        size, at = struct.unpack_from("<II", ico, 6 + 16 * i + 8)
        out.append((ico[6 + 16 * i : 6 + 16 * i + 8], ico[at : at + size]))
    return out


def subset(src, n, out):
    with open(src, "rb") as f:
        images = ico_images(f.read())[:n]
    data = struct.pack("<HHH", 0, 1, n)
    at = 6 + 16 * n
    for head, image in images:
        data += head + struct.pack("<II", len(image), at)
        at += len(image)
    data += b"".join(image for _, image in images)
    with open(out, "wb") as f:
        f.write(data)


def program_part(data):
    """The bytes before the payload, as the trailer places it."""
    length = struct.unpack_from("<Q", data, len(data) - 16)[0]
    return data[: len(data) - 16 - length]


def check_pe(data):
    pe = pefile.PE(data=program_part(data))
    if pe.FILE_HEADER.Machine != 0x8664 or pe.OPTIONAL_HEADER.Magic != 0x20B:
        raise AssertionError("not an x86-64 PE32+ program")
    if pe.get_warnings():
        raise AssertionError("pefile warns: %s" % pe.get_warnings())
    last = pe.sections[-1]
    if last.Name.rstrip(b"\0") != b".rsrc":
        raise AssertionError("the last section is %r" % last.Name)
    if max(s.PointerToRawData + s.SizeOfRawData for s in pe.sections) != \
            last.PointerToRawData + last.SizeOfRawData:
        raise AssertionError("the resource section is not the last in the file")
    res = pe.OPTIONAL_HEADER.DATA_DIRECTORY[2]
    if (res.VirtualAddress, res.Size) != (last.VirtualAddress, last.Misc_VirtualSize):
        raise AssertionError("the data directory does not name the resource section")
    align = pe.OPTIONAL_HEADER.SectionAlignment
    end = last.VirtualAddress + last.Misc_VirtualSize
    if pe.OPTIONAL_HEADER.SizeOfImage != (end + align - 1) // align * align:
        raise AssertionError("SizeOfImage %#x" % pe.OPTIONAL_HEADER.SizeOfImage)
    for a, b in zip(pe.sections, pe.sections[1:]):
        if a.VirtualAddress + a.Misc_VirtualSize > b.VirtualAddress:
            raise AssertionError("sections %r and %r overlap" % (a.Name, b.Name))
    if pe.OPTIONAL_HEADER.CheckSum and not pe.verify_checksum():
        raise AssertionError("the checksum is wrong")
    if pe.FILE_HEADER.TimeDateStamp != 0:
        raise AssertionError("the program carries a time stamp")


def check_payload(data, pass1, pass2, source):
    if data[-8:] != b"QVELSFX1":
        raise AssertionError("no trailer")
    length = struct.unpack_from("<Q", data, len(data) - 16)[0]
    payload = data[len(data) - 16 - length : len(data) - 16]
    head = payload[:52]
    if head[:5] != b"QVEL\x02" or head[5] != 0:
        raise AssertionError("not a version-2 passphrase payload: %s" % head[:8].hex())
    cipher = [c for c, (index, _) in SUITES.items() if index == head[6]][0]
    iterations = struct.unpack_from("<I", head, 7)[0]
    case = dict(mode=0, pass1=pass1, pass2=pass2, iterations=iterations,
                salt1=head[15:31], salt2=head[31:47])
    plain, _ = open_frames(payload, head, file_key(case, head), cipher, head[47:51])
    entries = zlib.decompress(plain) if head[51] & 1 else plain
    folder = os.fsencode(source)
    if entries != expected_stream(folder, os.path.basename(folder)) + b"\x00":
        raise AssertionError("the entry stream differs from the source")


def wrestool(program, *args):
    r = subprocess.run(["wrestool", *args, program], capture_output=True, check=True)
    return r.stdout


def check_icon(program, ico_path):
    with open(ico_path, "rb") as f:
        images = ico_images(f.read())
    listing = wrestool(program, "-l").decode()
    icons = [line for line in listing.splitlines() if line.startswith("--type=3 ")]
    if len(icons) != len(images):
        raise AssertionError("%d icon images, not %d:\n%s" % (len(icons), len(images), listing))
    for i, (head, image) in enumerate(images, 1):
        got = wrestool(program, "-x", "--raw", "-t", "3", "-n", str(i), "-L", "0")
        if got != image:
            raise AssertionError("image %d differs" % i)
    for i in range(len(images) + 1, STUB_IMAGES + 1):
        if wrestool(program, "-x", "--raw", "-t", "3", "-n", str(i)):
            raise AssertionError("image %d of the stub's own icon is left" % i)
    group = wrestool(program, "-x", "--raw", "-t", "14", "-n", "MAINICON", "-L", "0")
    want = struct.pack("<HHH", 0, 1, len(images))
    for i, (head, image) in enumerate(images, 1):
        want += head[:3] + b"\x00" + head[4:8] + struct.pack("<IH", len(image), i)
    if group != want:
        raise AssertionError("the group icon differs")
    # icotool makes an .ico again from what wrestool gives: the images round-trip.
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "back.ico")
        with open(out, "wb") as f:
            f.write(wrestool(program, "-x", "-t", "14", "-n", "MAINICON"))
        with open(out, "rb") as f:
            if [image for _, image in ico_images(f.read())] != [image for _, image in images]:
                raise AssertionError("the icon does not read back as the .ico file")


def check(program, ico, pass1, pass2, source):
    with open(program, "rb") as f:
        data = f.read()
    return run_checks([("a PE file", lambda: check_pe(data)),
                       ("its payload opens", lambda: check_payload(data, pass1, pass2, source)),
                       ("its icon reads back", lambda: check_icon(program, ico))])


def main(argv):
    if len(argv) == 5 and argv[1] == "subset":
        subset(argv[2], int(argv[3]), argv[4])
        return 0
    if len(argv) == 7 and argv[1] == "check":
        return check(*argv[2:])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
