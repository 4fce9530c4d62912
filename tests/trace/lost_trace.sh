#!/usr/bin/env bash
# A trace that cannot be written (a full disk) fails the run with status 2
# and says which file and why, for the default dump and the analogue one.
# usage: lost_trace.sh TAVREL_SIM
set -uo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
failed=0
for option in --vcd --vcd-analog; do
  err=$("$1" --fast --for 2 --uart 0=null "$option" /dev/full </dev/null 2>&1 >/dev/null)
  status=$?
  if [ "$status" -eq 2 ] && grep -qF "cannot write the VCD trace /dev/full: No space left on device" <<<"$err"
  then
    echo "ok   $option /dev/full: status 2 and the reason"
  else
    echo "FAIL $option /dev/full: status $status, said:"
    printf '%s\n' "$err"
    failed=1
  fi
done
exit $failed
