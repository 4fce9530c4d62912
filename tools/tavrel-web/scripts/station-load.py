#!/usr/bin/env python3
"""How much of a core one station process takes at speed 1.

Starts N tavrel-web-station processes at once, puts each in the PID menu with
control running (the busiest screen: it refreshes the temperatures and the
outputs), lets them run for S wall seconds and prints each one's CPU share
from /proc (user + system time over wall time) and its resident memory.

    station-load.py build/host/tools/tavrel-web/tavrel-web-station [N] [SECONDS]
"""
import os
import struct
import subprocess
import sys
import tempfile
import threading
import time


def frame(kind, payload):
    return kind.encode() + struct.pack('<I', len(payload)) + payload


def cpu_seconds(pid):
    with open('/proc/%d/stat' % pid) as f:
        fields = f.read().rsplit(')', 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf('SC_CLK_TCK')


def rss_mib(pid):
    with open('/proc/%d/status' % pid) as f:
        for line in f:
            if line.startswith('VmRSS:'):
                return int(line.split()[1]) / 1024
    return 0


def drain(stream):
    while stream.read(65536):
        pass


def main():
    program = sys.argv[1]
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 1
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 30
    dirs, procs = [], []
    for _ in range(n):
        d = tempfile.TemporaryDirectory(prefix='tavrel-load-')
        p = subprocess.Popen([program, '--dir', d.name, '--speed', '1'],
                             stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        threading.Thread(target=drain, args=(p.stdout,), daemon=True).start()
        dirs.append(d)
        procs.append(p)
    time.sleep(3)  # boot and main menu
    for key in [b'p'] + [b'L'] * 8 + [b' ']:
        for p in procs:
            p.stdin.write(frame('K', key))
            p.stdin.flush()
        time.sleep(0.3)
    time.sleep(2)
    start = [cpu_seconds(p.pid) for p in procs]
    t0 = time.monotonic()
    time.sleep(seconds)
    wall = time.monotonic() - t0
    shares = [(cpu_seconds(p.pid) - s) / wall * 100 for p, s in zip(procs, start)]
    rss = [rss_mib(p.pid) for p in procs]
    for p in procs:
        p.stdin.close()
        p.wait()
    print('%d station(s) at speed 1 for %.0f s: CPU %.2f %% of a core each (min %.2f, max %.2f), '
          'resident %.1f MiB each' % (n, wall, sum(shares) / n, min(shares), max(shares),
                                      sum(rss) / n))


if __name__ == '__main__':
    main()
