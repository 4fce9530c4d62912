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
        with open(argv[1], "rb") as f:
            elf = f.read()
        with open(argv[2], "rb") as f:
            binary = f.read()
        with open(argv[3]) as f:
            hex_text = f.read()
        results = lpcimage.check_image(elf, binary, hex_text)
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
