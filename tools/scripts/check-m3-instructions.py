#!/usr/bin/env python3
"""Checks that an image holds only instructions the Cortex-M3 executes.

The M3 implements ARMv7-M without the DSP extension, a floating-point unit or
coprocessors. Such instructions fault on the chip (UsageFault), but CPU
emulators of later cores execute them, so the image backend alone would not
show one. The check disassembles every executable section with objdump and
refuses the mnemonics of ARMv7E-M's DSP extension, of the FPU, of the
coprocessor interface and of ARMv8-M, and anything objdump cannot decode.

usage: check-m3-instructions.py OBJDUMP IMAGE.elf          the check
       check-m3-instructions.py OBJDUMP IMAGE.elf --self-test
           the check must refuse each such instruction patched into a copy
"""

import re
import shutil
import struct
import subprocess
import sys
import tempfile

# Prefixes of mnemonics the M3 lacks; a condition suffix may follow. The base
# v7-M multiplies (mul, mla, mls, umull, umlal, smull, smlal), ssat, usat and
# the plain extends stay allowed.
FORBIDDEN = re.compile(
    r"^(smla[bdtw]|smlal[bdt]|smls|smm|smua|smus|smul[btw]|umaal|"
    r"[su]add(8|16)|[su]sub(8|16)|[su]asx|[su]sax|q(add|sub|dadd|dsub|asx|sax)|"
    r"[su]h(add|sub|asx|sax)|uq(add|sub|asx|sax)|usada?8|[su]sat16|"
    r"[su]xta[bh]|[su]xtab16|[su]xtb16|pkh(bt|tb)|sel|"
    r"v[a-z]|cdp|mcrr?2?|mrrc2?|mrc2?|ldc2?|stc2?|"
    r"sg$|tta?t?|lda|stl|undefined|\.inst)")


def disassemble(objdump, path):
    out = subprocess.run([objdump, "-d", path], capture_output=True, text=True, check=True)
    # "     384:	fb10 f000 	smulbb	r0, r0, r0" -> (address, mnemonic)
    for line in out.stdout.splitlines():
        parts = line.split("\t")
        if len(parts) >= 3 and parts[0].strip().endswith(":"):
            mnemonic = parts[2].split()[0] if parts[2].split() else ""
            yield parts[0].strip().rstrip(":"), mnemonic


def forbidden(objdump, path):
    return [(a, m) for a, m in disassemble(objdump, path)
            if m not in (".word", ".short", ".byte") and FORBIDDEN.match(m)]


def check(objdump, path):
    bad = forbidden(objdump, path)
    for addr, mnemonic in bad[:20]:
        print("FAIL %s: %s is not a Cortex-M3 instruction" % (addr, mnemonic))
    print("instruction check: %s" % ("%d not for the M3" % len(bad) if bad else "every "
                                    "instruction is one the Cortex-M3 executes"))
    return 1 if bad else 0


def text_offset(objdump, path):
    out = subprocess.run([objdump, "-h", path], capture_output=True, text=True, check=True)
    for line in out.stdout.splitlines():
        f = line.split()
        if len(f) >= 6 and f[1] == ".text":
            return int(f[5], 16) + 0x100  # a place well inside the code
    raise SystemExit("no .text section in %s" % path)


def self_test(objdump, path):
    cases = {"smulbb (DSP)": (0xFB10, 0xF000), "qadd (DSP)": (0xFA80, 0xF080),
             "vadd.f32 (FPU)": (0xEE30, 0x0A00), "mcr (coprocessor)": (0xEE00, 0x0F10),
             "sg (ARMv8-M)": (0xE97F, 0xE97F)}
    failed = 0
    with tempfile.TemporaryDirectory() as tmp:
        copy = tmp + "/patched.elf"
        offset = text_offset(objdump, path)
        for name, (hw1, hw2) in cases.items():
            shutil.copy(path, copy)
            with open(copy, "r+b") as f:
                f.seek(offset)
                f.write(struct.pack("<HH", hw1, hw2))
            caught = bool(forbidden(objdump, copy))
            print("%s %s patched in is refused" % ("ok  " if caught else "FAIL", name))
            failed += not caught
    clean = not forbidden(objdump, path)
    print("%s the image as built passes" % ("ok  " if clean else "FAIL"))
    return 1 if failed or not clean else 0


if __name__ == "__main__":
    if len(sys.argv) not in (3, 4):
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    if len(sys.argv) == 4 and sys.argv[3] == "--self-test":
        sys.exit(self_test(sys.argv[1], sys.argv[2]))
    sys.exit(check(sys.argv[1], sys.argv[2]))
