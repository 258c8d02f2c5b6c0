#!/usr/bin/env bash
# The Windows program's progress window on a virtual display (Xvfb), as a user sees it: a
# file-mode process that waits for its turn behind another master shows the window saying
# so; once it has the turn the window follows its own master, and a click on "Cancelar"
# ends it with exit status 1 and no output file. The master ahead is held still (stopped)
# while it has the turn, then killed, which hands the turn over: nothing here depends on how
# fast a master runs. Then a late "Cancelar", pressed while the program is held still in the
# middle of writing its result, changes nothing. Pictures of the window land in
# WINDOWS_BUILD_DIR/progress-window/ for a person to look at.
# Called by scripts/windows-smoke.sh (sharing its Wine prefix and server), or on its own.
# Usage: scripts/windows-progress-window.sh WINDOWS_BUILD_DIR WAV
#   WAV: a stereo 16-bit 44.1 kHz WAV with a plain 44-byte header, repeated here into a
#   five-minute one (mastering it takes seconds).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build-windows}" && pwd)
source=${2:?usage: scripts/windows-progress-window.sh WINDOWS_BUILD_DIR WAV}
exe=$build/QV7RenderEngine.exe
shots=$build/progress-window
say() { echo "windows-progress-window: $*"; }
[ -f "$exe" ] || { say "$exe is missing" >&2; exit 1; }

if [ -z "${QV7_WINDOW_DISPLAY:-}" ]; then
  for tool in xvfb-run xdotool import inotifywait; do
    command -v "$tool" >/dev/null ||
      { say "$tool is missing (bash scripts/install-deps.sh wine screens)" >&2; exit 1; }
  done
  rm -rf "$shots"
  mkdir -p "$shots"
  # The size of the screen a headless Wine believes in, so the window sits where it means to.
  exec env QV7_WINDOW_DISPLAY=1 xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" "$build" "$source"
fi

started=$(date +%s.%N)
elapsed() { awk -v s="$started" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }'; }
screen=$DISPLAY  # the virtual display; Wine itself runs headless but for the one process
. "$here/wine-env.sh"

work=$(mktemp -d)
ahead="" waiter="" watcher=""
cleanup() {
  for p in $ahead $waiter $watcher; do
    kill -KILL "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  wine_stop
  rm -rf "$work"
}
trap cleanup EXIT
wine_start "$build"
trap cleanup EXIT
say "Wine ready after $(elapsed) s"

