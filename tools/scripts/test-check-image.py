#!/usr/bin/env python3
"""The image check must catch a broken image: the good image must pass, and
each case below damages one thing in a copy of it, which the check must
report."""

import struct
import sys

sys.dont_write_bytecode = True  # keep the source tree free of caches
import lpcimage  # noqa: E402


class Image:
    def __init__(self, elf_bytes, bin_bytes, hex_text):
        self.elf = lpcimage.Image(elf_bytes)
        self.bin = bytearray(bin_bytes)
        self.hex = hex_text

    def failures(self):
        results = lpcimage.check_image(bytes(self.elf.data), bytes(self.bin), self.hex)
        return [text for ok, text in results if not ok]

    def vector(self, slot):
        return struct.unpack_from("<I", self.elf.data, self.elf.vector_offset() + 4 * slot)[0]

    def set_vector(self, slot, value):
        struct.pack_into("<I", self.elf.data, self.elf.vector_offset() + 4 * slot, value)

    def set_bin_word(self, offset, value):
        struct.pack_into("<I", self.bin, offset, value & 0xFFFFFFFF)

    def set_hex_byte(self, addr, value):
        """Replaces the data byte at `addr` (in the first 64 KB) of the HEX text."""
        lines = self.hex.splitlines()
        for i, line in enumerate(lines):
            rec = bytearray.fromhex(line[1:])
            start = (rec[1] << 8) | rec[2]
            if rec[3] == 0 and start <= addr < start + rec[0]:
                rec[4 + addr - start] = value
                rec[-1] = (-sum(rec[:-1])) & 0xFF
                lines[i] = ":" + rec.hex().upper()
                self.hex = "\n".join(lines) + "\n"
                return
        raise AssertionError("no hex record holds 0x%X" % addr)

    def default_handler(self):
        return self.elf.address("IntDefaultHandler")

    def set_code(self, function, halfwords):
        """Overwrites the start of `function` in the .elf with Thumb halfwords;
        False when the image has no such function."""
        if function not in self.elf.functions():
            return False
        addr, _ = self.elf.functions()[function]
        for s in self.elf.sections:
            if s.loaded and s.addr <= addr < s.addr + s.size:
                struct.pack_into("<%dH" % len(halfwords), self.elf.data,
                                 s.offset + addr - s.addr, *halfwords)
                return
        raise AssertionError("no section holds %s" % function)

    def rename(self, old, new):
        """Gives the symbol `old` the name `new` of the same length."""
        assert len(old) == len(new)
        symtab = next(s for s in self.elf.sections if s.type == lpcimage.elffile.SHT_SYMTAB)
        strtab = self.elf.sections[symtab.link]
        at = self.elf.data.index(b"\0" + old.encode() + b"\0", strtab.offset) + 1
        self.elf.data[at:at + len(new)] = new.encode()


# (what is damaged, the damage, a text the check must report)
CASES = [
    ("checksum word of the .bin",
     lambda im: im.set_bin_word(28, im.vector(7) + 1), ".bin sum to"),
    ("checksum word of the .elf", lambda im: im.set_vector(7, 0), ".elf sum to"),
    ("a vector byte of the .hex", lambda im: im.set_hex_byte(4, 0x00), ".hex sum to"),
    ("stack pointer slot", lambda im: im.set_vector(0, 0x10007000), "slot 0 ="),
    ("SysTick slot holding the default handler",
     lambda im: im.set_vector(15, im.default_handler()), "slot 15 ="),
    ("TIMER1 slot without the Thumb bit",
     lambda im: im.set_vector(18, im.vector(18) & ~1), "slot 18 ="),
    ("reserved slot not zero", lambda im: im.set_vector(13, im.default_handler()), "slot 13 ="),
    ("code read protection set", lambda im: im.set_bin_word(0x2FC, 0x12345678), "CRP word"),
    ("truncated .bin", lambda im: im.bin.__delitem__(slice(len(im.bin) // 2, None)), ".bin of"),
    # The C library's own __malloc_lock, which returns at once (only where
    # the image links the allocator at all).
    ("allocator lock without the kernel's lock",
     lambda im: im.set_code("__malloc_lock", [0x4770, 0xBF00]), "__malloc_lock calls"),
    ("C library signal machinery linked", lambda im: im.rename("_write", "signal"),
     "found signal"),
]


def main(argv):
    if len(argv) != 4:
        print("usage: test-check-image.py IMAGE.elf IMAGE.bin IMAGE.hex", file=sys.stderr)
        return 2
    elf_bytes, bin_bytes, hex_text = lpcimage.read_image(*argv[1:])

    passed = failed = 0
    good = Image(elf_bytes, bin_bytes, hex_text).failures()
    if good:
        print("FAIL the good image is rejected: %s" % "; ".join(good))
        failed += 1
    else:
        print("ok   the good image passes")
        passed += 1

    for what, damage, report in CASES:
        image = Image(elf_bytes, bin_bytes, hex_text)
        if damage(image) is False:
            print("ok   %s: not applicable to this image" % what)
            passed += 1
            continue
        found = image.failures()
        if any(report in text for text in found):
            print("ok   %s: reported" % what)
            passed += 1
        else:
            print("FAIL %s: not reported (failures: %s)" % (what, "; ".join(found) or "none"))
            failed += 1
    print("image check faults: %d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
