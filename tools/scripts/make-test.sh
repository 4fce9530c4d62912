#!/usr/bin/env bash
# make test: the three builds and every test, arranged to keep a few cores
# busy to the end.
#  1. the target and host builds;
#  2. the sanitizer build; meanwhile the host-against-image comparison of
#     each build runs, one after the other and beside no other test (it once
#     failed inside a full parallel run and passed alone, a cause not yet
#     found), so that its single-process minute is no serial tail;
#  3. the host tests, the target's tests and the sanitizer tests, each suite
#     in parallel with its long cases first (their COST).
# usage: make-test.sh JOBS
set -euo pipefail
jobs=${1:?usage: make-test.sh JOBS}
cd "$(dirname "$0")/../.."
alone='^HostAgainstImage\.'

# ctest on one test folder of a build: the programs of that folder are built,
# so no test list there changes while it reads them.
alone_run() {
  (cd "build/$1/tests/image" && ctest --output-on-failure -R "$alone")
}

for preset in target host asan; do
  cmake --preset "$preset" >/dev/null
done
cmake --build --preset target -j "$jobs"
cmake --build --preset host -j "$jobs"

mkdir -p build/asan
log=build/asan/alone-runs.log
alone_run host >"$log" 2>&1 &
alone_pid=$!
cmake --build --preset asan -j "$jobs" --target host_vs_image_tests image_tests
host_alone=0
wait "$alone_pid" || host_alone=$?
alone_run asan >>"$log" 2>&1 &
alone_pid=$!
cmake --build --preset asan -j "$jobs"
asan_alone=0
wait "$alone_pid" || asan_alone=$?
cat "$log"
if [ "$host_alone" -ne 0 ] || [ "$asan_alone" -ne 0 ]; then
  echo "make test: the host-against-image comparison failed (host $host_alone, asan $asan_alone)" >&2
  exit 1
fi

ctest --preset host -j "$jobs" -E "$alone"
ctest --preset target
ctest --preset asan -j "$jobs" -E "$alone"
