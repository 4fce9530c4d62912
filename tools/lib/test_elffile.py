#!/usr/bin/env python3
"""The ELF reader must see the linked image as binutils does: every section
with its load address, the loaded segments and every symbol as readelf and
objdump list them, and each loaded section's bytes where objcopy puts them in
the flash image. A damaged copy of the image must be refused with ElfError,
never with another exception.

usage: test_elffile.py READELF OBJDUMP IMAGE.elf IMAGE.bin
"""

import os
import re
import struct
import subprocess
import sys

sys.dont_write_bytecode = True  # keep the source tree free of caches
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import elffile  # noqa: E402

TYPES = {"NULL": 0, "PROGBITS": 1, "SYMTAB": 2, "STRTAB": 3, "NOBITS": 8}
SYMBOL_TYPES = {"NOTYPE": 0, "OBJECT": 1, "FUNC": 2, "SECTION": 3, "FILE": 4}
BINDS = {"LOCAL": 0, "GLOBAL": 1, "WEAK": 2}
SPECIAL_INDEX = {"UND": 0, "ABS": 0xFFF1, "COM": 0xFFF2}


def run(tool, *args):
    return subprocess.run([tool, *args], capture_output=True, text=True, check=True).stdout


def readelf_sections(readelf, path):
    """[(name, type or None, addr, offset, size, alloc, exec, link)] from readelf -S."""
    rows = []
    pattern = re.compile(r"^\s*\[\s*\d+\](.*?) (\S+) +([0-9a-f]{8}) ([0-9a-f]+) ([0-9a-f]+) "
                         r"[0-9a-f]{2} ([ A-Za-z]{3}) +(\d+) +\d+ +\d+$")
    for line in run(readelf, "-S", "-W", path).splitlines():
        m = pattern.match(line)
        if m:
            name, kind, addr, off, size, flags, link = m.groups()
            rows.append((name.strip(), TYPES.get(kind), int(addr, 16), int(off, 16),
                         int(size, 16), "A" in flags, "X" in flags, int(link)))
    return rows


def readelf_segments(readelf, path):
    """[(vaddr, paddr, memsz)] of the LOAD program headers."""
    return [(int(f[2], 16), int(f[3], 16), int(f[5], 16))
            for f in (line.split() for line in run(readelf, "-l", "-W", path).splitlines())
            if f and f[0] == "LOAD"]


def readelf_symbols(readelf, path):
    """[(name, value, size, type, bind, section index)] of every named symbol
    but the sections' own."""
    rows = []
    for line in run(readelf, "-s", "-W", path).splitlines():
        f = line.split()
        if len(f) == 8 and f[0][:-1].isdigit() and f[3] != "SECTION":
            ndx = SPECIAL_INDEX[f[6]] if f[6] in SPECIAL_INDEX else int(f[6])
            rows.append((f[7], int(f[1], 16), int(f[2], 0), SYMBOL_TYPES[f[3]], BINDS[f[4]],
                         ndx))
    return rows


def objdump_lmas(objdump, path):
    """{name: load address} of the sections objdump -h lists."""
    lmas = {}
    for line in run(objdump, "-h", path).splitlines():
        f = line.split()
        if len(f) >= 7 and f[0].isdigit():
            lmas[f[1]] = int(f[4], 16)
    return lmas


def damaged(image):
    """(what is damaged, the damaged bytes) of a valid image."""
    shoff = struct.unpack_from("<I", image, 32)[0]
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", image, 46)

    def with_word(offset, value, fmt="<I"):
        copy = bytearray(image)
        struct.pack_into(fmt, copy, offset, value)
        return copy

    names_header = shoff + shstrndx * shentsize
    symtab = next(i for i in range(shnum)
                  if struct.unpack_from("<I", image, shoff + i * shentsize + 4)[0] == 2)
    return [
        ("a text file", b"MEMORY { FLASH (rx) : ORIGIN = 0 }\n"),
        ("an empty file", b""),
        ("the header alone, cut short", image[:40]),
        ("a 64-bit class byte", with_word(4, 2, "<B")),
        ("a big-endian data byte", with_word(5, 2, "<B")),
        ("another machine (x86)", with_word(18, 3, "<H")),
        ("the section table cut off", image[:shoff + shentsize]),
        ("the section names beyond the file", with_word(names_header + 16, len(image) + 64)),
        ("the symbols' string table a section that does not exist",
         with_word(shoff + symtab * shentsize + 24, shnum + 5)),
        ("the section table's offset beyond the file", with_word(32, len(image) * 2)),
    ]


def main(argv):
    if len(argv) != 5:
        print(__doc__, file=sys.stderr)
        return 2
    readelf, objdump, path, bin_path = argv[1:]
    with open(path, "rb") as f:
        image = f.read()
    with open(bin_path, "rb") as f:
        flash = f.read()
    elf = elffile.Elf(image)
    passed = failed = 0

    def check(ok, text):
        nonlocal passed, failed
        print("%s %s" % ("ok  " if ok else "FAIL", text))
        passed += bool(ok)
        failed += not ok

    want = readelf_sections(readelf, path)
    got = [(s.name, s.type if s.type in TYPES.values() else None, s.addr, s.offset, s.size,
            s.alloc, bool(s.flags & elffile.SHF_EXECINSTR), s.link) for s in elf.sections]
    check(got == want, "%d sections as readelf lists them%s" % (
        len(want), "" if got == want else ": %s" % [g for g, w in zip(got, want) if g != w]))

    want = readelf_segments(readelf, path)
    check(elf.segments == want, "loaded segments %s" % ["0x%X->0x%X" % (v, p)
                                                       for v, p, _ in want])

    lmas = objdump_lmas(objdump, path)
    wrong = [s.name for s in elf.sections if s.loaded and s.lma != lmas.get(s.name)]
    check(not wrong, "load addresses of the loaded sections as objdump lists them%s" %
          (": wrong for %s" % ", ".join(wrong) if wrong else ""))

    want = readelf_symbols(readelf, path)
    got = [(s.name, s.value, s.size, s.kind, s.bind, s.shndx) for s in elf.symbols
           if s.kind != SYMBOL_TYPES["SECTION"]]
    check(got == want, "%d symbols as readelf lists them%s" % (
        len(want), "" if got == want else ": %s" % [g for g, w in zip(got, want) if g != w][:3]))

    in_flash = [s for s in elf.sections if s.loaded and s.size and s.lma < len(flash)]
    wrong = [s.name for s in in_flash
             if elf.read(s.addr, s.size) != flash[s.lma:s.lma + s.size]]
    check(in_flash and not wrong, "bytes at the run-time address of %s are the flash "
          "image's at their load address%s" % (", ".join(s.name for s in in_flash),
                                                ": not for %s" % ", ".join(wrong) if wrong else ""))

    for what, data in damaged(image):
        try:
            elffile.Elf(data)
            check(False, "%s: taken as an image" % what)
        except elffile.ElfError as e:
            check(True, "%s: refused (%s)" % (what, e))
        except Exception as e:  # noqa: BLE001 - any other exception is the fault
            check(False, "%s: %s instead of ElfError" % (what, type(e).__name__))

    print("elf reader: %d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
