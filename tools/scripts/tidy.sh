#!/usr/bin/env bash
# clang-tidy on the given sources with the host build's compile commands,
# less the GCC-only warning options and GCC's precompiled test header, which
# clang reports as errors.
#
#   tools/scripts/tidy.sh FILE... [-- CLANG_TIDY_OPTIONS...]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
db=$root/build/host/compile_commands.json
[ -e "$db" ] || { echo "tidy: $db is missing: build the host first (make host)" >&2; exit 2; }
out=$root/build/tidy
mkdir -p "$out"
python3 - "$db" "$out/compile_commands.json" <<'PY'
import json, sys
gcc_only = {"-Wno-restrict", "-Wno-volatile"}
cmds = json.load(open(sys.argv[1]))
for c in cmds:
    args = c["command"].split(" ")
    kept = []
    for a in args:
        # GCC's precompiled test header: the sources include what it holds.
        if a.endswith("cmake_pch.hxx") and kept and kept[-1] == "-include":
            kept.pop()
            continue
        if a not in gcc_only:
            kept.append(a)
    c["command"] = " ".join(kept)
json.dump(cmds, open(sys.argv[2], "w"), indent=1)
PY
files=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do files+=("$1"); shift; done
[ $# -gt 0 ] && shift
exec clang-tidy -p "$out" "$@" "${files[@]}"
