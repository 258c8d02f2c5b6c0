#!/usr/bin/env bash
# The installer under Wine, as a user meets it, checked from the Linux side: a silent
# install into a fresh prefix; the program, the shortcuts, the Explorer verbs, the sign-in
# value and the uninstall entry, with their exact command lines (read back with
# `wine reg query`); the verb commands run as Explorer runs them, four at once on four
# WAVs in a folder named "Música", waiting while another master holds the turn, going on
# when that one is killed, and mastering one after another; the sign-in command serves
# /health; an upgrade while the engine runs, keeping the earlier choices; upgrades and
# uninstalls that must give up (a master still running) and leave everything, the running
# engine included, as it was; a newer version not replaced without /FORCE; another folder
# refused while an install exists; the registered uninstall command, run as Settings runs
# it, which must return only when the program, shortcuts and keys are gone, with an install
# into the same folder right after it ending complete; an install into a new nested folder,
# whose uninstall takes the folders it created along. Before all that: a
# silent install into a folder it cannot write, which must fail and change nothing; and
# without Wine, the setup program carries the engine's icon and a version block of its own,
# and, when the build signed them, the setup, the program and the uninstaller carry valid
# signatures of the build's certificate.
#
# Usage: scripts/check-installer.sh [WINDOWS_BUILD_DIR]
#   WINEPREFIX from the environment when set (a prefix without this program installed),
#   else a fresh prefix of its own in WINDOWS_BUILD_DIR/installer-prefix. The Wine server
#   of the prefix is stopped at the end (wineserver -k), also on failure; KEEP=1 keeps the
#   work folder and the prefix of its own.
# It serves on 127.0.0.1:8766: run it in a private network namespace, as `make test` does:
#   unshare -n bash -c 'ip link set lo up; scripts/check-installer.sh build-windows'
set -euo pipefail
build=$(cd "${1:-build-windows}" && pwd)
setup=$build/QV7RenderEngine-Setup.exe
[ -f "$setup" ] || { echo "check-installer: $setup is missing" >&2; exit 1; }

export WINEDEBUG=-all LANG=C.UTF-8 DISPLAY=
# No Wine menu entries or file associations in the Linux desktop.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
own_prefix=""
if [ -z "${WINEPREFIX:-}" ]; then
  own_prefix=$build/installer-prefix
  export WINEPREFIX=$own_prefix
  rm -rf "$own_prefix" "$build/installer-home"
  # Wine links the prefix's Desktop to one in HOME: a home of its own keeps the desktop
  # shortcut out of the real one.
  mkdir -p "$build/installer-home"
  export HOME=$build/installer-home
fi

failures=0
fail() { echo "check-installer: $*" >&2; failures=$((failures + 1)); }
since() { awk -v s="$1" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }'; }
cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }

started=$(date +%s.%N)
work=$(mktemp -d)
background=()
readonly_dir=""
cleanup() {
  local pid
  [ -z "$readonly_dir" ] || chattr -i "$readonly_dir" 2>/dev/null || true
  for pid in "${background[@]}"; do
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  wineserver -k >/dev/null 2>&1 || true
  if [ -z "${KEEP:-}" ]; then
    rm -rf "$work"
    [ -z "$own_prefix" ] || rm -rf "$own_prefix" "$build/installer-home"
  else
    echo "check-installer: kept $work and $WINEPREFIX"
  fi
}
trap cleanup EXIT
trap 'exit 1' INT TERM

if [ ! -f "$WINEPREFIX/system.reg" ]; then wineboot -i >/dev/null 2>&1; fi
# One Wine server for the whole run: later starts then take a fraction of a second.
setsid wineserver -p >/dev/null 2>&1 </dev/null || true
echo "check-installer: Wine prefix ready after $(since "$started") s"

winuser=${USER:-$(id -un)}
folder_win="C:\\users\\$winuser\\AppData\\Local\\Programs\\QV7 Render Engine"
folder="$WINEPREFIX/drive_c/users/$winuser/AppData/Local/Programs/QV7 Render Engine"
exe_win="$folder_win\\QV7RenderEngine.exe"
uninstaller_win="$folder_win\\Desinstalar.exe"
start_menu="$WINEPREFIX/drive_c/users/$winuser/AppData/Roaming/Microsoft/Windows/Start Menu/Programs"
desktop="$WINEPREFIX/drive_c/users/$winuser/Desktop"
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\QV7RenderEngine'
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
verbs_key='HKCU\Software\Classes\SystemFileAssociations\.wav\shell\QV7RenderEngine'

