#!/usr/bin/env bash
# Runs with-probe.sh where no probe can answer (a serial number no adapter
# has) and checks that it fails with OpenOCD's status and says what to check.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
err=$("$here/with-probe.sh" -c "adapter serial tavrel-no-such-probe" -c init -c shutdown 2>&1)
status=$?
failed=0
if [ "$status" -eq 0 ]; then
  echo "FAIL exit status 0 without a probe"
  failed=1
fi
for want in "could not reach the board" "the adapter" "udev rules" "plugdev" "the cable" \
  "make isp"; do
  if grep -qF "$want" <<<"$err"; then
    echo "ok   says: $want"
  else
    echo "FAIL does not say: $want"
    failed=1
  fi
done
[ "$failed" -eq 0 ] || printf '%s\n' "$err"
exit $failed
