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
[ -z "${KEEP:-}" ] || echo "windows-smoke: keeping $work"
cleanup() { wineserver -k >/dev/null 2>&1 || true; [ -n "${KEEP:-}" ] || rm -rf "$work"; }
trap cleanup EXIT
echo "windows-smoke: Wine ready after $(awk -v s="$started" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }') s"

# Two seconds of a stereo 16-bit triangle wave at 44.1 kHz (long enough for the loudness
# gate to measure it): 100-frame period,
# left at -12 dBFS, right at half that and inverted.
le16() { printf '\\x%02x\\x%02x' $(( $1 & 255 )) $(( ($1 >> 8) & 255 )); }
le32() { printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(( $1 & 255 )) $(( ($1 >> 8) & 255 )) \
                $(( ($1 >> 16) & 255 )) $(( ($1 >> 24) & 255 )); }
period=""
for ((i = 0; i < 100; i++)); do
  tri=$(( i < 50 ? i * 328 - 8192 : (100 - i) * 328 - 8192 ))
  period+=$(le16 $tri)$(le16 $(( -tri / 2 )))
done
frames=88200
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

# 2b. A folder deeper than Windows' classic 260-character path limit.
deep=$work/Música
for ((i = 1; i <= 7; i++)); do deep+=/carpeta-con-un-nombre-bastante-largo-número-$i; done
mkdir -p "$deep"
cp "$wav" "$deep/tema.wav"
run deep 0 "$(winpath "$deep/tema.wav")"
cmp -s "$deep/tema-qv7-club.wav" "$work/Música/tema-qv7-club.wav" || fail "deep: output differs"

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

# 5. The service: banner, status query and a master request from the Linux side, a second
#    start that leaves it alone, and the stop command.
if ss -ltn 2>/dev/null | grep -q '127.0.0.1:8766 '; then
  fail "port 8766 is taken by another program: service not tried"
else
  # request FILE METHOD PATH [BODY_FILE]: the whole answer, headers included, into FILE.
  request() {
    local out=$1 method=$2 path=$3 body=${4:-}
    exec 3<>/dev/tcp/127.0.0.1/8766 || return 1
    {
      printf '%s %s HTTP/1.1\r\nHost: 127.0.0.1:8766\r\nConnection: close\r\n' "$method" "$path"
      if [ -n "$body" ]; then
        printf 'Content-Type: audio/wav\r\nContent-Length: %d\r\n\r\n' "$(stat -c %s "$body")"
        cat "$body"
      else
        printf '\r\n'
      fi
    } >&3
    cat <&3 >"$out"
    exec 3>&-
  }
  # The answer's body: its last Content-Length bytes.
  body() {
    local length
    length=$(LC_ALL=C grep -a -m1 -i '^Content-Length:' "$1" | tr -dc 0-9)
    tail -c "${length:-0}" "$1"
  }

  t0=$(date +%s.%N)
  wine "$exe" --background >"$work/service.out" 2>"$work/service.err" &
  service=$!
  for ((i = 0; i < 300; i++)); do
    request "$work/health" GET /health 2>/dev/null && break
    sleep 0.1
  done
  echo "windows-smoke: service answering after $(awk -v s="$t0" -v e="$(date +%s.%N)" 'BEGIN { printf "%.2f", e - s }') s"
  banner="QV7 RENDER ENGINE 2.1.0 en marcha · tu audio no sale de este PC"
  head -1 "$work/health" | grep -q '^HTTP/1.1 200' || fail "health: $(head -1 "$work/health")"
  grep -qF "\"activity\":[{\"t\":" "$work/health" && grep -qF "\"msg\":\"$banner\"}" "$work/health" ||
    fail "health: no banner in the activity: $(body "$work/health" | head -c 300)"

  request "$work/master" POST "/master?preset=club" "$wav" || fail "master: no answer"
  head -1 "$work/master" | grep -q '^HTTP/1.1 200' || fail "master: $(head -1 "$work/master")"
  grep -qa '^X-QV7-Report: {' "$work/master" || fail "master: no report header"
  cmp -s <(body "$work/master") "$work/Música/tema-qv7-club.wav" ||
    fail "master: the service's WAV differs from file mode's"

  run second 0 --background
  request "$work/health2" GET /health 2>/dev/null && head -1 "$work/health2" | grep -q ' 200' ||
    fail "second start disturbed the service"

  run stop 0 --stop
  status=0
  for ((i = 0; i < 100; i++)); do kill -0 "$service" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$service" 2>/dev/null; then
    fail "service still running after --stop"
    kill "$service" 2>/dev/null || true
  fi
  wait "$service" || status=$?
  [ "$status" -eq 0 ] || fail "service exit status $status"
  printf '  %s\n  Apagando...\n' "$banner" >"$work/service.want"
  grep -v '^  > \|^  OK \|^  x ' "$work/service.out" | cmp -s - "$work/service.want" ||
    fail "service output: $(od -c "$work/service.out" | head -8)"
fi

total=$(awk -v s="$started" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }')
if [ "$failures" -gt 0 ]; then
  echo "windows-smoke: $failures problem(s) in $total s" >&2
  exit 1
fi
echo "windows-smoke: passed in $total s"
