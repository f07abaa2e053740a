"""Builds a small tree, has entry_stream_dump lock it, and checks the plaintext
of the frames against an entry stream built here from the layout: byte for
byte when uncompressed, and through Python's own zlib when compressed. Every
entry carries its modification time and attribute byte, as the header's flag
bit 1 says."""

import os
import random
import stat
import struct
import subprocess
import sys
import tempfile
import zlib


def entry(kind, name, path, content=b""):
    """Kind, name length and name; the time in nanoseconds since 1970 (signed) and
    the attribute byte (bit 0: the owner may run the file); size and content."""
    st = os.lstat(path)
    attrs = 1 if kind == 1 and st.st_mode & stat.S_IXUSR else 0
    return (struct.pack("<BI", kind, len(name)) + name + struct.pack("<qB", st.st_mtime_ns, attrs)
            + struct.pack("<q", len(content)) + content)


def expected_stream(folder, rel):
    """The folder first, then its items in byte order of their names, depth first;
    links are neither listed nor followed."""
    out = entry(2, rel, folder)
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if os.path.islink(path):
            continue
        if os.path.isdir(path):
            out += expected_stream(path, rel + b"/" + name)
        elif os.path.isfile(path):
            with open(path, "rb") as f:
                out += entry(1, rel + b"/" + name, path, f.read())
    return out


def make_tree(root):
    def put(rel, data):
        path = os.path.join(root, *rel.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)

    put("Tree/a.txt", b"hello")
    put("Tree/sub/b.bin", bytes(range(256)) * 300)
    put("Tree/\u00e9t\u00e9.txt", b"")
    put("Tree/.hidden", b"dot")
    # Several compressor blocks: text-like bytes, then bytes that do not compress.
    words = [b"lock ", b"chunk ", b"folder\n", b"the ", b"entry "]
    rng = random.Random(14)
    put("Tree/sub/words.txt", b"".join(rng.choice(words) for _ in range(150000)))
    put("Tree/sub/noise.bin", rng.randbytes(400000))
    put("Tree/run.sh", b"#!/bin/sh\n")
    os.chmod(os.path.join(root, "Tree", "run.sh"), 0o755)
    os.makedirs(os.path.join(root, "Tree", "z-empty"))
    os.symlink(os.path.join(root, "Tree", "sub"), os.path.join(root, "Tree", "link"))
    # Times of every kind, to the nanosecond: before 1970, far ahead, folders too.
    for rel, ns in (("Tree/a.txt", -1), ("Tree/sub/b.bin", 4102444800123456789),
                    ("Tree/run.sh", 1700000000000000001), ("Tree/z-empty", 86399999999999),
                    ("Tree/sub", 1), ("Tree", 1234567890987654321)):
        os.utime(os.path.join(root, *rel.split("/")), ns=(ns, ns), follow_symlinks=False)


def dump(tool, source, out, mode, workers=None):
    extra = [] if workers is None else [str(workers)]
    subprocess.run([tool, source, out, mode] + extra, check=True)
    with open(out, "rb") as f:
        return f.read()


def main():
    tool = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        root = os.fsencode(tmp)
        make_tree(tmp)
        want = expected_stream(os.path.join(root, b"Tree"), b"Tree") + b"\x00"

        plain = dump(tool, os.path.join(tmp, "Tree"), os.path.join(tmp, "plain.bin"), "plain")
        if plain != want:
            sys.exit("uncompressed entry stream differs from the layout")

        # The compressor's own thread count, then one, two and eight workers.
        for workers in (None, 1, 2, 8):
            zipped = dump(tool, os.path.join(tmp, "Tree"), os.path.join(tmp, "zlib.bin"), "zlib",
                          workers)
            # zlib format with a 32 KiB window at the default level: 78 9C.
            if zipped[:2] != b"\x78\x9c":
                sys.exit("not a zlib stream at the default level: %s" % zipped[:2].hex())
            d = zlib.decompressobj(wbits=15)
            inflated = d.decompress(zipped)
            if not d.eof or d.unused_data:
                sys.exit("the zlib stream is not complete, or bytes follow it (%s)" % workers)
            if inflated != want:
                sys.exit("inflated entry stream differs from the layout (%s)" % workers)
            if workers == 1:
                one = zlib.compressobj(6, zlib.DEFLATED, 15, 8, zlib.Z_DEFAULT_STRATEGY)
                if len(zipped) > len(one.compress(want) + one.flush()) + 64:
                    sys.exit("one worker writes more than one zlib stream would")
    print("entry streams match the layout")


if __name__ == "__main__":
    main()
