#!/usr/bin/env bash
# Checks the board's OpenOCD configuration without a probe: OpenOCD runs every
# configuration command up to the point where it would open the adapter, so a
# wrong name or argument fails here, and then answers what `make flash` and
# `make debug-console` rely on. A copy with a misspelt adapter driver must be
# refused, or the check proves nothing.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
openocd=${OPENOCD:-openocd}
cfg=lpc1769.cfg

expect='
  proc want {what got cond} {
    if {![uplevel 1 [list expr $cond]]} { error "$what: got \"$got\"" }
    echo "ok   $what"
  }
  want "CMSIS-DAP adapter" [adapter name] {[adapter name] eq "cmsis-dap"}
  want "SWD transport" [transport select] {[transport select] eq "swd"}
  want "Cortex-M target" [target names] {[lpc17xx.cpu cget -type] eq "cortex_m"}
  set bank [lindex [flash list] 0]
  want "LPC2000 flash bank at address 0" $bank \
    {[dict get $bank driver] eq "lpc2000" && [dict get $bank base] == 0}
  want "work area in local SRAM" [lpc17xx.cpu cget -work-area-phys] \
    {[lpc17xx.cpu cget -work-area-phys] == 0x10000000 &&
     [lpc17xx.cpu cget -work-area-size] <= 0x8000}
  foreach p {program tavrel_flash tavrel_console} {
    want "command $p" [info procs $p] {[llength [info procs $p]] == 1}
  }
'

failed=0
if out=$("$openocd" -f "$here/$cfg" -c "$expect" -c shutdown 2>&1); then
  grep '^ok' <<<"$out"
  echo "ok   $cfg parses"
else
  echo "$out"
  echo "FAIL $cfg"
  failed=1
fi

broken=$(mktemp -d)
trap 'rm -rf "$broken"' EXIT
sed 's/interface\/cmsis-dap.cfg/interface\/cmsis-dapp.cfg/' "$here/$cfg" >"$broken/$cfg"
if cmp -s "$here/$cfg" "$broken/$cfg"; then
  echo "FAIL $cfg does not source interface/cmsis-dap.cfg"
  failed=1
elif "$openocd" -f "$broken/$cfg" -c shutdown >/dev/null 2>&1; then
  echo "FAIL a configuration with a misspelt adapter is accepted"
  failed=1
else
  echo "ok   a configuration with a misspelt adapter is refused"
fi
exit $failed
