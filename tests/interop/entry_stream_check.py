"""Builds a small tree, has entry_stream_dump lock it, and checks the plaintext
of the frames against an entry stream built here from the layout: byte for
byte when uncompressed, and through Python's own zlib when compressed."""

import os
import random
import struct
import subprocess
import sys
import tempfile
import zlib


def entry(kind, name, content=b""):
    return struct.pack("<BI", kind, len(name)) + name + struct.pack("<q", len(content)) + content


def expected_stream(folder, rel):
    """The folder first, then its items in byte order of their names, depth first;
    links are neither listed nor followed."""
    out = entry(2, rel)
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if os.path.islink(path):
            continue
        if os.path.isdir(path):
            out += expected_stream(path, rel + b"/" + name)
        elif os.path.isfile(path):
            with open(path, "rb") as f:
                out += entry(1, rel + b"/" + name, f.read())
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
    os.makedirs(os.path.join(root, "Tree", "z-empty"))
    os.symlink(os.path.join(root, "Tree", "sub"), os.path.join(root, "Tree", "link"))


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
