#!/usr/bin/env python3
"""A bench trace read by sigrok-cli as a logic analyser's user reads it: the
1-Wire decoders find the ROM codes the firmware prints on its console, and
the uart decoder reads the operator screen, the keys typed, the log and the
plot stream bit by bit, byte for byte as the bench's files have them.

usage: sigrok_decode.py TAVREL_SIM
"""
import os
import re
import subprocess
import sys
import tempfile

BAUD = 19200
# Decoder stacks in order; sigrok names their annotations uart-1, uart-2, ...
LINES = [("uart0_tx", "uart0.txt"), ("uart0_rx", None), ("uart2_tx", "log.txt"),
         ("uart3_tx", "plot.txt")]
KEYS = b"M"


def fail(msg):
    print("FAIL: " + msg)
    sys.exit(1)


def main():
    sim = sys.argv[1]
    with tempfile.TemporaryDirectory() as work:
        with open(os.path.join(work, "keys.txt"), "w") as f:
            f.write("1.0 %s\n" % KEYS.decode())
        run = subprocess.run(
            [sim, "--fast", "--for", "3", "--input", "keys.txt", "--uart", "0=file:uart0.txt",
             "--vcd", "trace.vcd", "--vcd-analog", "analog.vcd"],
            cwd=work, stdin=subprocess.DEVNULL, capture_output=True, text=True)
        if run.returncode != 0:
            fail("tavrel-sim exit %d: %s" % (run.returncode, run.stderr))

        def text(name):
            with open(os.path.join(work, name), "rb") as f:
                return f.read()

        # Only 1-bit signals in the default trace; the vectors in the other.
        widths = re.findall(rb"\$var wire (\d+) \S+ (\S+) \$end", text("trace.vcd"))
        if any(w != b"1" for w, _ in widths):
            fail("vectors in the default trace: %r" % widths)
        analog = dict((n, w) for w, n in re.findall(rb"\$var wire (\d+) \S+ (\S+) \$end",
                                                     text("analog.vcd")))
        if analog != {b"pwm1_1_duty": b"7", b"dac_code": b"10"}:
            fail("analogue trace declares %r" % analog)

        cmd = ["sigrok-cli", "-I", "vcd", "-i", os.path.join(work, "trace.vcd"),
               "-P", "onewire_link:owr=onewire,onewire_network"]
        for line, _ in LINES:
            cmd += ["-P", "uart:rx=%s:baudrate=%d:format=hex" % (line, BAUD)]
        cmd += ["-A", "onewire_network,uart=rx-data"]
        dec = subprocess.run(cmd, capture_output=True, text=True)
        if dec.returncode != 0 or "rror" in dec.stderr:
            fail("sigrok-cli exit %d: %s" % (dec.returncode, dec.stderr))

        roms = set(re.findall(r"^onewire_network-1: ROM: (0x[0-9a-f]{16})$", dec.stdout, re.M))
        printed = set(re.findall(r"found: (0x[0-9a-f]{16})", text("console.txt").decode()))
        if len(printed) != 2 or roms != printed:
            fail("ROM codes decoded %s, on the console %s" % (sorted(roms), sorted(printed)))
        if "Match ROM" not in dec.stdout:
            fail("no Match ROM decoded")

        for i, (line, path) in enumerate(LINES, start=1):
            got = bytes(int(h, 16) for h in
                        re.findall(r"^uart-%d: ([0-9A-F]{2})$" % i, dec.stdout, re.M))
            want = KEYS if path is None else text(path)
            if got != want:
                fail("%s decodes as %r, expected %r" % (line, got[:200], want[:200]))
        if b"Seleccione una opcion:" not in text("uart0.txt"):
            fail("no main menu on the operator screen")
    print("ok: ROM codes %s and the serial lines decoded" % ", ".join(sorted(roms)))


if __name__ == "__main__":
    main()
