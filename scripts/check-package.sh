#!/usr/bin/env bash
# Checks the Debian package without installing it: lintian finds no error, the file list
# holds the program, desktop entry, icons, manual page and user unit, the desktop entry
# and the unit pass their validators, and the manual page renders without a warning.
# Usage: scripts/check-package.sh PACKAGE.deb
set -euo pipefail
deb=$1
name=qv7-render-engine
fail() { echo "check-package: $*" >&2; exit 1; }
# Validators that only warn still print: any output from them is a failure.
quiet() { local out; out=$("$@" 2>&1) || fail "$1 failed: $out"; [ -z "$out" ] || fail "$1: $out"; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root
dpkg-deb -x "$deb" "$root"

echo "== file list"
list=$(dpkg-deb -c "$deb" | awk '{ print $NF }' | sed 's#^\./#/#')
want=("/usr/bin/$name" "/usr/share/applications/$name.desktop" "/usr/share/man/man1/$name.1.gz"
      "/usr/share/man/es/man1/$name.1.gz" "/usr/lib/systemd/user/$name.service" "/usr/share/doc/$name/copyright"
      "/usr/share/doc/$name/changelog.gz" "/usr/share/kio/servicemenus/$name.desktop")
sizes=(16 22 24 32 48 64 128 256 512)
for s in "${sizes[@]}"; do want+=("/usr/share/icons/hicolor/${s}x$s/apps/$name.png"); done
for f in "${want[@]}"; do grep -qxF "$f" <<<"$list" || fail "not in the package: $f"; done
for s in "${sizes[@]}"; do
  png=$root/usr/share/icons/hicolor/${s}x$s/apps/$name.png
  file -b "$png" | grep -q "^PNG image data, $s x $s, 8-bit/color RGBA" || fail "icon $s: $(file -b "$png")"
done
[ -x "$root/usr/bin/$name" ] || fail "the program is not executable"
# Dependencies come from the binary (dpkg-shlibdeps), the maintainer from the build settings.
dpkg-deb -f "$deb" Depends | grep -q 'libstdc++6 (>=' || fail "Depends lacks the computed libraries"
dpkg-deb -f "$deb" Maintainer | grep -Eq '^[^<>]+ <[^ <>]+@[^ <>]+>$' || fail "Maintainer is not 'Name <address>'"
echo "${#want[@]} paths present; Depends: $(dpkg-deb -f "$deb" Depends)"

echo "== desktop entry"
entry=$root/usr/share/applications/$name.desktop
quiet desktop-file-validate "$entry"
grep -qx "Exec=$name %F" "$entry" || fail "Exec does not pass the dropped files to the program"
# A double-click on a WAV must never master it: the entry claims no file type.
! grep -q '^MimeType' "$entry" || fail "the desktop entry claims a file type"
grep -qx "GenericName=Audio Mastering" "$entry" || fail "GenericName has no English default"
grep -q '^Comment\[es\]=' "$entry" || fail "the Comment has no Spanish translation"
grep -qx "Icon=$name" "$entry" || fail "Icon is not the packaged icon's name"
# The four presets in a file manager's context menu, each running file mode on one file.
menu=$root/usr/share/kio/servicemenus/$name.desktop
[ -f "$menu" ] || fail "no context menu for the file manager"
for preset in club stream dynamic loud; do
  grep -qx "Exec=$name --file %f $preset" "$menu" || fail "the context menu lacks $preset"
done

echo "== manual pages"
# The page in English and its Spanish translation: each renders without a warning, has the
# main sections, and quotes the program's own messages as the program has them.
render() {
  LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$1" 2>"$work/man.err" ||
    fail "man -l $1 failed: $(cat "$work/man.err")"
  [ ! -s "$work/man.err" ] || fail "man -l $1 warns: $(cat "$work/man.err")"
}
english=$(render "$root/usr/share/man/man1/$name.1.gz")
spanish=$(render "$root/usr/share/man/es/man1/$name.1.gz")
for section in NAME SYNOPSIS DESCRIPTION OPTIONS PRESETS OUTPUT 'THE SERVICE' 'EXIT STATUS'; do
  grep -qx "$section" <<<"$english" || fail "the manual page lacks $section"
done
for section in NOMBRE SINOPSIS DESCRIPCIÓN OPCIONES PRESETS RESULTADO 'EL SERVICIO' 'ESTADO DE SALIDA'; do
  grep -qx "$section" <<<"$spanish" || fail "the Spanish manual page lacks $section"
done
headings() { LC_ALL=C.UTF-8 grep -cE '^[[:upper:]][[:upper:][:space:]]+$' <<<"$1"; }
[ "$(headings "$spanish")" -eq "$(headings "$english")" ] ||
  fail "the Spanish page has $(headings "$spanish") sections, the English one $(headings "$english")"
for page in english spanish; do
  # A quoted message may be broken across lines: compare the text with its spacing evened.
  flat=$(tr -s '[:space:]' ' ' <<<"${!page}")
  for quoted in 'QV7 Render Engine' 'Master CLUB terminado' 'No se pudo masterizar:' 'DINÁMICO'; do
    grep -qF "$quoted" <<<"$flat" || fail "the $page page does not quote \"$quoted\""
  done
done
# The failure box as the packaged program shows it without a display (a file that is not
# there: file mode, no port): its title and first line are what the pages quote.
rc=0
env -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/$name" --file "$work/ausente.wav" 2>"$work/box" || rc=$?
[ "$rc" -eq 1 ] || fail "file mode on a missing file ended with status $rc"
[ "$(sed -n 1p "$work/box")" = 'QV7 Render Engine' ] || fail "the box's title is not the quoted one"
[ "$(sed -n 3p "$work/box")" = 'No se pudo masterizar:' ] || fail "the failure box is not the quoted one"
echo "both pages render; $(headings "$english") sections each"

echo "== user unit"
if command -v systemd-analyze >/dev/null 2>&1; then
  # verify wants the commands and the Documentation page to exist: point them into the
  # unpacked package instead of the (not installed) system.
  unit=$work/unit/$name.service
  mkdir -p "$work/unit"
  sed "s#^\(Exec[A-Za-z]*=\)/#\1$root/#" "$root/usr/lib/systemd/user/$name.service" >"$unit"
  MANPATH=$root/usr/share/man quiet systemd-analyze verify "$unit"
  grep -qx "ExecStart=/usr/bin/$name --background" "$root/usr/lib/systemd/user/$name.service" ||
    fail "ExecStart does not run the installed program with --background"
  # Stopping the unit must reach its own process only: "--stop" would shut down whichever
  # engine serves the port, one started from the menu included.
  ! grep -q '^ExecStop' "$root/usr/lib/systemd/user/$name.service" ||
    fail "the unit has an ExecStop, which can reach another engine"
  grep -qx "Type=exec" "$root/usr/lib/systemd/user/$name.service" ||
    fail "the unit is not Type=exec: a missing program would pass for started"
  grep -qx "Restart=on-abnormal" "$root/usr/lib/systemd/user/$name.service" ||
    fail "the unit does not restart an engine that crashed"
  # The sandbox, rated by systemd itself: at most 3.0 ("OK"; 10 is no sandbox at all).
  security=$(systemd-analyze security --offline=true "$unit" 2>&1) ||
    fail "systemd-analyze security failed: $security"
  exposure=$(sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p' <<<"$security")
  [ -n "$exposure" ] || fail "no exposure level in: $security"
  awk -v e="$exposure" 'BEGIN { exit !(e <= 3.0) }' ||
    fail "the user unit's exposure level is $exposure, over 3.0"
  echo "user unit verified; exposure level $exposure"
else
  echo "systemd-analyze not found: the user unit is not verified here"
fi

echo "== hardening"
# Every protection Debian's build flags give: stack protector, fortified calls, full RELRO
# with immediate binding, stack clash protection, position independence. Control-flow
# protection is in the program's own code (its landing pads are counted below), but the
# binary cannot carry the IBT/SHSTK note on Debian 12: the C library's start files
# (Scrt1.o, crti.o, crtn.o) lack it, and the linker keeps the note only when every part
# has it. hardening-check reads only the note.
out=$(hardening-check --nocfprotection "$root/usr/bin/$name" 2>&1) || fail "hardening-check: $out"
echo "$out"
pads=$(objdump -d --no-show-raw-insn "$root/usr/bin/$name" | grep -c 'endbr64') || true
[ "${pads:-0}" -gt 100 ] || fail "the program's code has no control-flow landing pads"
echo " Control-flow landing pads (endbr64): $pads"

echo "== lintian"
# Every tag is shown, information included; only errors fail the check (the tags kept are
# explained in README.md).
rc=0
out=$(lintian --fail-on error --display-info --tag-display-limit 0 "$deb" 2>&1) || rc=$?
grep -v '^running with root privileges' <<<"$out" || true
[ "$rc" -eq 0 ] || fail "lintian reports an error (status $rc)"
! grep -q 'hardening' <<<"$out" || fail "lintian finds the program not hardened"
echo "package checks passed: $deb"
