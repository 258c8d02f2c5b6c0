#!/usr/bin/env bash
# Installs the Debian package for real and tries it: the program on PATH masters a WAV in
# file mode, the user unit's start and stop commands run the service and stop it, then the
# package is purged and nothing of it may be left. Changes the system: run it as root on a
# machine you can spare. Refuses when the package is installed already.
# Usage: scripts/check-package-install.sh PACKAGE.deb
set -euo pipefail
deb=$(realpath "$1")
name=qv7-render-engine
fail() { echo "check-package-install: $*" >&2; exit 1; }
installed() { dpkg-query -W -f='${Status}' "$name" 2>/dev/null | grep -q ' installed$'; }

[ "$(id -u)" -eq 0 ] || fail "needs root for dpkg -i"
installed && fail "$name is installed already: remove it first"
work=$(mktemp -d)
# A failure halfway must not leave the package behind either.
trap 'if installed; then dpkg -P "$name" >/dev/null; fi; rm -rf "$work"' EXIT

echo "== dpkg -i $(basename "$deb")"
dpkg -i "$deb"
mapfile -t paths < <(dpkg-query -L "$name")
[ "$(command -v "$name")" = "/usr/bin/$name" ] || fail "$name is not on PATH as /usr/bin/$name"
for p in "${paths[@]}"; do [ -e "$p" ] || fail "listed but not on disk: $p"; done
unit=/usr/lib/systemd/user/$name.service
if compgen -G "/etc/systemd/user/*.wants/$name.service" >/dev/null; then fail "the user unit was enabled"; fi
[ "$(man -L C -w "$name")" = "/usr/share/man/man1/$name.1.gz" ] || fail "man does not find the page"
# In a Spanish locale man shows the Spanish page, and its NAME line is in man's index.
es_page=/usr/share/man/es/man1/$name.1.gz
[ "$(man -L es_ES.UTF-8 -w "$name")" = "$es_page" ] || fail "man -L es_ES.UTF-8 does not find $es_page"
es_how="man -L es_ES.UTF-8"
if locale -a | grep -qix 'es_ES\.utf-\?8'; then
  [ "$(env -u LC_ALL -u LC_MESSAGES -u LANGUAGE LANG=es_ES.UTF-8 man -w "$name")" = "$es_page" ] ||
    fail "man in LANG=es_ES.UTF-8 does not find $es_page"
  es_how="LANG=es_ES.UTF-8 man"
fi
whatis -L es_ES.UTF-8 "$name" | grep -q 'motor local de masterización' ||
  fail "man's index lacks the Spanish page: $(whatis -L es_ES.UTF-8 "$name" 2>&1)"
# The desktop database (rebuilt by desktop-file-utils' trigger) does not give WAVs to the
# entry: as the only WAV application it would master a WAV on a double-click.
! grep -q "$name.desktop" /usr/share/applications/mimeinfo.cache ||
  fail "WAV files are given to $name.desktop"
echo "${#paths[@]} paths installed; man finds the page, and $es_how the Spanish one;"
echo "no file type is given to the entry;"
echo "the user unit is installed, not enabled"

echo "== file mode"
# One second of 16-bit stereo noise at 48 kHz in a folder with a non-ASCII name.
le() {
  local v=$1 n=$2 i
  for ((i = 0; i < n; i++)); do printf '%b' "\\x$(printf %02x $(((v >> (8 * i)) & 255)))"; done
}
dir="$work/Música"
mkdir "$dir"
in="$dir/toma 1.wav"
bytes=$((48000 * 4))
{ printf RIFF; le $((36 + bytes)) 4; printf 'WAVEfmt '; le 16 4; le 1 2; le 2 2; le 48000 4
  le $((48000 * 4)) 4; le 4 2; le 16 2; printf data; le "$bytes" 4; head -c "$bytes" /dev/urandom; } >"$in"
