#!/usr/bin/env python3
"""Fills vector word 7 of an LPC1769 ELF image, in place, with the two's
complement of the sum of words 0..6, so that the boot ROM takes the image as
valid user code. Patching the ELF itself makes the .bin and .hex made from it
carry the same word."""

import sys

sys.dont_write_bytecode = True  # keep the source tree free of caches
import lpcimage  # noqa: E402


def main(argv):
    if len(argv) != 2:
        print("usage: lpc-checksum.py IMAGE.elf", file=sys.stderr)
        return 2
    path = argv[1]
    try:
        with open(path, "rb") as f:
            elf = lpcimage.Image(f.read())
        value = lpcimage.patch_checksum(elf)
    except (OSError, lpcimage.elffile.ElfError) as e:
        print("lpc-checksum: %s: %s" % (path, e), file=sys.stderr)
        return 1
    with open(path, "r+b") as f:
        f.write(elf.data)
    print("lpc-checksum: %s: vector word 7 = 0x%08X" % (path, value))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
