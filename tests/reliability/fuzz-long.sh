#!/bin/sh
# The long key-stream run: KEYS typed in all, spread over SEEDS sessions run
# JOBS at a time, each in its own process. Prints each session's figures and
# the totals; fails if any session found a fault.
# Usage: fuzz-long.sh PROGRAM [KEYS [SEEDS [JOBS [FIRST_SEED]]]]
set -eu
prog=$1
keys=${2:-10000000}
seeds=${3:-16}
jobs=${4:-2}
first=${5:-1001}
per=$(( (keys + seeds - 1) / seeds ))
out=$(mktemp)
trap 'rm -f "$out"' EXIT
start=$(date +%s)
seq "$first" $(( first + seeds - 1 )) | xargs -P "$jobs" -I{} "$prog" {} "$per" >"$out" || true
cat "$out"
awk -v wall=$(( $(date +%s) - start )) '
  /^seed [0-9]+ keys / { n++; keys += $4; errs += $6; vs += $8; checks += $10; modes += $12; if ($13 == "ok") ok++ }
  END {
    printf "total: %d sessions, %d keys (%d line errors), %.0f virtual s (%.1f h), %d checks, %d mode entries, %d s wall\n",
           n, keys, errs, vs, vs / 3600, checks, modes, wall
    exit (n == ok && n > 0) ? 0 : 1
  }' "$out"
