#!/usr/bin/python3
"""The Windows archive: cpack packs it from the build's install rules, and it
holds the window program, its console twin, the licence and the read-me; the
twin is a console program and the locker a window program.

usage: windows_zip.py BUILD_DIR SCRATCH_DIR
"""
import glob
import shutil
import struct
import subprocess
import sys
import zipfile

WINDOWS_GUI, WINDOWS_CUI = 2, 3


def subsystem(data):
    """The Subsystem field of a PE file's optional header."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        sys.exit("not a PE file")
    return struct.unpack_from("<H", data, pe + 24 + 68)[0]


def main():
    build, scratch = sys.argv[1:3]
    shutil.rmtree(scratch, ignore_errors=True)
    subprocess.run(["cpack", "-G", "ZIP", "-B", scratch], cwd=build, check=True,
                   stdout=subprocess.DEVNULL)
    (archive,) = glob.glob(scratch + "/quorvel-*-win64.zip")
    with zipfile.ZipFile(archive) as z:
        names = sorted(n.split("/", 1)[1] for n in z.namelist() if not n.endswith("/"))
        want = ["LICENSE.txt", "README.txt", "quorvel-cli.exe", "quorvel.exe"]
        if names != want:
            sys.exit("the archive holds %s, not %s" % (names, want))
        root = z.namelist()[0].split("/", 1)[0]
        for name, kind in (("quorvel.exe", WINDOWS_GUI), ("quorvel-cli.exe", WINDOWS_CUI)):
            got = subsystem(z.read(root + "/" + name))
            if got != kind:
                sys.exit("%s has subsystem %d, not %d" % (name, got, kind))
    shutil.rmtree(scratch)


if __name__ == "__main__":
    main()
