#!/usr/bin/env python3
"""Checks the LPC1769 image: the vector table's slots, the boot checksum in
the .elf, .bin and .hex, the code-read-protection word, the place of .data,
.bss, the heap and the stack in local SRAM, and that no C library formatter
or stream is linked and its allocator, if linked, takes the kernel's lock."""

import sys

sys.dont_write_bytecode = True  # keep the source tree free of caches
import lpcimage  # noqa: E402


def main(argv):
    if len(argv) != 4:
        print("usage: check-image.py IMAGE.elf IMAGE.bin IMAGE.hex", file=sys.stderr)
        return 2
    try:
        results = lpcimage.check_image(*lpcimage.read_image(*argv[1:]))
    except (OSError, lpcimage.elffile.ElfError) as e:
        print("check-image: %s" % e, file=sys.stderr)
        return 1
    failed = 0
    for passed, text in results:
        print("%s %s" % ("ok  " if passed else "FAIL", text))
        failed += not passed
    print("image check: %d passed, %d failed" % (len(results) - failed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
