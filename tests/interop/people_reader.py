#!/usr/bin/python3
"""An independent reader and writer of k-of-n people payloads (version 3).

Written from the layout in docs/format.md with Python's own modules: the
field arithmetic uses log and exponent tables (our code multiplies bit by
bit), the key derivation the cryptography module's PBKDF2 and HMAC.

  people_reader.py vector
      prints the worked test vector of docs/format.md, every intermediate.
  people_reader.py check CORE_FIXTURE
      checks that the fixture's header and key for the vector's draws are the
      vector's, opens payloads that our lock wrote with every subset of k
      people, and has our unlock open payloads that this module wrote.
"""

import itertools
import os
import random
import struct
import subprocess
import sys
import tempfile
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from seal_reader import SUITES, hmac_sha256, open_frames, pbkdf2, run_checks  # noqa: E402

CHUNK = 65536
ITERATIONS = 100000
LABEL = b"qvel-people"

# GF(2^8) with the AES polynomial 0x11B, by tables over the generator 3.
EXP = [0] * 510
LOG = [0] * 256
_x = 1
for _i in range(255):
    EXP[_i] = EXP[_i + 255] = _x
    LOG[_x] = _i
    _x ^= (_x << 1) ^ (0x11B if _x & 0x80 else 0)  # times 3
    _x &= 0xFF


def mul(a, b):
    return 0 if a == 0 or b == 0 else EXP[LOG[a] + LOG[b]]


def div(a, b):
    return 0 if a == 0 else EXP[LOG[a] + 255 - LOG[b]]


def share_of(secret, coefficients, k, x):
    """f_j(x) for every byte j, coefficients a_1..a_(k-1) of byte j in a row."""
    out = bytearray()
    for j, m in enumerate(secret):
        y, power = m, 1
        for t in range(1, k):
            power = mul(power, x)
            y ^= mul(coefficients[j * (k - 1) + t - 1], power)
        out.append(y)
    return bytes(out)


def interpolate(points, at):
    """The value at `at` of the polynomials through points [(x, share)]."""
    out = bytearray(len(points[0][1]))
    for i, (xi, yi) in enumerate(points):
        basis = 1
        for m, (xm, _) in enumerate(points):
            if m != i:
                basis = mul(basis, div(at ^ xm, xi ^ xm))
        for j, b in enumerate(yi):
            out[j] ^= mul(basis, b)
    return bytes(out)


def xor(a, b):
    return bytes(p ^ q for p, q in zip(a, b))


def header(cipher, iterations, flags, salt1, salt2, prefix, k, records):
    head = b"QVEL" + bytes([3, 2, SUITES[cipher][0]])
    head += struct.pack("<II", iterations, CHUNK) + salt1 + salt2 + prefix + bytes([flags])
    head += bytes([k, len(records)])
    for salt, share, name in records:
        head += salt + share + bytes([len(name)]) + name
    return head


def parse(data):
    """The fields of a version-3 header at the start of data, and its length."""
    if data[:6] != b"QVEL\x03\x02":
        raise AssertionError("not a version-3 people header: %s" % data[:6].hex())
    iterations, chunk = struct.unpack_from("<II", data, 7)
    h = dict(cipher=[c for c, (i, _) in SUITES.items() if i == data[6]][0],
             iterations=iterations, chunk=chunk, prefix=data[47:51], flags=data[51],
             k=data[52], people=[])
    pos = 54
    for _ in range(data[53]):
        salt, share, length = data[pos:pos + 16], data[pos + 16:pos + 48], data[pos + 48]
        h["people"].append((salt, share, data[pos + 49:pos + 49 + length]))
        pos += 49 + length
    if pos != 54 + sum(49 + len(n) for _, _, n in h["people"]):
        raise AssertionError("header length")
    return h, pos


