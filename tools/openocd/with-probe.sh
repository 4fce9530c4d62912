#!/usr/bin/env bash
# Runs OpenOCD with the board's configuration and the given commands, its
# output passed through as it comes. When OpenOCD cannot reach the board,
# says what to check: the adapter, the cable and the board's power, the udev
# rules and the plugdev group. Exits with OpenOCD's status.
#
#   tools/openocd/with-probe.sh -c "tavrel_flash build/target/app/tavrel.elf"
#
# OPENOCD names the program (default: openocd).
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
openocd=${OPENOCD:-openocd}
log=$(mktemp)
trap 'rm -f "$log"' EXIT

# Standard output stays the caller's (GDB's pipe, say); standard error is
# shown and kept for the diagnosis.
{ "$openocd" -f "$here/lpc1769.cfg" "$@" 2>&1 1>&3 3>&- | tee "$log" >&2; } 3>&1
status=${PIPESTATUS[0]}
[ "$status" -eq 0 ] && exit 0
# Other failures (an image that cannot be read, say) speak for themselves.
grep -qiE 'init failed|unable to find|no device found|LIBUSB_ERROR|Error connecting DP|could not open' \
  "$log" || exit "$status"

say() { printf '%s\n' "$*" >&2; }
say ""
say "OpenOCD could not reach the board (exit status $status). Check:"
if grep -qiE 'unable to find|no device found|LIBUSB_ERROR_NOT_FOUND|no cmsis-dap' "$log"; then
  say "  - the adapter: no CMSIS-DAP probe answered. Is it plugged in and does"
  say "    'lsusb' list it? An LPC-Link2 needs its CMSIS-DAP firmware."
fi
if grep -qiE 'LIBUSB_ERROR_ACCESS|permission denied|could not open' "$log"; then
  say "  - access to the USB device: it is there but this user may not open it."
fi
rules=$(ls /usr/lib/udev/rules.d/*openocd* /lib/udev/rules.d/*openocd* /etc/udev/rules.d/*openocd* \
  2>/dev/null | head -n 1)
if [ -n "$rules" ]; then
  say "  - udev rules: $rules"
  say "    is installed; after installing OpenOCD or adding rules, unplug and"
  say "    replug the adapter (or: sudo udevadm trigger)."
else
  say "  - udev rules: none for OpenOCD were found; Debian's openocd package"
  say "    installs 60-openocd.rules, which let the plugdev group open probes."
fi
if [ "$(id -u)" -eq 0 ]; then
  say "  - the plugdev group: not needed, running as root."
elif id -nG 2>/dev/null | tr ' ' '\n' | grep -qx plugdev; then
  say "  - the plugdev group: $(id -un) is a member."
else
  say "  - the plugdev group: $(id -un) is not a member; add it with"
  say "    'sudo adduser $(id -un) plugdev' and log in again."
fi
say "  - the cable: the probe's SWD cable on the board's SWD header, the"
say "    right way round, and the board powered (the probe does not power it)."
say "  - without a probe the board can be flashed through its serial boot"
say "    loader on UART0: make isp ISP_PORT=/dev/ttyUSB0 (README: Flashing the board)."
exit "$status"
