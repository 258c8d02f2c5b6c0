#!/usr/bin/env bash
# Runs one Windows program under Wine for ctest (the Windows build's cross-compiling
# emulator), in the prefix and server that scripts/wine-env.sh set up. Wine may start its
# own helper programs, which keep what they inherit open after the program has ended: the
# program writes to files here, never to ctest's pipes, so ctest sees its end.
#
# Now and then Wine fails to start a program at all: it ends at once with an error status
# and not a byte written. A test program always writes before it can fail, so such a run is
# started again (twice at most); a program that fails after it has written is never rerun.
set -u
out=$(mktemp) && err=$(mktemp) || exit 1
trap 'rm -f "$out" "$err"' EXIT
trap 'exit 143' TERM INT
for attempt in 1 2 3; do
  status=0
  wine "$@" >"$out" 2>"$err" </dev/null || status=$?
  if [ "$status" -eq 0 ] || [ -s "$out" ] || [ -s "$err" ]; then break; fi
  echo "wine-run: the program never started (exit $status, nothing written), attempt $attempt" >&2
done
cat "$out"
cat "$err" >&2
exit "$status"
