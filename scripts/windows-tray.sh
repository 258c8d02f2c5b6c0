#!/usr/bin/env bash
# The Windows program's notification-area icon on a virtual display (Xvfb), inside a Wine
# desktop with a taskbar ("explorer /desktop=shell"): the running service shows its icon
# there; a right click opens the menu "Abrir panel" / "Apagar motor"; "Apagar motor" stops
# the service (the port is free again, the program ends with status 0) and the icon goes.
# File mode shows none: while its result box is open, the notification area stays empty.
# The taskbar's corner is compared with a picture of it taken before anything ran, so
# nothing here depends on how fast anything is. Pictures land in
# WINDOWS_BUILD_DIR/tray/ for a person to look at.
# Serves on 127.0.0.1:8766: run it in a network namespace of its own (unshare -n), as
# scripts/windows-smoke.sh, which calls it, is run.
# Usage: scripts/windows-tray.sh WINDOWS_BUILD_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build-windows}" && pwd)
exe=$build/QV7RenderEngine.exe
shots=$build/tray
say() { echo "windows-tray: $*"; }
[ -f "$exe" ] || { say "$exe is missing" >&2; exit 1; }

if [ -z "${QV7_TRAY_DISPLAY:-}" ]; then
  for tool in xvfb-run xdotool import; do
    command -v "$tool" >/dev/null ||
      { say "$tool is missing (bash scripts/install-deps.sh wine screens)" >&2; exit 1; }
  done
  rm -rf "$shots"
  mkdir -p "$shots"
  exec env QV7_TRAY_DISPLAY=1 xvfb-run -a -s "-screen 0 1024x768x24" bash "$0" "$build"
fi

screen=$DISPLAY  # the virtual display; Wine itself runs headless but for the desktop here
. "$here/wine-env.sh"
work=$(mktemp -d)
desktop="" service="" box=""
cleanup() {
  for p in $box $service $desktop; do
    kill -KILL "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  # The prefix may be shared with checks that follow, headless.
  wine reg delete 'HKCU\Software\Wine\Explorer' /v Desktop /f >/dev/null 2>&1 || true
  wine_stop
  rm -rf "$work"
}
trap cleanup EXIT
wine_start "$build"
trap cleanup EXIT

failures=0
fail() { say "$*" >&2; failures=$((failures + 1)); }
winpath() { echo "Z:${1//\//\\}"; }
x() { DISPLAY=$screen "$@"; }
until_true() {
  local deadline=$(($(date +%s) + $1))
  shift
  until "$@"; do
    [ "$(date +%s)" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}
serving() { (exec 3<>/dev/tcp/127.0.0.1/8766) 2>/dev/null; }

# A desktop of 800x600 with its taskbar along the bottom (20 px), the notification area at
# its right end.
size=800x600
corner=60x20+740+580
icon_x=790 icon_y=590
# Every program of the prefix starts in that desktop, under its own process id.
wine reg add 'HKCU\Software\Wine\Explorer\Desktops' /v shell /d "$size" /f >/dev/null 2>&1
wine reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d shell /f >/dev/null 2>&1
inDesktop() { DISPLAY=$screen wine "$@"; }
cornerPicture() { x import -window root -crop "$corner" rgb:- 2>/dev/null | md5sum | cut -d' ' -f1; }
cornerIs() { [ "$(cornerPicture)" = "$1" ]; }
cornerIsNot() { [ "$(cornerPicture)" != "$1" ]; }

serving && { fail "port 8766 is already served: run this in a private network namespace"; exit 1; }
DISPLAY=$screen wine explorer "/desktop=shell,$size" >/dev/null 2>&1 &
desktop=$!
taskbar() { x xdotool search --name '^shell - Wine desktop$' >/dev/null 2>&1; }
until_true 60 taskbar || { fail "no Wine desktop came up"; exit 1; }
sleep 1
empty=""
settled() { local a; a=$(cornerPicture); sleep 0.5; empty=$(cornerPicture); [ "$a" = "$empty" ]; }
until_true 30 settled || true
x import -window root "$shots/01-sin-motor.png"

# File mode: its failure box (a file that is not there) stays open until a click, and the
# notification area stays as it was.
screenPicture() { x import -window root rgb:- 2>/dev/null | md5sum | cut -d' ' -f1; }
everything=$(screenPicture)
inDesktop "$exe" --file 'Z:\nada\nada.wav' club >/dev/null 2>&1 &
box=$!
boxOpen() { [ "$(screenPicture)" != "$everything" ]; }
until_true 30 boxOpen || fail "file mode showed no box"
sleep 1
x import -window root "$shots/02-modo-archivo.png"
cornerIs "$empty" || fail "file mode put something in the notification area"
x xdotool key --clearmodifiers Return
until_true 30 bash -c "! kill -0 $box 2>/dev/null" || fail "file mode's box did not close"
wait "$box" 2>/dev/null || true
box=""

# The service: its icon appears.
inDesktop "$exe" --background >"$work/service.out" 2>&1 &
service=$!
until_true 60 serving || fail "the service did not start"
until_true 30 cornerIsNot "$empty" || fail "no icon in the notification area while the service runs"
sleep 1
x import -window root "$shots/03-icono.png"
x import -window root -crop 200x60+600+540 "$shots/03-icono-detalle.png"

# Its menu, by a right click on the icon.
before_menu=$(screenPicture)
x xdotool mousemove "$icon_x" "$icon_y" click 3
menuOpen() { [ "$(screenPicture)" != "$before_menu" ]; }
until_true 20 menuOpen || fail "no menu after a right click on the icon"
sleep 1
x import -window root "$shots/04-menu.png"
x import -window root -crop 260x120+540+470 "$shots/04-menu-detalle.png"

# "Apagar motor", the last entry, just above the point of the click (the menu opens upwards
# from the taskbar), chosen with the mouse as a user does.
x xdotool mousemove "$((icon_x - 40))" "$((icon_y - 30))"
sleep 0.3
x xdotool mousemove "$((icon_x - 50))" "$((icon_y - 21))"
sleep 1
x import -window root -crop 260x120+540+470 "$shots/04-menu-apagar.png"
x xdotool click 1
ended() { ! kill -0 "$service" 2>/dev/null; }
if until_true 30 ended; then
  status=0
  wait "$service" || status=$?
  [ "$status" -eq 0 ] || fail "the service ended with status $status after \"Apagar motor\""
  grep -q 'Apagando' "$work/service.out" || fail "the service did not log its shutdown"
else
  fail "the service still runs 30 s after \"Apagar motor\""
fi
service=""
serving && fail "port 8766 is still served after \"Apagar motor\""
until_true 30 cornerIs "$empty" || fail "the icon stayed after the service ended"
x import -window root "$shots/05-apagado.png"

if [ "$failures" -gt 0 ]; then
  say "$failures problem(s) (pictures in $shots)" >&2
  exit 1
fi
say "passed (pictures in $shots)"