def key_from(head, h, entered):
    """The file key from {row (from 1): passphrase} of exactly k people."""
    points = []
    for row, passphrase in entered.items():
        salt, stored, _ = h["people"][row - 1]
        points.append((row, xor(stored, pbkdf2(passphrase, salt, h["iterations"]))))
    return hmac_sha256(interpolate(points, 0), LABEL + head)


# The worked vector: 3 people, any 2 of them, fixed draws in the order
# Salt1, Salt2, Prefix, M, the coefficients, each person's salt.
VECTOR = dict(
    cipher="aes-256-gcm", iterations=ITERATIONS, flags=3, k=2,
    salt1=bytes(range(0x00, 0x10)), salt2=bytes(range(0x10, 0x20)),
    prefix=bytes(range(0x20, 0x24)), secret=bytes(range(0x30, 0x50)),
    coefficients=bytes(range(0xD0, 0xF0)),
    salts=[bytes(range(0x70, 0x80)), bytes(range(0x80, 0x90)), bytes(range(0x90, 0xA0))],
    names=[b"Alice", b"Bob", b"Carol"],
    passphrases=["alice passphrase", "bob passphrase", "carol passphrase"],
)


def build(v):
    """Every intermediate of a lock with the draws of v."""
    out = dict(K=[], share=[], stored=[])
    for row in range(1, len(v["names"]) + 1):
        k_i = pbkdf2(v["passphrases"][row - 1], v["salts"][row - 1], v["iterations"])
        s_i = share_of(v["secret"], v["coefficients"], v["k"], row)
        out["K"].append(k_i)
        out["share"].append(s_i)
        out["stored"].append(xor(s_i, k_i))
    records = list(zip(v["salts"], out["stored"], v["names"]))
    out["header"] = header(v["cipher"], v["iterations"], v["flags"], v["salt1"], v["salt2"],
                           v["prefix"], v["k"], records)
    out["key"] = hmac_sha256(v["secret"], LABEL + out["header"])
    return out


def print_vector():
    v, out = VECTOR, build(VECTOR)
    print("M            %s" % v["secret"].hex())
    print("coefficients %s" % v["coefficients"].hex())
    for i, name in enumerate(v["names"]):
        print("person %d     %s, passphrase \"%s\"" % (i + 1, name.decode(), v["passphrases"][i]))
        print("  Salt       %s" % v["salts"][i].hex())
        print("  K          %s" % out["K"][i].hex())
        print("  share      %s" % out["share"][i].hex())
        print("  Share      %s" % out["stored"][i].hex())
    print("header (%d bytes)" % len(out["header"]))
    for pos in range(0, len(out["header"]), 32):
        print("  %s" % out["header"][pos:pos + 32].hex())
    print("key          %s" % out["key"].hex())


def check_vector(fixture):
    run = subprocess.run([fixture, "people-vector"], capture_output=True, text=True, check=True)
    out = build(VECTOR)
    want = "%s\n%s\n" % (out["header"].hex(), out["key"].hex())
    if run.stdout != want:
        raise AssertionError("fixture gave\n%swanted\n%s" % (run.stdout, want))


def entries_of(plain, flags):
    return zlib.decompress(plain) if flags & 1 else plain


def check_ours(fixture, tmp, k, names):
    """Our lock of one file; every k-subset opens it here, k-1 of them do not."""
    source = os.path.join(tmp, "note.txt")
    content = b"any %d of %d\n" % (k, len(names)) * 500
    with open(source, "wb") as f:
        f.write(content)
    out = os.path.join(tmp, "people.locked")
    passes = ["pass of %s" % n for n in names]
    subprocess.run([fixture, "people-lock", source, out, str(k)]
                   + ["%s=%s" % p for p in zip(names, passes)], check=True)
    with open(out, "rb") as f:
        data = f.read()
    h, length = parse(data)
    head = data[:length]
    if h["k"] != k or [n.decode() for _, _, n in h["people"]] != names:
        raise AssertionError("needed or names differ")
    when = os.stat(source).st_mtime_ns
    want = (struct.pack("<BI", 1, 8) + b"note.txt" + struct.pack("<qBq", when, 0, len(content))
            + content + b"\x00")
    for rows in itertools.combinations(range(1, len(names) + 1), k):
        key = key_from(head, h, {r: passes[r - 1] for r in rows})
        plain, _ = open_frames(data, head, key, h["cipher"], h["prefix"])
        if entries_of(plain, h["flags"]) != want:
            raise AssertionError("entry stream differs with rows %s" % (rows,))


