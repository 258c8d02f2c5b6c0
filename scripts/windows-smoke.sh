#!/usr/bin/env bash
# Runs the cross-built Windows program under Wine, headless, as a user would: file mode on
# a file in a folder with a non-ASCII name, reached through Wine's Z: drive. Without a
# display the message box cannot be shown, so its text arrives on standard error.
# When a native build is given, the Windows output must equal the native program's byte
# for byte (same code, same fixed dither seed).
# Usage: scripts/windows-smoke.sh WINDOWS_BUILD_DIR [NATIVE_BUILD_DIR]
set -euo pipefail
build=$(cd "${1:-build-windows}" && pwd)
native=${2:-}
exe=$build/QV7RenderEngine.exe
[ -f "$exe" ] || { echo "windows-smoke: $exe is missing" >&2; exit 1; }

export WINEPREFIX=$build/wine-prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
       LANG=C.UTF-8 DISPLAY=
failures=0
fail() { echo "windows-smoke: $*" >&2; failures=$((failures + 1)); }

started=$(date +%s.%N)
# One Wine server for the whole run: later starts then take a fraction of a second.
if [ ! -d "$WINEPREFIX" ]; then wineboot -i >/dev/null 2>&1; fi
setsid wineserver -p >/dev/null 2>&1 </dev/null || true
work=$(mktemp -d)
cleanup() { wineserver -k >/dev/null 2>&1 || true; rm -rf "$work"; }
trap cleanup EXIT
echo "windows-smoke: Wine ready after $(awk -v s="$started" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }') s"

# A quarter of a second of a stereo 16-bit triangle wave at 44.1 kHz: 100-frame period,
# left at -12 dBFS, right at half that and inverted.
le16() { printf '\\x%02x\\x%02x' $(( $1 & 255 )) $(( ($1 >> 8) & 255 )); }
le32() { printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(( $1 & 255 )) $(( ($1 >> 8) & 255 )) \
                $(( ($1 >> 16) & 255 )) $(( ($1 >> 24) & 255 )); }
period=""
for ((i = 0; i < 100; i++)); do
  tri=$(( i < 50 ? i * 328 - 8192 : (100 - i) * 328 - 8192 ))
  period+=$(le16 $tri)$(le16 $(( -tri / 2 )))
done
frames=11000
data=$(( frames * 4 ))
mkdir -p "$work/Música"
wav=$work/Música/tema.wav
{
  printf "RIFF$(le32 $(( 36 + data )))WAVEfmt $(le32 16)$(le16 1)$(le16 2)$(le32 44100)"
  printf "$(le32 $(( 44100 * 4 )))$(le16 4)$(le16 16)data$(le32 $data)"
  for ((r = 0; r < frames / 100; r++)); do printf "$period"; done
} >"$wav"
[ "$(stat -c %s "$wav")" -eq $(( 44 + data )) ] || { echo "windows-smoke: bad test WAV" >&2; exit 1; }

winpath() { echo "Z:${1//\//\\}"; }

# run NAME EXPECTED_STATUS ARGS...: the program's exit status and its standard error.
run() {
  local name=$1 want=$2 status=0
  shift 2
  local t0
  t0=$(date +%s.%N)
  wine "$exe" "$@" >"$work/$name.out" 2>"$work/$name.err" || status=$?
  echo "windows-smoke: $name: exit $status in $(awk -v s="$t0" -v e="$(date +%s.%N)" 'BEGIN { printf "%.2f", e - s }') s"
  [ "$status" -eq "$want" ] || fail "$name: exit status $status, want $want"
}

# The 44-byte header of a 24-bit stereo WAV at 44.1 kHz holding `frames` frames.
check24() {
  local file=$1 want
  want="RIFF$(le32 $(( 36 + frames * 6 )))WAVEfmt $(le32 16)$(le16 1)$(le16 2)$(le32 44100)$(le32 $(( 44100 * 6 )))$(le16 6)$(le16 24)data$(le32 $(( frames * 6 )))"
  [ -f "$file" ] || { fail "no output $file"; return; }
  cmp -s <(head -c 44 "$file") <(printf "$want") || fail "$file: not the 24-bit stereo header expected"
  [ "$(stat -c %s "$file")" -eq $(( 44 + frames * 6 )) ] || fail "$file: wrong length"
}

# Box text: the title, an empty line, then the text.
expectBox() {
  local name=$1 first=$2
  [ "$(sed -n 1p "$work/$name.err")" = "QV7 Render Engine" ] && [ -z "$(sed -n 2p "$work/$name.err")" ] &&
    [ "$(sed -n 3p "$work/$name.err")" = "$first" ] ||
    fail "$name: box text is $(head -c 300 "$work/$name.err" | od -c | head -5)"
}

# 1. Dropped on the icon: one path, club preset, output beside the input.
run drop 0 "$(winpath "$wav")"
check24 "$work/Música/tema-qv7-club.wav"
expectBox drop "Master CLUB terminado"
[ "$(sed -n 5p "$work/drop.err")" = "tema-qv7-club.wav" ] || fail "drop: box does not name tema-qv7-club.wav"

# 2. --file with a preset key outside ASCII: the name keeps it, the box upper-cases it.
run key 0 --file "$(winpath "$wav")" "dinámico"
check24 "$work/Música/tema-qv7-dinámico.wav"
expectBox key "Master DINÁMICO terminado"

# 3. A missing input: error box naming the file only, exit status 1.
run missing 1 --file "$(winpath "$work/Música/nada.wav")"
expectBox missing "No se pudo masterizar:"
grep -q '^no se puede leer nada\.wav: .' "$work/missing.err" || fail "missing: no read failure line"

# 4. The same file mastered by the native program, when there is one.
if [ -n "$native" ]; then
  mkdir -p "$work/native"
  cp "$wav" "$work/native/tema.wav"
  "$native/qv7-render-engine" "$work/native/tema.wav" >/dev/null 2>&1 || fail "native program failed"
  cmp "$work/native/tema-qv7-club.wav" "$work/Música/tema-qv7-club.wav" ||
    fail "Windows and native outputs differ"
fi

total=$(awk -v s="$started" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }')
if [ "$failures" -gt 0 ]; then
  echo "windows-smoke: $failures problem(s) in $total s" >&2
  exit 1
fi
echo "windows-smoke: passed in $total s"
