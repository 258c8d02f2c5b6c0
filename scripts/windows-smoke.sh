#!/usr/bin/env bash
# Runs the cross-built Windows program under Wine, headless, as a user would: file mode on
# files in a folder with a non-ASCII name, reached through Wine's Z: drive, and the service
# talked to from the Linux side. Without a display the message box cannot be shown, so its
# text arrives on standard error. The progress window alone is looked at on a virtual display
# (scripts/windows-progress-window.sh). When a native build is given, the Windows output must
# equal the native program's byte for byte for every preset, in file mode and over HTTP
# (same code, same fixed dither seed).
# The service needs 127.0.0.1:8766: run this in a network namespace of its own
# (unshare -n, see the Makefile) when anything else may use that port.
# Usage: scripts/windows-smoke.sh WINDOWS_BUILD_DIR [NATIVE_BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:-build-windows}" && pwd)
native=${2:-}
exe=$build/QV7RenderEngine.exe
[ -f "$exe" ] || { echo "windows-smoke: $exe is missing" >&2; exit 1; }
. "$here/wine-env.sh"

failures=0 checks=0
fail() { echo "windows-smoke: $*" >&2; failures=$((failures + 1)); }

started=$(date +%s.%N)
work=$(mktemp -d)
[ -z "${KEEP:-}" ] || echo "windows-smoke: keeping $work"
service=""
cleanup() {
  [ -z "$service" ] || kill "$service" 2>/dev/null || true
  wine_stop
  [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
# One Wine server for the whole run (shared with scripts/windows-tests.sh when started
# from there): later starts then take a fraction of a second.
wine_start "$build"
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

# The 44-byte header of a 24-bit stereo WAV at 44.1 kHz holding FRAMES frames (default:
# the triangle wave's).
check24() {
  local file=$1 frames=${2:-$frames} want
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

# 2. --file with a preset key outside ASCII, which the table does not have: the name keeps
#    it, the box names the preset that made the master and the key as typed.
run key 0 --file "$(winpath "$wav")" "dinámico"
check24 "$work/Música/tema-qv7-dinámico.wav"
expectBox key "Master CLUB terminado"
[ "$(sed -n 5p "$work/key.err")" = "“dinámico” no es un preset: se ha usado CLUB." ] ||
  fail "key: the box does not say which preset was used: $(sed -n 5p "$work/key.err")"

# 2b. A folder deeper than Windows' classic 260-character path limit.
deep=$work/Música
for ((i = 1; i <= 7; i++)); do deep+=/carpeta-con-un-nombre-bastante-largo-número-$i; done
mkdir -p "$deep"
cp "$wav" "$deep/tema.wav"
run deep 0 "$(winpath "$deep/tema.wav")"
cmp -s "$deep/tema-qv7-club.wav" "$work/Música/tema-qv7-club.wav" || fail "deep: output differs"
# The same file in the device form (\\.\Z:\...), past the limit too.
rm -f "$deep/tema-qv7-club.wav"
run device 0 --file "\\\\.\\$(winpath "$deep/tema.wav")"
cmp -s "$deep/tema-qv7-club.wav" "$work/Música/tema-qv7-club.wav" || fail "device form: output differs"

# 2c. An existing output is replaced whole.
printf 'an older, longer result %.0s' {1..5000} >"$work/Música/tema-qv7-club.wav.old"
cp "$deep/tema-qv7-club.wav" "$work/Música/expected-club.wav"
cp "$work/Música/tema-qv7-club.wav.old" "$work/Música/tema-qv7-club.wav"
run replace 0 "$(winpath "$wav")"
cmp -s "$work/Música/tema-qv7-club.wav" "$work/Música/expected-club.wav" ||
  fail "replace: the earlier output was not replaced by the new master"
rm -f "$work/Música/tema-qv7-club.wav.old" "$work/Música/expected-club.wav"

# 2d. Failures leave the folder as it was: a text file, and an output name taken by a
#     folder.
snapshot() { (cd "$work/Música" && find . -maxdepth 1 -printf '%P %s\n' | sort); }
printf 'Lista de temas para el viernes\n' >"$work/Música/notas.wav"
before=$(snapshot)
run text 1 --file "$(winpath "$work/Música/notas.wav")"
expectBox text "No se pudo masterizar:"
[ "$(snapshot)" = "$before" ] || fail "text: the folder changed: $(snapshot | grep -v -x -F "$before")"
mkdir "$work/Música/tema-qv7-loud.wav"
before=$(snapshot)
run taken 1 --file "$(winpath "$wav")" loud
expectBox taken "No se pudo masterizar:"
[ "$(snapshot)" = "$before" ] || fail "taken: the folder changed: $(snapshot | grep -v -x -F "$before")"
rmdir "$work/Música/tema-qv7-loud.wav"
# A result that cannot be written is told before the master, naming the output: the input
# here is no WAV at all, and it is the output's name that is reported.
mkdir "$work/Música/notas-qv7-club.wav"
run early 1 "$(winpath "$work/Música/notas.wav")"
expectBox early "No se pudo masterizar:"
grep -q '^no se puede escribir notas-qv7-club\.wav: ' "$work/early.err" ||
  fail "early: the output's problem is not told first: $(sed -n 5p "$work/early.err")"
rmdir "$work/Música/notas-qv7-club.wav"
rm "$work/Música/notas.wav"

# 2f. Several files dropped on the icon at once: each is mastered in the order given, and a
#     file that is no WAV gets its own box, naming it, while the others go on.
cp "$wav" "$work/Música/b.wav"
cp "$wav" "$work/Música/a.wav"
printf 'texto\n' >"$work/Música/letra.txt"
run several 1 "$(winpath "$work/Música/b.wav")" "$(winpath "$work/Música/letra.txt")" \
  "$(winpath "$work/Música/a.wav")"
check24 "$work/Música/b-qv7-club.wav"
check24 "$work/Música/a-qv7-club.wav"
order=$(grep -n 'b-qv7-club.wav\|^letra.txt: no es un archivo WAV$\|a-qv7-club.wav' "$work/several.err" |
  cut -d: -f2- | tr '\n' '|')
[ "$order" = "b-qv7-club.wav|letra.txt: no es un archivo WAV|a-qv7-club.wav|" ] ||
  fail "several: boxes out of order or missing: $order"
rm -f "$work/Música/"{a,b}.wav "$work/Música/"{a,b}-qv7-club.wav "$work/Música/letra.txt"

# 2g. Help and version print and end; a mistyped command line is told, with status 2,
#     and starts no service.
run help 0 --help
grep -q '^Uso:' "$work/help.out" || fail "help: no usage text: $(head -c 200 "$work/help.out")"
run version 0 --version
grep -q '^QV7 Render Engine ' "$work/version.out" || fail "version: $(head -c 200 "$work/version.out")"
run misuse 2 --verbose
grep -q '^QV7RenderEngine.exe: ' "$work/misuse.err" || fail "misuse: $(head -c 200 "$work/misuse.err")"

# 2e. Preset keys that would name another file are refused before any work: the input
#     stays, nothing is written here or above.
keyError="el nombre del preset no puede llevar / \\ : * ? \" < > | ni caracteres de control: forma parte del nombre del archivo de salida"
cp "$wav" "$work/Música/x.wav"
before=$( (cd "$work" && find . -printf '%P %s\n' | sort) )
k=0
for key in '..\..\x' '\..\..\escaped' '../x' 'club:stream' 'a*' 'a|b'; do
  k=$((k + 1))
  run "key$k" 1 --file "$(winpath "$work/Música/x.wav")" "$key"
  expectBox "key$k" "No se pudo masterizar:"
  [ "$(sed -n 5p "$work/key$k.err")" = "$keyError" ] || fail "key $key: $(sed -n 5p "$work/key$k.err")"
done
[ "$( (cd "$work" && find . -printf '%P %s\n' | sort | grep -v '^key[0-9]*\.\(out\|err\) ') )" = \
  "$(grep -v '^key[0-9]*\.\(out\|err\) ' <<<"$before")" ] || fail "refused keys changed files"
cmp -s "$work/Música/x.wav" "$wav" || fail "refused keys: the input changed"
[ ! -e "$work/escaped.wav" ] && [ ! -e "$(dirname "$work")/escaped.wav" ] || fail "escaped.wav written"
rm "$work/Música/x.wav"

# 3. A missing input: error box naming the file only, exit status 1.
run missing 1 --file "$(winpath "$work/Música/nada.wav")"
expectBox missing "No se pudo masterizar:"
grep -q '^no se puede leer nada\.wav: .' "$work/missing.err" || fail "missing: no read failure line"

# 4. Every preset on six seconds of a music-like mix (kick, bass, pad, noise hats; loud
#    enough for every stage to work), and the same file mastered by the native program
#    when there is one: the bytes must be equal. The mix is made once, here, so both
#    programs read the same bytes whatever their C libraries compute.
mixFrames=$((6 * 44100))
mix=$work/Música/mezcla.wav
perl -e '
  my ($sr, $n, $seed, $pi) = (44100, '"$mixFrames"', 12345, 3.14159265358979);
  my $data = "";
  for my $i (0 .. $n - 1) {
    my $t = $i / $sr;
    my $beat = $t - int($t * 2) / 2;
    my $kick = 0.9 * exp(-$beat * 18) * sin(2 * $pi * (50 + 120 * exp(-$beat * 30)) * $beat);
    $seed = ($seed * 1103515245 + 12345) % 2147483648;
    my $noise = $seed / 1073741824 - 1;
    my $hat = 0.25 * $noise * exp(-($t * 4 - int($t * 4)) * 40);
    my $pad = 0.2 * sin(2 * $pi * 220 * $t) * (0.6 + 0.4 * sin($pi * $t))
            + 0.12 * sin(2 * $pi * 329.63 * $t);
    my $bass = 0.3 * sin(2 * $pi * 55 * $t);
    for my $x ($kick + $hat + $pad + $bass, $kick + 0.8 * $hat + 0.9 * $pad + $bass - 0.05 * $noise) {
      my $v = int($x * 32767);
      $v = 32767 if $v > 32767;
      $v = -32768 if $v < -32768;
      $data .= pack("s<", $v);
    }
  }
  print "RIFF", pack("V", 36 + length $data), "WAVEfmt ", pack("VvvVVvv", 16, 1, 2, $sr, $sr * 4, 4, 16),
        "data", pack("V", length $data), $data;
' >"$mix"
presets=(club stream dynamic loud)
if [ -n "$native" ]; then mkdir -p "$work/native" && cp "$mix" "$work/native/mezcla.wav"; fi
for preset in "${presets[@]}"; do
  run "preset-$preset" 0 --file "$(winpath "$mix")" "$preset"
  check24 "$work/Música/mezcla-qv7-$preset.wav" "$mixFrames"
  if [ -n "$native" ]; then
    "$native/qv7-render-engine" --file "$work/native/mezcla.wav" "$preset" >/dev/null 2>&1 ||
      fail "native program failed on $preset"
    cmp "$work/native/mezcla-qv7-$preset.wav" "$work/Música/mezcla-qv7-$preset.wav" ||
      fail "$preset: Windows and native outputs differ"
  fi
done

# 4b. The progress window on a virtual display: a master waiting for its turn, then its own
#     master under way, cancelled with its button (the one check here with a display).
bash "$here/windows-progress-window.sh" "$build" "$mix" || fail "progress window: see above"

# 4c. The notification-area icon of the service on a virtual display, its menu and its
#     "Apagar motor"; none in file mode.
bash "$here/windows-tray.sh" "$build" || fail "notification-area icon: see above"

# 5. The service: banner, status query, page, a master for every preset and a refused
#    origin from the Linux side, a second start that leaves it alone, the stop command,
#    and a second life ended by the quit request.
if ss -ltn 2>/dev/null | grep -q '127.0.0.1:8766 '; then
  fail "port 8766 is taken by another program: service not tried"
else
  # request FILE METHOD PATH [BODY_FILE]: the whole answer, headers included, into FILE.
  # ORIGIN in the environment adds that Origin header.
  request() {
    local out=$1 method=$2 path=$3 body=${4:-}
    exec 3<>/dev/tcp/127.0.0.1/8766 || return 1
    {
      printf '%s %s HTTP/1.1\r\nHost: 127.0.0.1:8766\r\nConnection: close\r\n' "$method" "$path"
      [ -z "${ORIGIN:-}" ] || printf 'Origin: %s\r\n' "$ORIGIN"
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
  # start_service OUT: the program started in the background (its output in OUT.out and
  # OUT.err, its process in $service), waited for until /health answers (at most 30 s).
  start_service() {
    wine "$exe" --background >"$1.out" 2>"$1.err" &
    service=$!
    for ((i = 0; i < 300; i++)); do
      request "$1.health" GET /health 2>/dev/null && break
      sleep 0.1
    done
  }
  # The answer's body: its last Content-Length bytes.
  body() {
    local length
    length=$(LC_ALL=C grep -a -m1 -i '^Content-Length:' "$1" | tr -dc 0-9)
    tail -c "${length:-0}" "$1"
  }

  t0=$(date +%s.%N)
  start_service "$work/service"
  echo "windows-smoke: service answering after $(awk -v s="$t0" -v e="$(date +%s.%N)" 'BEGIN { printf "%.2f", e - s }') s"
  banner="QV7 RENDER ENGINE 2.1.0 en marcha · tu audio no sale de este PC"
  head -1 "$work/service.health" | grep -q '^HTTP/1.1 200' || fail "health: $(head -1 "$work/service.health")"
  grep -qF "\"activity\":[{\"t\":" "$work/service.health" && grep -qF "\"msg\":\"$banner\"}" "$work/service.health" ||
    fail "health: no banner in the activity: $(body "$work/service.health" | head -c 300)"

  request "$work/page" GET / || fail "page: no answer"
  head -1 "$work/page" | grep -q '^HTTP/1.1 200' || fail "page: $(head -1 "$work/page")"
  grep -qai '^Content-Type: text/html' "$work/page" && grep -qa '</html>' "$work/page" ||
    fail "page: not the status page"

  for preset in "${presets[@]}"; do
    request "$work/master-$preset" POST "/master?preset=$preset" "$mix" || fail "master $preset: no answer"
    head -1 "$work/master-$preset" | grep -q '^HTTP/1.1 200' ||
      fail "master $preset: $(head -1 "$work/master-$preset")"
    grep -qa '^X-QV7-Report: {' "$work/master-$preset" || fail "master $preset: no report header"
    # File mode's bytes, which equal the native program's when there is one.
    cmp -s <(body "$work/master-$preset") "$work/Música/mezcla-qv7-$preset.wav" ||
      fail "master $preset: the service's WAV differs from file mode's"
  done

  ORIGIN=https://elsewhere.example request "$work/origin" POST "/master?preset=club" "$wav" ||
    fail "origin: no answer"
  head -1 "$work/origin" | grep -q '^HTTP/1.1 403' || fail "origin: $(head -1 "$work/origin")"
  [ "$(body "$work/origin")" = '{"error":"origin"}' ] || fail "origin: $(body "$work/origin")"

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
  service=""
  printf '  %s\n  Apagando...\n' "$banner" >"$work/service.want"
  grep -v '^  > \|^  OK \|^  x ' "$work/service.out" | cmp -s - "$work/service.want" ||
    fail "service output: $(od -c "$work/service.out" | head -8)"
  [ "$(grep -c '^  OK WAV 24 listo' "$work/service.out")" -eq "${#presets[@]}" ] ||
    fail "service output: not one OK line per master"

  # Started again, and ended by the quit request from the page's own origin.
  start_service "$work/service2"
  ORIGIN=http://127.0.0.1:8766 request "$work/quit" POST /quit || fail "quit: no answer"
  head -1 "$work/quit" | grep -q '^HTTP/1.1 200' || fail "quit: $(head -1 "$work/quit")"
  for ((i = 0; i < 100; i++)); do kill -0 "$service" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$service" 2>/dev/null; then
    fail "service still running after /quit"
  else
    status=0
    wait "$service" || status=$?
    [ "$status" -eq 0 ] || fail "service exit status $status after /quit"
    service=""
  fi
fi

total=$(awk -v s="$started" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }')
if [ "$failures" -gt 0 ]; then
  echo "windows-smoke: $failures problem(s) in $total s" >&2
  exit 1
fi
echo "windows-smoke: passed in $total s"
