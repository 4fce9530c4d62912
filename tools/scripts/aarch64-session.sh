#!/usr/bin/env bash
# The host build for arm64 (Debian's cross compiler, the arm64 Boost.Context of
# a multiarch system), one scripted session of the virtual bench run under
# qemu-user, and, when a native tavrel-sim is given, the same session there:
# every port, the CSV and the VCD must match byte for byte.
#
#   tools/scripts/aarch64-session.sh [NATIVE_TAVREL_SIM]
#
# Needs g++-aarch64-linux-gnu, qemu-user and libboost-context-dev:arm64
# (dpkg --add-architecture arm64; apt-get update first).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
native=${1:-}
build=${TAVREL_AARCH64_BUILD:-$root/build/aarch64}
session=$root/tests/bench/sessions/manual.keys

for tool in aarch64-linux-gnu-g++ qemu-aarch64; do
  command -v "$tool" >/dev/null || { echo "aarch64-session: $tool is missing" >&2; exit 2; }
done
[ -e /usr/lib/aarch64-linux-gnu/libboost_context.so ] ||
  { echo "aarch64-session: libboost-context-dev:arm64 is missing" >&2; exit 2; }

cmake -S "$root" -B "$build" -G Ninja --toolchain "$root/cmake/aarch64-linux-gnu.cmake" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVREL_TESTS=OFF >/dev/null
cmake --build "$build" -j "${JOBS:-4}" --target tavrel-sim >/dev/null
sim=$build/tools/tavrel-sim/tavrel-sim
file "$sim" | grep -q 'ARM aarch64' || { echo "aarch64-session: $sim is not an arm64 program" >&2; exit 1; }

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# One run of the session; its checks decide the exit status.
run() {
  local dir=$1; shift
  mkdir -p "$dir"
  "$@" --fast --no-status --input "$session" \
    --uart 0=file:"$dir/uart0" --uart 1=file:"$dir/uart1" --uart 2=file:"$dir/uart2" \
    --uart 3=file:"$dir/uart3" --console file:"$dir/console" \
    --csv "$dir/trace.csv" --vcd "$dir/trace.vcd" </dev/null 2>"$dir/stderr" ||
    { cat "$dir/stderr" >&2; echo "aarch64-session: the session failed on $*" >&2; exit 1; }
}

run "$out/arm64" qemu-aarch64 "$sim"
echo "aarch64-session: $(basename "$session") passed on arm64 under qemu-user"

if [ -n "$native" ]; then
  run "$out/native" "$native"
  for f in uart0 uart1 uart2 uart3 console trace.csv trace.vcd; do
    cmp -s "$out/arm64/$f" "$out/native/$f" ||
      { echo "aarch64-session: $f differs between arm64 and $(uname -m)" >&2; exit 1; }
  done
  echo "aarch64-session: every port, the CSV and the VCD are identical to $(uname -m)'s"
fi