rc=0
(cd / && env -u DISPLAY -u WAYLAND_DISPLAY "$name" --file "$in") 2>"$work/box" || rc=$?
cat "$work/box"
[ "$rc" -eq 0 ] || fail "file mode ended with status $rc"
out="$dir/toma 1-qv7-club.wav"
[ -f "$out" ] || fail "no output $out"
if [ "$(head -c 4 "$out")" != RIFF ] || [ "$(tail -c +9 "$out" | head -c 8)" != "WAVEfmt " ]; then
  fail "the output is no WAV"
fi
[ "$(od -An -tu2 -j 22 -N 2 "$out" | tr -d ' ')" = 2 ] || fail "the output is not stereo"
[ "$(od -An -tu2 -j 34 -N 2 "$out" | tr -d ' ')" = 24 ] || fail "the output is not 24-bit"
grep -qx 'Master CLUB terminado' "$work/box" || fail "no success box"
[ "$(find "$dir" -mindepth 1 | wc -l)" -eq 2 ] || fail "debris beside the input: $(ls -A "$dir")"
echo "file mode wrote $(basename "$out"), $(stat -c %s "$out") bytes"
# The box's title and first line are quoted as they are in the installed Spanish page.
es_text=$(MANWIDTH=80 man -P cat -L es_ES.UTF-8 "$name" 2>/dev/null | tr -s '[:space:]' ' ')
for line in 1 3; do
  grep -qF "$(sed -n ${line}p "$work/box")" <<<"$es_text" ||
    fail "the Spanish page does not quote \"$(sed -n ${line}p "$work/box")\""
done

echo "== the user unit's command"
start=$(sed -n 's/^ExecStart=//p' "$unit")
! grep -q '^ExecStop' "$unit" || fail "the unit has an ExecStop, which can reach another engine"
# In a network namespace of its own, so no other engine's port is in the way. The words
# are run as they stand, without a shell, as systemd would, and stopped as systemd stops
# the unit: SIGTERM to its own process (which systemd counts as a clean end).
# shellcheck disable=SC2016 # the script's own variables, expanded inside it
unshare -n bash -c '
  set -u
  ip link set lo up
  read -r -a start <<<"$1"
  "${start[@]}" >"$2/service.log" 2>&1 &
  pid=$!
  for _ in $(seq 100); do (exec 3<>/dev/tcp/127.0.0.1/8766) 2>/dev/null && break; sleep 0.1; done
  (exec 3<>/dev/tcp/127.0.0.1/8766) 2>/dev/null || { echo "the service did not start"; exit 1; }
  kill -TERM "$pid"
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$pid" 2>/dev/null && { echo "the service did not stop"; kill -KILL "$pid"; exit 1; }
  rc=0; wait "$pid" || rc=$?
  [ "$rc" -eq 0 ] || [ "$rc" -eq 143 ] || { echo "the service ended with status $rc"; exit 1; }
' service "$start" "$work" || fail "the unit's command: see above"
cat "$work/service.log"
echo "started with '$start', stopped with SIGTERM"

echo "== dpkg -P"
dpkg -P "$name"
installed && fail "still installed after dpkg -P"
dpkg-query -W -f='${Status}\n' "$name" 2>/dev/null | grep -q 'not-installed' ||
  [ -z "$(dpkg-query -W "$name" 2>/dev/null)" ] || fail "dpkg still knows $name"
left=()
for p in "${paths[@]}"; do
  # Shared folders (/usr/share/icons/hicolor/48x48/apps...) stay for other packages.
  if [ -e "$p" ] && { [ ! -d "$p" ] || [ "$(basename "$p")" = "$name" ]; }; then left+=("$p"); fi
done
[ ${#left[@]} -eq 0 ] || fail "left after purge: ${left[*]}"
if compgen -G "/var/lib/dpkg/info/$name.*" >/dev/null; then fail "dpkg's records remain"; fi
if grep -q "$name" /usr/share/applications/mimeinfo.cache 2>/dev/null; then
  fail "the desktop database still offers $name.desktop"
fi
if man -L es_ES.UTF-8 -w "$name" >/dev/null 2>&1 || man -L C -w "$name" >/dev/null 2>&1; then
  fail "man still finds a page of $name"
fi
echo "purged: none of the ${#paths[@]} paths of the package is left"
