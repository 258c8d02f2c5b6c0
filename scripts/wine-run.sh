#!/usr/bin/env bash
# Runs one Windows program under Wine for ctest (the Windows build's cross-compiling
# emulator), in the prefix and server that scripts/wine-env.sh set up. Wine may start its
# own helper programs, which keep what they inherit open after the program has ended: the
# program writes to files here, never to ctest's pipes, so ctest sees its end.
set -u
out=$(mktemp) && err=$(mktemp) || exit 1
trap 'rm -f "$out" "$err"' EXIT
trap 'exit 143' TERM INT
status=0
wine "$@" >"$out" 2>"$err" </dev/null || status=$?
cat "$out"
cat "$err" >&2
exit "$status"
