#!/usr/bin/env bash
# Makes sure the Debian packages the builds need are present. Run as root it
# installs what is missing; otherwise it prints the exact command and fails.
set -euo pipefail
pkgs=(cmake ninja-build g++ libgtest-dev libcli11-dev libvterm-dev pkg-config gcc-arm-none-eabi
      libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib qemu-system-arm gnuplot-nox python3 openocd
      libboost-dev libboost-context-dev chromium chromium-driver python3-selenium sigrok-cli help2man
      libunicorn-dev)
missing=()
# npm fetches the web page's libraries; a Node.js from elsewhere may bring its
# own. A nodejs package that has npm built in (NodeSource's) conflicts with
# Debian's npm package, so that one is asked for only where nodejs lacks it.
if ! command -v npm >/dev/null 2>&1; then
  if apt-cache show nodejs 2>/dev/null | grep -q '^Provides:.*\bnpm\b'; then
    missing+=(nodejs)
  else
    missing+=(npm)
  fi
fi
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -eq 0 ]; then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q "${missing[@]}"
else
  echo "missing Debian packages; install them with:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
