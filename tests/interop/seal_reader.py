#!/usr/bin/python3
"""An independent reader of sealed streams and zlib output.

Opens streams that our TSealWriter wrote, using nothing of our code but the
bytes: it builds the header from its fields, derives the file key with the
cryptography module's PBKDF2 and HMAC, checks it against the key DeriveKey
gave, parses every frame and opens it with AES-GCM or ChaCha20-Poly1305.
It also checks that Python's zlib inflates our compressor's output and that
our inflater reads Python's, and opens whole payloads that the lock made on
one, two and eight workers: frames, zlib stream and entry, and the groups of a long one.

Usage: seal_reader.py CORE_FIXTURE
"""

import os
import random
import struct
import subprocess
import sys
import tempfile
import zlib

from cryptography.hazmat.primitives import hashes, hmac
from cryptography.hazmat.primitives.ciphers.aead import AESGCM, ChaCha20Poly1305
from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC

CHUNK = 65536
ITERATIONS = 100000
SUITES = {"aes-256-gcm": (0, AESGCM), "chacha20-poly1305": (1, ChaCha20Poly1305)}


def header_bytes(version, mode, cipher, iterations, salt1, salt2, prefix):
    head = b"QVEL" + bytes([version, mode, SUITES[cipher][0]])
    head += struct.pack("<II", iterations, CHUNK) + salt1 + salt2 + prefix
    if version == 2:
        head += b"\x00"  # flags: the fixture seals plain bytes
    return head


def pbkdf2(passphrase, salt, iterations):
    kdf = PBKDF2HMAC(algorithm=hashes.SHA256(), length=32, salt=salt, iterations=iterations)
    return kdf.derive(passphrase.encode("utf-8"))


def hmac_sha256(key, data):
    h = hmac.HMAC(key, hashes.SHA256())
    h.update(data)
    return h.finalize()


def file_key(case, head):
    if case["mode"] == 0:
        k1 = pbkdf2(case["pass1"], case["salt1"], case["iterations"])
        k2 = pbkdf2(case["pass2"], case["salt2"], case["iterations"])
        return hmac_sha256(k1, b"qvel-master" + k2 + head)
    return hmac_sha256(case["keyfile"], b"qvel-keyfile" + head)


def open_frames(data, head, key, cipher, prefix):
    """The plaintext of every frame after the header, checking the layout."""
    aead = SUITES[cipher][1](key)
    pos, index, plain = len(head), 0, b""
    while True:
        if len(data) - pos < 5:
            raise AssertionError("stream ends inside a frame header")
        flag, length = data[pos], struct.unpack_from("<I", data, pos + 1)[0]
        sealed = data[pos + 5 : pos + 5 + length]
        if len(sealed) != length:
            raise AssertionError("stream ends inside frame %d" % index)
        pos += 5 + length
        if flag not in (0, 1):
            raise AssertionError("frame %d has flag %d" % (index, flag))
        nonce = prefix + struct.pack("<Q", index)
        aad = head + struct.pack("<Q", index) + bytes([flag])
        chunk = aead.decrypt(nonce, sealed, aad)
        if flag == 0 and len(chunk) != CHUNK:
            raise AssertionError("non-final frame %d holds %d bytes" % (index, len(chunk)))
        plain += chunk
        index += 1
        if flag == 1:
            break
    if pos != len(data):
        raise AssertionError("%d bytes after the final frame" % (len(data) - pos))
    if index > 1 and len(chunk) == 0:
        raise AssertionError("an empty final frame after data")
    return plain, index