# ---- Helpers -------------------------------------------------------------------------
# regValues KEY [reg query options]: "name<TAB>type<TAB>value" lines of one `wine reg query`
# (the default value named "(Default)"), each under "[key]" lines.
regValues() {
  local key=$1
  shift
  wine reg query "$key" "$@" 2>/dev/null | tr -d '\r' |
    awk '/^HKEY_/ { print "[" $0 "]"; next }
         /^    / { sub(/^    /, ""); n = index($0, "    REG_"); name = substr($0, 1, n - 1);
                   rest = substr($0, n + 4); t = index(rest, "    ");
                   if (t == 0) { print name "\t" rest "\t"; next }
                   print name "\t" substr(rest, 1, t - 1) "\t" substr(rest, t + 4) }'
}
# value LINES NAME: the value of NAME among regValues lines (the first match). Names and
# keys go to awk through the environment, where backslashes stay as they are.
value() { NAME=$2 awk -F'\t' '$1 == ENVIRON["NAME"] { print $3; exit }' <<<"$1"; }
# keyValue LINES KEY NAME: the value of NAME under KEY (written with HKCU) among the lines.
keyValue() {
  KEY="[${2/#HKCU/HKEY_CURRENT_USER}]" NAME=$3 awk -F'\t' '
    $0 == ENVIRON["KEY"] { inside = 1; next }
    /^\[/ { inside = 0 }
    inside && $1 == ENVIRON["NAME"] { print $3; exit }' <<<"$1"
}
expectValue() {
  local lines=$1 name=$2 want=$3 got
  got=$(value "$lines" "$name")
  [ "$got" = "$want" ] || fail "$4 $name is '$got', want '$want'"
}

# splitCommand STRING: the arguments a Windows program gets from the command line STRING,
# by the rules of CommandLineToArgvW (quotes group; backslashes are literal except
# before a quote), into the array `args`.
splitCommand() {
  local s=$1 arg="" quoted=0 have=0 i=0 c bs
  args=()
  while ((i < ${#s})); do
    c=${s:i:1}
    if [ "$c" = '\' ]; then
      bs=0
      while [ "${s:i:1}" = '\' ]; do bs=$((bs + 1)); i=$((i + 1)); done
      if [ "${s:i:1}" = '"' ]; then
        arg+=$(printf '%*s' $((bs / 2)) '' | tr ' ' '\\')
        have=1
        if ((bs % 2)); then arg+='"'; i=$((i + 1)); fi
      else
        arg+=$(printf '%*s' "$bs" '' | tr ' ' '\\')
        have=1
      fi
      continue
    elif [ "$c" = '"' ]; then
      quoted=$((1 - quoted))
      have=1
    elif { [ "$c" = ' ' ] || [ "$c" = $'\t' ]; } && ((!quoted)); then
      ((have)) && args+=("$arg")
      arg=""
      have=0
    else
      arg+=$c
      have=1
    fi
    i=$((i + 1))
  done
  ((have)) && args+=("$arg")
  return 0
}

winpath() { echo "Z:${1//\//\\}"; }

# runCommandLine COMMAND_LINE: runs a command line as Windows starts it, the whole line
# handed to the program unchanged (a wine command line of separate arguments would quote
# them anew, and a quoted /D= or _?= is no longer one), and waits for that process; its
# exit status is returned. A
# batch file does that: cmd hands a line's program its arguments as written.
runCommandLine() {
  printf '@%s\r\n@exit /b %%ERRORLEVEL%%\r\n' "$1" >"$work/command.bat"
  wine cmd /c "$(winpath "$work/command.bat")"
}

# The status query from Linux, answer (headers included) on standard output.
health() {
  exec 3<>/dev/tcp/127.0.0.1/8766 || return 1
  printf 'GET /health HTTP/1.1\r\nHost: 127.0.0.1:8766\r\nConnection: close\r\n\r\n' >&3
  cat <&3
  exec 3>&-
}
serving() { health 2>/dev/null | head -1 | grep -q '^HTTP/1.1 200'; }
# until SECONDS COMMAND...: true as soon as COMMAND succeeds, false after SECONDS.
until_ok() {
  local limit=$1 t0
  shift
  t0=$(date +%s)
  until "$@"; do
    (($(date +%s) - t0 < limit)) || return 1
    sleep 0.1
  done
}

# A stereo 16-bit WAV at 44.1 kHz of SECONDS seconds: a triangle wave, left at -12 dBFS,
# right at half that and inverted.
makeWAV() {
  local out=$1 seconds=$2
  local frames=$((seconds * 44100)) data period="" i tri
  data=$((frames * 4))
  le16() { printf '\\x%02x\\x%02x' $(($1 & 255)) $((($1 >> 8) & 255)); }
  le32() { printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $((($1 >> 8) & 255)) \
    $((($1 >> 16) & 255)) $((($1 >> 24) & 255)); }
  for ((i = 0; i < 100; i++)); do
    tri=$((i < 50 ? i * 328 - 8192 : (100 - i) * 328 - 8192))
    period+=$(le16 $tri)$(le16 $((-tri / 2)))
  done
  {
    printf "RIFF$(le32 $((36 + data)))WAVEfmt $(le32 16)$(le16 1)$(le16 2)$(le32 44100)"
    printf "$(le32 $((44100 * 4)))$(le16 4)$(le16 16)data$(le32 $data)"
    # The period, doubled until there is enough of it.
    printf "$period" >"$work/wave"
    while [ "$(stat -c %s "$work/wave")" -lt "$data" ]; do
      cat "$work/wave" "$work/wave" >"$work/wave2"
      mv "$work/wave2" "$work/wave"
    done
    head -c "$data" "$work/wave"
  } >"$out"
  rm -f "$work/wave"
}
# Whether FILE is a 24-bit stereo WAV (the master's form).
is24bitStereo() {
  [ -f "$1" ] && [ "$(head -c 4 "$1")" = RIFF ] &&
    [ "$(od -An -tu2 -j22 -N2 "$1" | tr -d ' ')" = 2 ] &&
    [ "$(od -An -tu2 -j34 -N2 "$1" | tr -d ' ')" = 24 ]
}

# ---- 0. The setup program: the engine's icon, a version block of its own ----------------
for f in "$setup" "$build/QV7RenderEngine.exe"; do
  wrestool -x --type=14 -o "$work/$(basename "$f").ico" "$f" 2>/dev/null || true
done
if [ ! -s "$work/QV7RenderEngine-Setup.exe.ico" ]; then
  fail "the setup program has no icon"
elif ! cmp -s <(icotool -l "$work/QV7RenderEngine-Setup.exe.ico") <(icotool -l "$work/QV7RenderEngine.exe.ico"); then
  fail "the setup program's icon is not the engine's: $(icotool -l "$work/QV7RenderEngine-Setup.exe.ico" | tr '\n' ' ')"
fi
wrestool -x --type=16 --raw "$setup" 2>/dev/null | iconv -c -f UTF-16LE -t UTF-8 | tr '\0' '\n' |
  grep -v '^$' >"$work/setup.version" || true
# Keys may follow a padding character; each value follows its key. VERSION_FILE: the
# strings of the block looked at.
VERSION_FILE=$work/setup.version
versionString() {
  awk -v key="$1" 'substr($0, length($0) - length(key) + 1) == key { getline; print; exit }' "$VERSION_FILE"
}
version=$(cache CMAKE_PROJECT_VERSION)
for pair in "ProductName=QV7 Render Engine" "CompanyName=$(cache QV7_COMPANY)" \
  "LegalCopyright=$(cache QV7_COPYRIGHT)" \
  "FileDescription=Instalación y desinstalación de QV7 Render Engine" \
  "FileVersion=$version" "ProductVersion=$version"; do
  got=$(versionString "${pair%%=*}")
  [ "$got" = "${pair#*=}" ] || fail "setup version block: ${pair%%=*} is '$got', want '${pair#*=}'"
done

# Signatures: the build signs when given a certificate (QV7_SIGN_CERT), which then is the
# one trusted root here. The program and the uninstaller are checked once installed.
sign_cert=$(cache QV7_SIGN_CERT)
verifySignature() { # FILE WHAT
  if [ -n "$sign_cert" ] &&
    ! osslsigncode verify -CAfile "$sign_cert" -in "$1" >"$work/verify.out" 2>&1; then
    fail "$2 has no valid signature of $sign_cert: $(grep -iE 'fail|error|no signature' "$work/verify.out" | head -3 | tr '\n' ' ')"
  fi
}
verifySignature "$setup" "the setup program"

# ---- 1. A folder it cannot write, then the silent install -----------------------------------
if wine reg query "$uninstall_key" >/dev/null 2>&1; then
  echo "check-installer: $WINEPREFIX already holds an install of the engine" >&2
  exit 1
fi
# nothingInstalled WHEN: no trace of the engine in the prefix (the folder: within 30 s, as
# the uninstaller's own file and the empty folders go once it has ended).
nothingInstalled() {
  local key lnk
  for key in "$uninstall_key" "$verbs_key"; do
    wine reg query "$key" >/dev/null 2>&1 && fail "$1: the key $key exists"
  done
  wine reg query "$run_key" /v "QV7 Render Engine" >/dev/null 2>&1 && fail "$1: the sign-in value exists"
  for lnk in "$start_menu/QV7 Render Engine.lnk" "$desktop/QV7 Render Engine.lnk"; do
    [ ! -e "$lnk" ] || fail "$1: $lnk exists"
  done
  until_ok 30 test ! -e "$folder" || fail "$1: $folder exists: $(ls -A "$folder" 2>&1 | tr '\n' ' ')"
}
# Read-only for everyone, root included (immutable where the file system allows it).
readonly_dir="$work/Carpeta protegida"
mkdir -p "$readonly_dir"
chmod 555 "$readonly_dir"
chattr +i "$readonly_dir" 2>/dev/null || [ "$(id -u)" -ne 0 ] ||
  echo "check-installer: cannot make $readonly_dir immutable: root may still write there" >&2
for target in "$readonly_dir" "$readonly_dir/QV7 Render Engine"; do
  status=0
  runCommandLine "\"$(winpath "$setup")\" /S /D=$(winpath "$target")" >"$work/readonly.out" 2>&1 || status=$?
  echo "check-installer: silent install into a read-only folder: exit $status"
  [ "$status" -ne 0 ] || fail "install into the read-only $target: exit status 0"
  nothingInstalled "install into the read-only $target"
  [ -z "$(ls -A "$readonly_dir")" ] || fail "install into the read-only $target left $(ls -A "$readonly_dir")"
done
programs_parent=$(dirname "$folder")
programs_existed=0
[ ! -d "$programs_parent" ] || programs_existed=1

t0=$(date +%s.%N)
status=0
wine "$setup" /S || status=$?
echo "check-installer: silent install: exit $status in $(since "$t0") s"
[ "$status" -eq 0 ] || fail "silent install: exit status $status"

# The program as packed: the signed copy when the build signs.
packed_exe=$build/QV7RenderEngine.exe
[ -z "$sign_cert" ] || packed_exe=$build/signed/QV7RenderEngine.exe

# ---- 2. What the install left --------------------------------------------------------
checkInstall() {
  local when=$1 lines want
  cmp -s "$folder/QV7RenderEngine.exe" "$packed_exe" ||
    fail "$when: $folder/QV7RenderEngine.exe is not the built program ($packed_exe)"
  [ -f "$folder/Desinstalar.exe" ] || fail "$when: no uninstaller in $folder"
  local lnk
  for lnk in "$start_menu/QV7 Render Engine.lnk" "$desktop/QV7 Render Engine.lnk"; do
    if [ ! -f "$lnk" ]; then
      fail "$when: no shortcut $lnk"
    elif ! strings -a -el "$lnk" | grep -qF 'QV7 Render Engine\QV7RenderEngine.exe' &&
      ! strings -a "$lnk" | grep -qF 'QV7 Render Engine\QV7RenderEngine.exe'; then
      fail "$when: $lnk does not lead to the program"
    fi
  done

  lines=$(regValues "$uninstall_key")
  expectValue "$lines" DisplayName "QV7 Render Engine" "$when: uninstall entry"
  expectValue "$lines" DisplayVersion "$(cache CMAKE_PROJECT_VERSION)" "$when: uninstall entry"
  expectValue "$lines" Publisher "$(cache QV7_COMPANY)" "$when: uninstall entry"
  expectValue "$lines" DisplayIcon "$exe_win,0" "$when: uninstall entry"
  expectValue "$lines" InstallLocation "$folder_win" "$when: uninstall entry"
  expectValue "$lines" NoModify 0x1 "$when: uninstall entry"
  expectValue "$lines" NoRepair 0x1 "$when: uninstall entry"
  expectValue "$lines" UninstallString "\"$uninstaller_win\" _?=$folder_win" "$when: uninstall entry"
  expectValue "$lines" QuietUninstallString "\"$uninstaller_win\" /S _?=$folder_win" "$when: uninstall entry"
  # The size in KB: at least the program's.
  local size
  size=$(value "$lines" EstimatedSize)
  [[ $size =~ ^0x[0-9a-f]+$ ]] && (($(printf '%d' "$size") * 1024 >= $(stat -c %s "$build/QV7RenderEngine.exe"))) ||
    fail "$when: uninstall entry EstimatedSize is '$size'"

  if [ "${2:-}" = without-sign-in ]; then
    wine reg query "$run_key" /v "QV7 Render Engine" >/dev/null 2>&1 &&
      fail "$when: the sign-in value is back though it was left out"
  else
    lines=$(regValues "$run_key" /v "QV7 Render Engine")
    expectValue "$lines" "QV7 Render Engine" "\"$exe_win\" --background" "$when: sign-in"
  fi

  lines=$(regValues "$verbs_key" /s)
  expectValue "$lines" MUIVerb "Masterizar con QV7" "$when: Explorer menu"
  expectValue "$lines" Icon "$exe_win,0" "$when: Explorer menu"
  local key preset label
  for entry in 1club:club:CLUB 2stream:stream:STREAMING 3dynamic:dynamic: 4loud:loud:LOUD; do
    IFS=: read -r key preset label <<<"$entry"
    want="\"$exe_win\" --file \"%1\" $preset"
    got=$(keyValue "$lines" "$verbs_key\\shell\\$key\\command" "(Default)")
    [ "$got" = "$want" ] || fail "$when: verb $key runs '$got', want '$want'"
    # `wine reg query` writes through the console code page; the label with an accent is
    # read from an export, which keeps it.
    if [ -n "$label" ]; then
      got=$(keyValue "$lines" "$verbs_key\\shell\\$key" MUIVerb)
      [ "$got" = "$label" ] || fail "$when: verb $key is labelled '$got', want '$label'"
    fi
  done
  rm -f "$work/dynamic.reg"
  wine reg export "$verbs_key\\shell\\3dynamic" 'Z:'"${work//\//\\}"'\dynamic.reg' /y >/dev/null 2>&1 || true
  iconv -f UTF-16 -t UTF-8 "$work/dynamic.reg" 2>/dev/null | tr -d '\r' | grep -qx '"MUIVerb"="DINÁMICO"' ||
    fail "$when: verb 3dynamic is not labelled DINÁMICO"
}
checkInstall "install"
verifySignature "$folder/QV7RenderEngine.exe" "the installed program"
verifySignature "$folder/Desinstalar.exe" "the uninstaller"
# The uninstaller shares the setup program's version block, which must not call it an
# installer, nor name the setup's file.
wrestool -x --type=16 --raw "$folder/Desinstalar.exe" 2>/dev/null | iconv -c -f UTF-16LE -t UTF-8 |
  tr '\0' '\n' | grep -v '^$' >"$work/uninstaller.version" || true
VERSION_FILE=$work/uninstaller.version
for pair in "ProductName=QV7 Render Engine" \
  "FileDescription=Instalación y desinstalación de QV7 Render Engine" "FileVersion=$version"; do
  got=$(versionString "${pair%%=*}")
  [ "$got" = "${pair#*=}" ] || fail "uninstaller version block: ${pair%%=*} is '$got', want '${pair#*=}'"
done
grep -qE 'Instalador|Setup\.exe' "$work/uninstaller.version" &&
  fail "the uninstaller's version block calls it the installer: $(grep -E 'Instalador|Setup\.exe' "$work/uninstaller.version" | tr '\n' ' ')"

# ---- 3. The verbs, as Explorer runs them; masters take turns ---------------------------
# A long master holds the turn while the four verb commands start at once on four WAVs in
# "Música"; each must be seen waiting for the turn (the Wine server's trace shows it
# finding the long master's ticket ahead of its own, again and again). The long master is
# then killed: the four must go on regardless, one after another. Turns are read from the
# folder (inotifywait): a turn runs from the first open of an input to its output
# appearing, and no two may overlap.
music=$work/Música
mkdir -p "$music"
names=("tema uno" "tema dos" "tema tres" "tema cuatro")
presets=(club stream dynamic loud)
keys=(1club 2stream 3dynamic 4loud)
makeWAV "$work/${names[0]}.wav" 2
for n in "${names[@]:1}"; do cp "$work/${names[0]}.wav" "$work/$n.wav"; done
# Long enough to be still mastering once four Wine processes have started on a busy machine.
makeWAV "$work/larga.wav" 120
for n in "${names[@]}" larga; do mv "$work/$n.wav" "$music/"; done

inotifywait -m -e open,moved_to,close_write --format '%e|%f' "$music" >"$work/events" 2>"$work/watch.err" &
background+=($!)
until_ok 20 grep -q 'Watches established' "$work/watch.err" || fail "inotifywait did not start"

verbCommand() { # KEY FILE: the registered command of verb KEY for FILE, split into `args`
  local cmd pattern='%1'
  cmd=$(keyValue "$(regValues "$verbs_key" /s)" "$verbs_key\\shell\\$1\\command" "(Default)")
  splitCommand "${cmd//"$pattern"/$(winpath "$2")}"
}
# waitingThreads FROM_LINE: how many threads, in the server trace after line FROM_LINE,
# have found a ticket ahead of their own more than once. A file-mode process draws a
# numbered ticket (a named event) and, while an earlier number's event still exists, opens
# it again every tenth of a second; only then does it try the turn's mutex.
waitingThreads() {
  tail -n +"$(($1 + 1))" "$work/server.trace" | awk '
    /: open_event\(.*QV7RenderEngine-MasterTicket-/ { asked[$1] = 1; next }
    ($1 in asked) && /: open_event\(\) = / {
      if ($0 ~ /: open_event\(\) = 0 /) found[$1]++
      delete asked[$1]; next }
    END { n = 0; for (t in found) if (found[t] >= 2) n++; print n }'
}

wineserver -k >/dev/null 2>&1 || true
wineserver -w >/dev/null 2>&1 || true
setsid wineserver -p -d1 >/dev/null 2>"$work/server.trace" </dev/null || true
t0=$(date +%s.%N)
verbCommand 1club "$music/larga.wav"
wine "${args[@]}" >"$work/long.out" 2>"$work/long.err" &
holder=$!
background+=("$holder")
until_ok 60 grep -q '^[A-Z_,]*OPEN[A-Z_,]*|larga.wav$' "$work/events" || fail "the long master never opened its file"
# Held still where it stands, with the turn, so that it is still mastering however long the
# four take to start on a busy machine; killed below all the same.
kill -STOP "$holder" 2>/dev/null || true
mark=$(wc -l <"$work/server.trace")
pids=()
for i in 0 1 2 3; do
  verbCommand "${keys[$i]}" "$music/${names[$i]}.wav"
  wine "${args[@]}" >"$work/verb$i.out" 2>"$work/verb$i.err" &
  pids+=($!)
  background+=($!)
done
allWaiting() { [ "$(waitingThreads "$mark")" -ge 4 ]; }
until_ok 120 allWaiting ||
  fail "only $(waitingThreads "$mark") of the four verb commands were seen waiting for their turn"
kill -0 "$holder" 2>/dev/null || fail "the long master ended before it could be killed"
# Everything seen in the folder so far happened during the long master's turn.
killed=$(wc -l <"$work/events")
kill -9 "$holder" 2>/dev/null || true
wait "$holder" 2>/dev/null || true
for i in 0 1 2 3; do
  status=0
  wait "${pids[$i]}" || status=$?
  [ "$status" -eq 0 ] || fail "verb ${keys[$i]}: exit status $status: $(head -c 300 "$work/verb$i.err")"
  out="$music/${names[$i]}-qv7-${presets[$i]}.wav"
  is24bitStereo "$out" || fail "verb ${keys[$i]}: no 24-bit stereo $out"
done
echo "check-installer: a killed master and four verbs at once: $(since "$t0") s"
[ ! -e "$music/larga-qv7-club.wav" ] || fail "the killed master left an output"
turns=()
for i in 0 1 2 3; do
  begin=$(awk -F'|' -v f="${names[$i]}.wav" '$2 == f && $1 ~ /OPEN/ { print NR; exit }' "$work/events")
  end=$(awk -F'|' -v f="${names[$i]}-qv7-${presets[$i]}.wav" \
    '$2 == f && ($1 ~ /MOVED_TO/ || $1 ~ /CLOSE_WRITE/) { print NR; exit }' "$work/events")
  if [ -z "$begin" ] || [ -z "$end" ]; then
    fail "verb ${keys[$i]}: its file was not seen opened and written"
  else
    turns+=("$begin $end ${names[$i]}")
  fi
done
previous_end=$killed
previous="the killed long master"
while read -r begin end name; do
  [ "$begin" -gt "$previous_end" ] || fail "'$name' began before $previous was done"
  previous_end=$end
  previous="'$name'"
done < <(printf '%s\n' "${turns[@]}" | sort -n)
wineserver -k >/dev/null 2>&1 || true
wineserver -w >/dev/null 2>&1 || true
setsid wineserver -p >/dev/null 2>&1 </dev/null || true

# ---- 4. The sign-in command serves the companion application ---------------------------
serving && fail "port 8766 is already served: run this in a private network namespace"
lines=$(regValues "$run_key" /v "QV7 Render Engine")
splitCommand "$(value "$lines" "QV7 Render Engine")"
t0=$(date +%s.%N)
wine "${args[@]}" >"$work/signin.out" 2>&1 &
engine=$!
background+=("$engine")
if until_ok 120 serving; then
  echo "check-installer: sign-in command serving after $(since "$t0") s"
  health | grep -qF '"msg":"QV7 RENDER ENGINE 2.1.0 en marcha' || fail "sign-in: /health without the banner"
else
  fail "sign-in command: nothing serves /health"
fi

# ---- 5. Upgrade while the engine runs: stopped, replaced, started again -------------------
# The earlier choices stay: the start at sign-in, left out here, must stay out.
wine reg delete "$run_key" /v "QV7 Render Engine" /f >/dev/null 2>&1 || fail "cannot remove the sign-in value"
t0=$(date +%s.%N)
status=0
wine "$setup" /S >"$work/upgrade.out" 2>&1 || status=$?
echo "check-installer: upgrade over a running engine: exit $status in $(since "$t0") s"
[ "$status" -eq 0 ] || fail "upgrade: exit status $status"
kill -0 "$engine" 2>/dev/null && fail "upgrade: the running engine was not stopped"
until_ok 120 serving || fail "upgrade: the engine did not start again"
checkInstall "upgrade" without-sign-in

# ---- 6. Given up while a master runs: everything as it was, the engine running again -------
# A master in file mode keeps the program file open and is held still; the service runs
# beside it. The upgrade and the registered uninstall stop the service, wait for the file,
# give up, and must start the service again and change nothing.
exe_file=$folder/QV7RenderEngine.exe
touch -d '2001-02-03 04:05:06' "$exe_file"
stamp() { stat -c %Y "$exe_file" 2>/dev/null; }
old_stamp=$(stamp)
mark=$(wc -l <"$work/events")
rm -f "$music/larga-qv7-club.wav"
verbCommand 1club "$music/larga.wav"
wine "${args[@]}" >"$work/held.out" 2>&1 &
held=$!
background+=("$held")
openedSince() { tail -n +"$((mark + 1))" "$work/events" | grep -q '^[A-Z_,]*OPEN[A-Z_,]*|larga.wav$'; }
until_ok 60 openedSince || fail "the held master never opened its file"
kill -STOP "$held" 2>/dev/null || fail "cannot hold the master still"
status=0
wine "$setup" /S >"$work/held-upgrade.out" 2>&1 || status=$?
echo "check-installer: upgrade while a master runs: exit $status"
[ "$status" -ne 0 ] || fail "upgrade while a master runs: exit status 0"
until_ok 60 serving || fail "upgrade given up: the engine was not started again"
[ "$(stamp)" = "$old_stamp" ] || fail "upgrade given up: the program was replaced"
checkInstall "upgrade given up" without-sign-in
status=0
runCommandLine "$(value "$(regValues "$uninstall_key")" QuietUninstallString)" >"$work/held-uninstall.out" 2>&1 ||
  status=$?
echo "check-installer: uninstall while a master runs: exit $status"
[ "$status" -ne 0 ] || fail "uninstall while a master runs: exit status 0"
until_ok 60 serving || fail "uninstall given up: the engine was not started again"
[ "$(stamp)" = "$old_stamp" ] || fail "uninstall given up: the program changed"
checkInstall "uninstall given up" without-sign-in
kill -9 "$held" 2>/dev/null || true
kill -CONT "$held" 2>/dev/null || true
wait "$held" 2>/dev/null || true
rm -f "$music/larga-qv7-club.wav"

# ---- 7. A newer version stays unless forced; another folder is refused -----------------------
wine reg add "$uninstall_key" /v DisplayVersion /d 9.0.0 /f >/dev/null 2>&1 || fail "cannot fake a newer version"
status=0
wine "$setup" /S >"$work/downgrade.out" 2>&1 || status=$?
echo "check-installer: silent downgrade: exit $status"
[ "$status" -ne 0 ] || fail "silent downgrade from 9.0.0: exit status 0"
[ "$(value "$(regValues "$uninstall_key")" DisplayVersion)" = 9.0.0 ] || fail "silent downgrade: the version entry changed"
[ "$(stamp)" = "$old_stamp" ] || fail "silent downgrade: the program was replaced"
serving || fail "silent downgrade: the engine no longer serves"
status=0
wine "$setup" /S /FORCE >"$work/forced.out" 2>&1 || status=$?
echo "check-installer: forced downgrade: exit $status"
[ "$status" -eq 0 ] || fail "downgrade with /FORCE: exit status $status"
until_ok 60 serving || fail "downgrade with /FORCE: the engine did not start again"
checkInstall "downgrade with /FORCE" without-sign-in

other_win="C:\\users\\$winuser\\Otra carpeta\\QV7 Render Engine"
other="$WINEPREFIX/drive_c/users/$winuser/Otra carpeta"
status=0
runCommandLine "\"$(winpath "$setup")\" /S /D=$other_win" >"$work/other.out" 2>&1 || status=$?
echo "check-installer: upgrade into another folder: exit $status"
[ "$status" -ne 0 ] || fail "upgrade into another folder: exit status 0"
[ ! -e "$other" ] || fail "upgrade into another folder: $other was made"
checkInstall "upgrade into another folder" without-sign-in
serving || fail "upgrade into another folder: the engine no longer serves"

# ---- 8. The registered uninstall command, then an install at once -----------------------------
# Run as Settings runs it, the command returns when the work is done: the moment it has
# returned, no program, shortcut or key may be left (the uninstaller's own file and the
# folders go once it has ended). An install started at that moment, into the same folder,
# must end complete; so must its own uninstall, the folder above that the install created
# included.
uninstallNow() { # WHAT: the registered quiet uninstall command, checked the moment it returns
  local status=0 t0 key lnk
  t0=$(date +%s.%N)
  runCommandLine "$(value "$(regValues "$uninstall_key")" QuietUninstallString)" >"$work/uninstall.out" 2>&1 ||
    status=$?
  echo "check-installer: $1: exit $status in $(since "$t0") s"
  [ "$status" -eq 0 ] || fail "$1: exit status $status"
  [ ! -e "$folder/QV7RenderEngine.exe" ] || fail "$1: the program is still there when the command returns"
  for key in "$uninstall_key" "$verbs_key"; do
    wine reg query "$key" >/dev/null 2>&1 && fail "$1: the key $key is still there when the command returns"
  done
  wine reg query "$run_key" /v "QV7 Render Engine" >/dev/null 2>&1 &&
    fail "$1: the sign-in value is still there when the command returns"
  for lnk in "$start_menu/QV7 Render Engine.lnk" "$desktop/QV7 Render Engine.lnk"; do
    [ ! -e "$lnk" ] || fail "$1: $lnk is still there when the command returns"
  done
}
uninstallNow "registered uninstall while the engine runs"
serving && fail "uninstall: the engine still serves"
status=0
wine "$setup" /S >"$work/again.out" 2>&1 || status=$?
echo "check-installer: install right after the uninstall: exit $status"
[ "$status" -eq 0 ] || fail "install right after the uninstall: exit status $status"
checkInstall "install right after the uninstall"
uninstallNow "registered uninstall"
nothingInstalled "after the registered uninstall"
wine reg query 'HKCU\Software\Classes\SystemFileAssociations\.wav' >/dev/null 2>&1 &&
  fail "uninstall left the key HKCU\Software\Classes\SystemFileAssociations\.wav"
[ "$programs_existed" = 1 ] || until_ok 30 test ! -e "$programs_parent" ||
  fail "uninstall left $programs_parent, which the install created"

# At once, into a folder two levels below a new one; its uninstall takes those along.
nested_win='C:\Mis programas\Audio\QV7 Render Engine'
nested="$WINEPREFIX/drive_c/Mis programas"
status=0
runCommandLine "\"$(winpath "$setup")\" /S /D=$nested_win" >"$work/nested.out" 2>&1 || status=$?
echo "check-installer: install into a new nested folder: exit $status"
[ "$status" -eq 0 ] || fail "install into a new nested folder: exit status $status"
cmp -s "$nested/Audio/QV7 Render Engine/QV7RenderEngine.exe" "$packed_exe" ||
  fail "install into a new nested folder: no program in $nested_win"
[ -f "$nested/Audio/QV7 Render Engine/Desinstalar.exe" ] ||
  fail "install into a new nested folder: no uninstaller in $nested_win"
lines=$(regValues "$uninstall_key")
expectValue "$lines" InstallLocation "$nested_win" "install into a new nested folder:"
expectValue "$lines" QuietUninstallString "\"$nested_win\\Desinstalar.exe\" /S _?=$nested_win" \
  "install into a new nested folder:"
expectValue "$(regValues "$run_key" /v "QV7 Render Engine")" "QV7 Render Engine" \
  "\"$nested_win\\QV7RenderEngine.exe\" --background" "install into a new nested folder: sign-in"
status=0
runCommandLine "$(value "$lines" QuietUninstallString)" >"$work/uninstall2.out" 2>&1 || status=$?
[ "$status" -eq 0 ] || fail "uninstall from $nested_win: exit status $status"
[ ! -e "$nested/Audio/QV7 Render Engine/QV7RenderEngine.exe" ] || fail "uninstall from $nested_win left the program"
until_ok 30 test ! -e "$nested" || fail "uninstall from $nested_win left $(find "$nested" | tr '\n' ' ')"
nothingInstalled "after the second uninstall"

total=$(since "$started")
if [ "$failures" -gt 0 ]; then
  echo "check-installer: $failures problem(s) in $total s" >&2
  exit 1
fi
echo "check-installer: passed in $total s"