failures=0
fail() { say "$*" >&2; failures=$((failures + 1)); }
winpath() { echo "Z:${1//\//\\}"; }
x() { DISPLAY=$screen "$@"; }
# until SECONDS COMMAND...: true as soon as the command succeeds, false after SECONDS.
until_true() {
  local deadline=$(($(date +%s) + $1))
  shift
  until "$@"; do
    [ "$(date +%s)" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}
opened() { grep -qx "$1" "$work/opened"; }
picture() { x import -window "$window" rgb:- 2>/dev/null | md5sum | cut -d' ' -f1; }
differs() { [ "$(picture)" != "$1" ]; }

# Five minutes: the six seconds given, fifty times over.
le32() { printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $((($1 >> 8) & 255)) \
  $((($1 >> 16) & 255)) $((($1 >> 24) & 255)); }
mkdir "$work/Música"
long=$work/Música/largo.wav
tail -c +45 "$source" >"$work/data"
size=$(($(stat -c %s "$work/data") * 50))
{
  head -c 4 "$source"
  printf "$(le32 $((36 + size)))"
  head -c 40 "$source" | tail -c 32
  printf "$(le32 "$size")"
  for ((i = 0; i < 50; i++)); do cat "$work/data"; done
} >"$long"
rm "$work/data"
# The master ahead reads the same bytes under another name.
ln "$long" "$work/Música/primero.wav"

inotifywait -m -e open --format '%f' "$work/Música" >"$work/opened" 2>"$work/watch" &
watcher=$!
until_true 10 grep -q 'Watches established' "$work/watch" || { fail "inotifywait did not start"; exit 1; }

wine_desktop_gone || { fail "the headless Wine desktop of the checks before is still there"; exit 1; }
# The master ahead, on the display too: it opens its input once it has the turn, and is
# then stopped where it stands, holding the turn. (Without a display it would make Wine's
# desktop one that shows no window, the waiting one's included.)
DISPLAY=$screen wine "$exe" --file "$(winpath "$work/Música/primero.wav")" club >/dev/null 2>&1 &
ahead=$!
if ! until_true 60 opened primero.wav; then
  fail "the first master never opened its input"
  exit 1
fi
kill -STOP "$ahead"
# Its window, if it came up before it was stopped, is not the one looked for.
ahead_windows=$(x xdotool search --name '^QV7 Render Engine$' 2>/dev/null || true)

# The second one, on the display: it waits, and its window says so after about a second.
t0=$(date +%s.%N)
DISPLAY=$screen wine "$exe" --file "$(winpath "$long")" club >"$work/waiter.out" 2>"$work/waiter.err" &
waiter=$!
window=""
find_window() {
  window=$(x xdotool search --name '^QV7 Render Engine$' 2>/dev/null |
    grep -vxF -e "${ahead_windows:-none}" | head -1) && [ -n "$window" ]
}
if ! until_true 30 find_window; then
  fail "no window named \"QV7 Render Engine\" within 30 s"
  exit 1
fi
say "window up $(awk -v s="$t0" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }') s after the start"
opened largo.wav && fail "the second master read its input while the first had the turn"
waiting=$(picture)
x import -window root "$shots/01-en-espera.png"

# The master ahead ends (killed, so the turn is handed over by the system): the window
# turns to the file's own master, its text first, then its bar.
kill -KILL "$ahead"
wait "$ahead" 2>/dev/null || true
ahead=""
until_true 30 opened largo.wav || fail "the second master did not start once the first had gone"
until_true 10 differs "$waiting" || fail "the window still says it waits"
underway=$(picture)
until_true 3 differs "$underway" || true  # a first figure, if it comes soon
x import -window root "$shots/02-en-curso.png"

# "Cancelar": the button's middle, in the window's own coordinates (no window manager here,
# so the X window is the client area).
x xdotool mousemove --window "$window" 360 87 click 1
status=0
ended() { ! kill -0 "$waiter" 2>/dev/null; }
if until_true 30 ended; then
  wait "$waiter" || status=$?
  [ "$status" -eq 1 ] || fail "exit status $status after Cancelar, want 1"
else
  # A box of its own (a finished or failed master) would wait for a person forever.
  fail "still running 30 s after Cancelar (the screen then: $shots/03-sin-cancelar.png)"
  x import -window root "$shots/03-sin-cancelar.png"
  kill -KILL "$waiter"
  wait "$waiter" 2>/dev/null || true
fi
waiter=""
[ ! -s "$work/waiter.err" ] || fail "after Cancelar: $(head -c 300 "$work/waiter.err")"
left=$(cd "$work/Música" && ls -A | sort | tr '\n' ' ')
[ "$left" = "largo.wav primero.wav " ] || fail "files left in the folder: $left"
x xdotool search --name '^QV7 Render Engine$' >/dev/null 2>&1 && fail "a window is still open"

# A late "Cancelar": once the result is being written the button goes insensitive and a
# press changes nothing; the result replaces the earlier one, the box says so and the
# status is 0. The program is held still while its hidden temporary has content, the
# button pressed meanwhile, and the program let go again.
printf 'an earlier result' >"$work/Música/largo-qv7-club.wav"
DISPLAY=$screen wine "$exe" --file "$(winpath "$long")" club >"$work/late.out" 2>"$work/late.err" &
waiter=$!
writing() {
  local f
  for f in "$work/Música"/.qv7-*.tmp; do [ -s "$f" ] && return 0; done
  return 1
}
if until_true 120 writing; then
  kill -STOP "$waiter"
  if find_window; then
    x import -window root "$shots/04-escribiendo.png"
    x xdotool mousemove --window "$window" 360 87 click 1
  else
    fail "no progress window while the result was written"
  fi
  kill -CONT "$waiter"
  # The progress window goes before the box comes: wait for the master to end its write,
  # then answer the box with Return.
  ended() { ! kill -0 "$waiter" 2>/dev/null; }
  for _ in $(seq 60); do
    ended && break
    if find_window; then
      x xdotool windowfocus "$window" key --window "$window" Return 2>/dev/null || true
    fi
    sleep 1
  done
  if ended; then
    status=0
    wait "$waiter" || status=$?
    [ "$status" -eq 0 ] || fail "late Cancelar: exit status $status, want 0"
  else
    fail "late Cancelar: still running after 60 s (the screen: $shots/05-tarde.png)"
    x import -window root "$shots/05-tarde.png"
    kill -KILL "$waiter"
    wait "$waiter" 2>/dev/null || true
  fi
  size=$(stat -c %s "$work/Música/largo-qv7-club.wav")
  want=$((44 + ($(stat -c %s "$long") - 44) / 4 * 6))
  [ "$size" -eq "$want" ] || fail "late Cancelar: the result has $size bytes, want $want"
else
  fail "the late master's temporary never had content"
  kill -KILL "$waiter"
  wait "$waiter" 2>/dev/null || true
fi
waiter=""
left=$(cd "$work/Música" && ls -A | sort | tr '\n' ' ')
[ "$left" = "largo-qv7-club.wav largo.wav primero.wav " ] || fail "late Cancelar: files left: $left"

if [ "$failures" -gt 0 ]; then
  say "$failures problem(s) in $(elapsed) s (pictures in $shots)" >&2
  exit 1
fi
say "passed in $(elapsed) s (pictures in $shots)"