def check_seal(fixture, tmp, case):
    rng = random.Random(case["name"])
    plain = rng.randbytes(case["size"])
    plain_path = os.path.join(tmp, "plain")
    out_path = os.path.join(tmp, "sealed")
    with open(plain_path, "wb") as f:
        f.write(plain)
    secret1 = case["keyfile"].hex() if case["mode"] == 1 else case["pass1"]
    secret2 = "" if case["mode"] == 1 else case["pass2"]
    args = [fixture, "seal", out_path, plain_path, case["cipher"], str(case["mode"]),
            str(case["version"]), str(case["iterations"]), case["salt1"].hex(),
            case["salt2"].hex(), case["prefix"].hex(), secret1, secret2]
    run = subprocess.run(args, capture_output=True, text=True, check=True)
    with open(out_path, "rb") as f:
        data = f.read()

    head = header_bytes(case["version"], case["mode"], case["cipher"], case["iterations"],
                        case["salt1"], case["salt2"], case["prefix"])
    if data[: len(head)] != head:
        raise AssertionError("header bytes differ: %s" % data[: len(head)].hex())
    key = file_key(case, head)
    if run.stdout.strip() != key.hex():
        raise AssertionError("DeriveKey gave %s, expected %s" % (run.stdout.strip(), key.hex()))
    got, frames = open_frames(data, head, key, case["cipher"], case["prefix"])
    if got != plain:
        raise AssertionError("plaintext differs")
    expected_frames = max(1, -(-case["size"] // CHUNK))
    if frames != expected_frames:
        raise AssertionError("%d frames, expected %d" % (frames, expected_frames))


def check_zlib(fixture, tmp, name, data):
    src = os.path.join(tmp, "z-in")
    out = os.path.join(tmp, "z-out")
    with open(src, "wb") as f:
        f.write(data)
    subprocess.run([fixture, "deflate", src, out], check=True)
    with open(out, "rb") as f:
        packed = f.read()
    if packed[:2] != b"\x78\x9c":
        raise AssertionError("zlib header %s, expected 789c (level 6, 32K window)" % packed[:2].hex())
    d = zlib.decompressobj(wbits=15)
    if d.decompress(packed) != data or not d.eof or d.unused_data:
        raise AssertionError("Python's zlib did not inflate our stream to the data")
    ours = zlib.compressobj(6, zlib.DEFLATED, 15, 8, zlib.Z_DEFAULT_STRATEGY)
    if ours.compress(data) + ours.flush() != packed:
        raise AssertionError("our stream differs from zlib's at level 6, window 15, memory 8")

    # And the other way: our inflater reads Python's stream.
    with open(src, "wb") as f:
        f.write(zlib.compress(data, 9))
    subprocess.run([fixture, "inflate", src, out], check=True)
    with open(out, "rb") as f:
        if f.read() != data:
            raise AssertionError("our inflater read Python's stream wrongly")


def check_lock(fixture, tmp, name, content, workers):
    """Locks one file on WORKERS workers and opens the payload from its bytes alone."""
    source = os.path.join(tmp, name)
    out = os.path.join(tmp, "locked")
    with open(source, "wb") as f:
        f.write(content)
    subprocess.run([fixture, "lock", source, out, str(workers)], check=True)
    with open(out, "rb") as f:
        data = f.read()
    # Flags: bit 0 compressed, bit 1 entries with times and attributes.
    if data[:5] != b"QVEL\x02" or data[5] != 0 or data[51] != 3:
        raise AssertionError("not a compressed passphrase payload with entry times: %s, "
                             "flags %02x" % (data[:8].hex(), data[51]))
    cipher = [c for c, (index, _) in SUITES.items() if index == data[6]][0]
    iterations, chunk = struct.unpack_from("<II", data, 7)
    if chunk != CHUNK:
        raise AssertionError("chunk size %d" % chunk)
    head = data[:52]
    case = dict(mode=0, pass1="first person", pass2="second person", iterations=iterations,
                salt1=head[15:31], salt2=head[31:47])
    plain, _ = open_frames(data, head, file_key(case, head), cipher, head[47:51])
    d = zlib.decompressobj(wbits=15)
    entries = d.decompress(plain)
    if not d.eof or d.unused_data:
        raise AssertionError("the zlib stream is not complete, or bytes follow it")
    when = os.stat(source).st_mtime_ns
    want = (struct.pack("<BI", 1, len(name)) + name.encode() + struct.pack("<qB", when, 0)
            + struct.pack("<q", len(content)))
    if entries != want + content + b"\x00":
        raise AssertionError("the entry stream differs from the file")
    if workers == 1 and name.endswith(".txt"):
        one = zlib.compressobj(6, zlib.DEFLATED, 15, 8, zlib.Z_DEFAULT_STRATEGY)
        if one.compress(entries) + one.flush() != plain:
            raise AssertionError("one worker's stream is not zlib's own single stream")
    if workers > 1 and len(entries) > 8 << 20:
        check_groups(plain, entries)


def check_groups(plain, entries):
    """Every 4 MiB of entry stream a group starts after a flush marker: raw deflate that
    needs nothing before it and inflates, on its own, to the rest of the entry stream."""
    groups = 0
    at = plain.find(b"\x00\x00\xff\xff", 2)
    while at >= 0:
        d = zlib.decompressobj(wbits=-15)
        try:
            rest = d.decompress(plain[at + 4:])
        except zlib.error:
            rest = None  # a block that refers back: no group starts here
        if rest is not None and d.eof:
            if not entries.endswith(rest) or len(d.unused_data) != 4:
                raise AssertionError("a group at %d inflates to something else" % at)
            groups += 1
        at = plain.find(b"\x00\x00\xff\xff", at + 1)
    if groups < len(entries) // (4 << 20):
        raise AssertionError("%d groups in %d bytes of entry stream" % (groups, len(entries)))


def run_checks(checks):
    """Runs every (name, check), reports each, and gives the exit status."""
    passed = failed = 0
    for name, check in checks:
        try:
            check()
            passed += 1
            print("ok   " + name)
        except Exception as e:  # report every failure, then fail the run
            failed += 1
            print("FAIL %s: %s: %s" % (name, type(e).__name__, e))
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


def main():
    fixture = sys.argv[1]
    salt1 = bytes(range(0x10, 0x20))
    salt2 = bytes(range(0xE0, 0xF0))
    base = dict(iterations=ITERATIONS, salt1=salt1, salt2=salt2, prefix=b"\xa1\xb2\xc3\xd4",
                pass1="first person", pass2="second person", keyfile=b"")
    cases = [
        dict(base, name="gcm empty", cipher="aes-256-gcm", mode=0, version=2, size=0),
        dict(base, name="gcm two and a bit chunks", cipher="aes-256-gcm", mode=0, version=2,
             size=2 * CHUNK + 5000),
        dict(base, name="chacha one full chunk", cipher="chacha20-poly1305", mode=0, version=2,
             size=CHUNK),
        dict(base, name="gcm unicode passphrases", cipher="aes-256-gcm", mode=0, version=2,
             size=1000, pass1="Grüße, 世界 🔑", pass2="Ünïcödé ½"),
        dict(base, name="gcm version 1 header", cipher="aes-256-gcm", mode=0, version=1,
             size=CHUNK + 1, iterations=123457),
        dict(base, name="chacha key file", cipher="chacha20-poly1305", mode=1, version=2,
             size=70000, keyfile=random.Random(1).randbytes(64)),
        dict(base, name="gcm long key file", cipher="aes-256-gcm", mode=1, version=2,
             size=300, keyfile=random.Random(2).randbytes(200)),
        dict(base, name="gcm shortest key file, version 1", cipher="aes-256-gcm", mode=1,
             version=1, size=10, keyfile=random.Random(3).randbytes(32)),
    ]
    rng = random.Random(7)
    zlib_cases = [
        ("empty", b""),
        ("text", b"two people, one lock; " * 20000),
        ("random", rng.randbytes(200000)),
        ("mixed", b"".join(rng.randbytes(100) + b"\x00" * rng.randrange(5000) for _ in range(200))),
    ]
    with tempfile.TemporaryDirectory() as tmp:
        checks = [("seal: " + c["name"], lambda c=c: check_seal(fixture, tmp, c)) for c in cases]
        checks += [("zlib: " + n, lambda n=n, d=d: check_zlib(fixture, tmp, n, d))
                   for n, d in zlib_cases]
        words = [b"lock ", b"chunk ", b"two people\n", b"the ", b"stream "]
        text = b"".join(rng.choice(words) for _ in range(120000))
        mixed = text[:300000] + rng.randbytes(400000) + text[300000:]
        # Over several groups: documents around photos.
        grouped = text * 10 + rng.randbytes(5 << 20) + text * 4
        checks += [("lock: %s, %d workers" % (n, w),
                    lambda n=n, c=c, w=w: check_lock(fixture, tmp, n, c, w))
                   for n, c in (("words.txt", text), ("mixed.bin", mixed), ("groups.bin", grouped))
                   for w in (1, 2, 8)]
        return run_checks(checks)


if __name__ == "__main__":
    sys.exit(main())
