#!/usr/bin/env bash
# What `make run` does, from the same build: the program started without arguments serves
# the status page and opens it in the browser; `--stop` ends it and frees the port.
# Runs in a network namespace of its own (see the Makefile), with the browser opener
# replaced by a stand-in that writes down the address it was given.
# Usage: scripts/check-run.sh BUILD_DIR
set -euo pipefail

build=${1:?usage: check-run.sh BUILD_DIR}
program="$(cd "$build" && pwd)/qv7-render-engine"
work=$(mktemp -d)
engine=""
cleanup() {
  [ -n "$engine" ] && kill "$engine" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "check-run: $*" >&2; [ -f "$work/out" ] && sed 's/^/  engine: /' "$work/out" >&2; exit 1; }

# http PATH: the status line and body of a GET, or nothing when no engine answers.
http() {
  (exec 3<>/dev/tcp/127.0.0.1/8766 &&
   printf 'GET %s HTTP/1.1\r\nHost: 127.0.0.1:8766\r\nConnection: close\r\n\r\n' "$1" >&3 &&
   timeout 10 cat <&3) 2>/dev/null || true
}

mkdir "$work/bin"
cat >"$work/bin/xdg-open" <<STUB
#!/bin/sh
printf '%s\n' "\$*" >>"$work/opened"
STUB
chmod +x "$work/bin/xdg-open"

PATH="$work/bin:$PATH" "$program" >"$work/out" 2>&1 &
engine=$!

# Waits are bounded generously: they end as soon as the engine answers.
for _ in $(seq 600); do
  http /health | grep -q '^HTTP/1.1 200' && break
  kill -0 "$engine" 2>/dev/null || fail "the engine ended at start"
  sleep 0.1
done
http /health | grep -q '"version":"' || fail "no status from /health"
http / | grep -q '^HTTP/1.1 200' || fail "no status page at /"
for _ in $(seq 600); do [ -s "$work/opened" ] && break; sleep 0.1; done
[ "$(cat "$work/opened" 2>/dev/null)" = "http://127.0.0.1:8766/" ] ||
  fail "the status page was not opened (opener saw: $(cat "$work/opened" 2>/dev/null))"

"$program" --stop || fail "--stop failed"
for _ in $(seq 600); do kill -0 "$engine" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$engine" 2>/dev/null; then fail "the engine is still running after --stop"; fi
wait "$engine" || fail "the engine exited with status $?"
engine=""
[ -z "$(http /health)" ] || fail "something still answers on 8766 after --stop"
echo "check-run: served /health and the page, opened the page, stopped with --stop"