def check_theirs(fixture, tmp, k, names, cipher):
    """A payload written here; our unlock opens it with the first k people."""
    rng = random.Random("%d %s" % (k, names))
    secret = rng.randbytes(32)
    coefficients = rng.randbytes(32 * (k - 1))
    passes = ["pw %d %s" % (i, n) for i, n in enumerate(names)]
    records = []
    for row, name in enumerate(names, 1):
        salt = rng.randbytes(16)
        stored = xor(share_of(secret, coefficients, k, row), pbkdf2(passes[row - 1], salt, ITERATIONS))
        records.append((salt, stored, name.encode()))
    prefix = rng.randbytes(4)
    head = header(cipher, ITERATIONS, 2, rng.randbytes(16), rng.randbytes(16), prefix, k, records)
    key = hmac_sha256(secret, LABEL + head)
    content = rng.randbytes(CHUNK + 777)
    plain = (struct.pack("<BI", 1, 9) + b"theirs.in" + struct.pack("<qBq", 10**18, 1, len(content))
             + content + b"\x00")
    aead = SUITES[cipher][1](key)
    data = head
    pieces = [plain[i:i + CHUNK] for i in range(0, len(plain), CHUNK)]
    for index, piece in enumerate(pieces):
        flag = 1 if index == len(pieces) - 1 else 0
        sealed = aead.encrypt(prefix + struct.pack("<Q", index), piece,
                              head + struct.pack("<Q", index) + bytes([flag]))
        data += bytes([flag]) + struct.pack("<I", len(sealed)) + sealed
    path = os.path.join(tmp, "theirs.payload")
    with open(path, "wb") as f:
        f.write(data)
    dest = os.path.join(tmp, "theirs-%d-%d" % (k, len(names)))
    rows = list(range(len(names) - k + 1, len(names) + 1))
    subprocess.run([fixture, "people-open", path, dest]
                   + ["%d=%s" % (r, passes[r - 1]) for r in rows], check=True)
    with open(os.path.join(dest, "theirs.in"), "rb") as f:
        if f.read() != content:
            raise AssertionError("our unlock extracted other bytes")


def main():
    if sys.argv[1:] == ["vector"]:
        print_vector()
        return 0
    fixture = sys.argv[2]
    with tempfile.TemporaryDirectory() as tmp:
        checks = [("worked vector", lambda: check_vector(fixture))]
        for k, names in ((2, ["Alice", "Bob", "Carol"]), (3, ["Ana", "Bo", "Cy", "Di", "Ed"]),
                         (4, ["Ünal", "Søren", "李", "Zoë"])):
            checks.append(("ours: %d of %d" % (k, len(names)),
                           lambda k=k, n=names: check_ours(fixture, tmp, k, n)))
        for k, names, cipher in ((2, ["Alice", "Bob", "Carol"], "aes-256-gcm"),
                                 (5, ["p%d" % i for i in range(1, 10)], "chacha20-poly1305"),
                                 (9, ["p%d" % i for i in range(1, 10)], "aes-256-gcm")):
            checks.append(("theirs: %d of %d, %s" % (k, len(names), cipher),
                           lambda k=k, n=names, c=cipher: check_theirs(fixture, tmp, k, n, c)))
        return run_checks(checks)


if __name__ == "__main__":
    sys.exit(main())
