#!/usr/bin/env python3
"""An independent reader of the ".qvelres" resource section, written from the
format description alone, to check what the C++ resource layer writes.

usage:
  qvelres_reader.py list FILE             print every resource of FILE:
                                          TYPE NAME-OR-#NUMBER LANG SIZE FNV-1a-64-HEX
  qvelres_reader.py check-icon FILE ICO   check that FILE's MAINICON is exactly ICO

FILE is an ELF executable (its ".qvelres" section is read through the section
header table) or the raw section bytes, as `objcopy --dump-section` writes them.
"""
import struct
import sys

RT_ICON = 3
RT_GROUP_ICON = 14


class Damaged(Exception):
    pass


def elf_section(data, wanted):
    """The bytes of the section named wanted, or None."""
    if data[:4] != b"\x7fELF" or data[4] != 2 or data[5] != 1:
        raise Damaged("not a 64-bit little-endian ELF file")
    shoff, = struct.unpack_from("<Q", data, 40)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 58)
    if shoff == 0:
        return None
    if shentsize != 64 or shoff + 64 * shnum > len(data) or shstrndx >= shnum:
        raise Damaged("bad section header table")

    def header(i):
        return struct.unpack_from("<IIQQQQIIQQ", data, shoff + 64 * i)

    strtab = header(shstrndx)
    names = data[strtab[4]:strtab[4] + strtab[5]]
    found = None
    for i in range(shnum):
        h = header(i)
        end = names.find(b"\0", h[0])
        if end >= 0 and names[h[0]:end] == wanted:
            if found is not None:
                raise Damaged("two sections named " + wanted.decode())
            if h[4] + h[5] > len(data):
                raise Damaged("section past the end of the file")
            found = data[h[4]:h[4] + h[5]]
    return found


def parse(section):
    """[(type, name or number, lang, data)] in stored order."""
    if len(section) < 12 or section[:4] != b"QVRS":
        raise Damaged("bad magic")
    version, reserved, count = struct.unpack_from("<HHI", section, 4)
    if version != 1 or reserved != 0:
        raise Damaged("unknown version")
    if 12 + 20 * count > len(section):
        raise Damaged("entry table past the end")
    out, seen = [], set()
    for i in range(count):
        rtype, lang, rid, name_len, name_off, data_off, data_size = struct.unpack_from(
            "<HHHHIII", section, 12 + 20 * i)
        if name_len:
            if rid or name_off + name_len > len(section):
                raise Damaged("bad name of entry %d" % i)
            name = section[name_off:name_off + name_len].decode("utf-8")
            key = name.upper()
        else:
            if name_off:
                raise Damaged("numbered entry %d with a name offset" % i)
            name, key = rid, rid
        if data_off + data_size > len(section):
            raise Damaged("data of entry %d past the end" % i)
        if (rtype, key, lang) in seen:
            raise Damaged("entry %d repeats an earlier one" % i)
        seen.add((rtype, key, lang))
        out.append((rtype, name, lang, section[data_off:data_off + data_size]))
    return out


def fnv1a64(data):
    h = 0xcbf29ce484222325
    for b in data:
        h = ((h ^ b) * 0x100000001b3) & 0xFFFFFFFFFFFFFFFF
    return h


def load(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] == b"\x7fELF":
        data = elf_section(data, b".qvelres")
        if data is None:
            return []
    return parse(data)


def check_icon(resources, ico):
    """A list of differences between the MAINICON group and the .ico file."""
    reserved, kind, count = struct.unpack_from("<HHH", ico, 0)
    entries = [struct.unpack_from("<BBBBHHII", ico, 6 + 16 * i) for i in range(count)]
    table = {(t, n, lang): d for t, n, lang, d in resources}
    group = table.get((RT_GROUP_ICON, "MAINICON", 0))
    if group is None:
        return ["no RT_GROUP_ICON MAINICON in language 0"]
    problems = []
    if len(group) != 6 + 14 * count:
        problems.append("group is %d bytes, expected %d" % (len(group), 6 + 14 * count))
        return problems
    if struct.unpack_from("<HHH", group, 0) != (0, 1, count):
        problems.append("bad group header")
    for i, (w, h, colors, _, planes, bits, size, offset) in enumerate(entries):
        got = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
        want = (w, h, colors, 0, planes, bits, size, i + 1)
        if got != want:
            problems.append("group entry %d is %r, expected %r" % (i, got, want))
        image = table.get((RT_ICON, i + 1, 0))
        if image != ico[offset:offset + size]:
            problems.append("RT_ICON %d differs from image %d of the file" % (i + 1, i))
    # No image is left that no group names (the stub's own, beyond the count).
    named = set()
    for (t, n, lang), d in table.items():
        if t == RT_GROUP_ICON and len(d) >= 6:
            named |= {struct.unpack_from("<H", d, 6 + 14 * i + 12)[0]
                      for i in range(min(struct.unpack_from("<H", d, 4)[0], (len(d) - 6) // 14))}
    left = sorted(n for t, n, lang in table if t == RT_ICON and n not in named)
    if left:
        problems.append("RT_ICON %s left, named by no group" % left)
    return problems


def main(argv):
    if len(argv) == 3 and argv[1] == "list":
        for rtype, name, lang, data in load(argv[2]):
            print("%d %s %d %d %016x" % (rtype, name if isinstance(name, str) else "#%d" % name,
                                         lang, len(data), fnv1a64(data)))
        return 0
    if len(argv) == 4 and argv[1] == "check-icon":
        with open(argv[3], "rb") as f:
            problems = check_icon(load(argv[2]), f.read())
        for p in problems:
            print(p)
        if not problems:
            print("ok")
        return 1 if problems else 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except Damaged as e:
        print("damaged: %s" % e)
        sys.exit(1)
