#!/usr/bin/env bash
# Installs the host build into a fresh prefix and checks what a user gets:
# both programs run from there, and `man` shows each page with its options.
# usage: check-install.sh BUILD_DIR
set -uo pipefail
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$1" --prefix "$prefix" >/dev/null || { echo "FAIL cmake --install"; exit 1; }
failed=0
for prog in tavrel-sim:--vcd-step tavrel-plot:--csv; do
  name=${prog%%:*}
  option=${prog#*:}
  # grep reads all of the output: with -q it could stop early, and under
  # pipefail the writer's SIGPIPE would fail the check.
  if "$prefix/bin/$name" --help | grep -- "$option" >/dev/null; then
    echo "ok   $name --help"
  else
    echo "FAIL $prefix/bin/$name --help"
    failed=1
  fi
  page=$prefix/share/man/man1/$name.1
  if MANWIDTH=80 man -l "$page" 2>/dev/null | grep -- "$option" >/dev/null; then
    echo "ok   man $name shows $option"
  else
    echo "FAIL man -l $page does not show $option"
    failed=1
  fi
done
exit $failed
