#!/usr/bin/env bash
# Checks the cross-built Windows program with Debian's tools, without running it:
# a 64-bit x86 windowed program that needs no DLL beyond Windows' own (and does not link
# user32: the message box is looked up at run time), with the seven icon images, the
# application manifest and the version block. Usage: scripts/check-windows-exe.sh BUILD_DIR
set -euo pipefail
build=${1:-build-windows}
exe=$build/QV7RenderEngine.exe
objdump=x86_64-w64-mingw32-objdump
failures=0
fail() { echo "check-windows-exe: $*" >&2; failures=$((failures + 1)); }
cache() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }

[ -f "$exe" ] || { echo "check-windows-exe: $exe is missing" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# ---- Machine, format and subsystem ---------------------------------------------------
$objdump -f "$exe" >"$work/f"
$objdump -p "$exe" >"$work/p"
grep -q 'file format pei-x86-64' "$work/f" || fail "not a PE32+ x86-64 image"
grep -q 'architecture: i386:x86-64' "$work/f" || fail "machine is not x86-64"
grep -Eq '^Magic[[:space:]]+020b' "$work/p" || fail "optional header is not PE32+"
grep -Eq '^Subsystem[[:space:]]+00000002' "$work/p" || fail "subsystem is not Windows GUI"

# ---- Imported DLLs: Windows' own only ------------------------------------------------
# The C runtime (msvcrt or the Universal CRT), the kernel, sockets and their extensions.
allowed='^(kernel32|msvcrt|ucrtbase|api-ms-win-crt-[a-z0-9-]+|ws2_32|mswsock|advapi32|bcrypt|ntdll)\.dll$'
dlls=$(sed -n 's/^[[:space:]]*DLL Name: //p' "$work/p")
[ -n "$dlls" ] || fail "no imported DLLs found"
for dll in $dlls; do
  lower=$(tr 'A-Z' 'a-z' <<<"$dll")
  [[ $lower =~ $allowed ]] || fail "imports $dll (only Windows' own DLLs may be imported)"
done
grep -qix 'kernel32.dll' <<<"$dlls" || fail "does not import KERNEL32.dll"

# ---- Icon: seven 32-bit images, 16 to 256 px -----------------------------------------
wrestool -x --type=14 -o "$work/icon.ico" "$exe" 2>/dev/null || true
if [ ! -s "$work/icon.ico" ]; then
  fail "no icon"
else
  sizes=$(icotool -l "$work/icon.ico" | sed -n 's/.*--width=\([0-9]*\) --height=\1 --bit-depth=32 .*/\1/p' |
          sort -n | tr '\n' ' ')
  [ "$sizes" = "16 24 32 48 64 128 256 " ] || fail "icon images are '$sizes', want 16 24 32 48 64 128 256 at 32 bits"
fi

# ---- Application manifest ---------------------------------------------------------------
# Resource 1 of type 24, read by the system at start: as the user who starts it, common
# controls 6, Windows 10/11, per-monitor DPI awareness v2 (with the older per-monitor form
# for systems before it), paths past 260 characters.
wrestool -x --type=24 --name=1 --raw "$exe" >"$work/manifest" 2>/dev/null || true
if [ ! -s "$work/manifest" ]; then
  fail "no application manifest (resource 1 of type 24)"
else
  # One line, blanks between attributes evened out, comments left out.
  tr '\n\r\t' '   ' <"$work/manifest" | sed -e 's/<!--[^>]*-->//g' -e 's/  */ /g' >"$work/manifest.flat"
  manifest_has() {
    grep -qF -- "$1" "$work/manifest.flat" || fail "manifest: no $2"
  }
  manifest_has '<requestedExecutionLevel level="asInvoker" uiAccess="false"/>' "asInvoker execution level"
  manifest_has 'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"' "common controls 6"
  manifest_has 'publicKeyToken="6595b64144ccf1df"' "common controls' key"
  manifest_has '<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>' "supportedOS for Windows 10 and 11"
  manifest_has '<dpiAwareness xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">PerMonitorV2, PerMonitor</dpiAwareness>' \
    "per-monitor DPI awareness v2"
  manifest_has '<dpiAware xmlns="http://schemas.microsoft.com/SMI/2005/WindowsSettings">true/pm</dpiAware>' \
    "per-monitor DPI awareness for systems before v2"
  manifest_has '<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>' \
    "long path awareness"
  # Well formed: every element that opens also closes.
  opened=$(grep -o '<[A-Za-z][^>]*[^/]>' "$work/manifest.flat" | grep -vc '^<?' || true)
  closed=$(grep -o '</[A-Za-z][^>]*>' "$work/manifest.flat" | wc -l)
  [ "$opened" -eq "$closed" ] || fail "manifest: $opened elements opened, $closed closed"
fi

# ---- Version block ---------------------------------------------------------------------
wrestool -x --type=16 --raw "$exe" >"$work/version" 2>/dev/null || true
[ -s "$work/version" ] || fail "no version block"
# The fixed part: signature FEEF04BD, structure version, then file and product version.
fixed=$(od -An -tx4 -v "$work/version" | tr -s ' \n' '\n' | grep -A5 -x 'feef04bd' | tr '\n' ' ' || true)
[ "$fixed" = "feef04bd 00010000 00020000 00000000 00020000 00000000 " ] ||
  fail "fixed file and product version are not 2.0.0.0 ($fixed)"
# The strings: keys and values are UTF-16; each value follows its key.
iconv -c -f UTF-16LE -t UTF-8 <"$work/version" | tr '\0' '\n' | grep -v '^$' >"$work/strings" || true
value() { awk -v key="$1" 'index($0, key) && substr($0, length($0) - length(key) + 1) == key { getline; print; exit }' "$work/strings"; }
expect() {
  local got
  got=$(value "$1")
  [ "$got" = "$2" ] || fail "version string $1 is '$got', want '$2'"
}
expect ProductName "QV7 Render Engine"
expect FileVersion "2.0.0"
expect ProductVersion "2.0.0"
expect CompanyName "$(cache QV7_COMPANY)"
expect LegalCopyright "$(cache QV7_COPYRIGHT)"
expect OriginalFilename "QV7RenderEngine.exe"

if [ "$failures" -gt 0 ]; then
  echo "check-windows-exe: $exe: $failures problem(s)" >&2
  exit 1
fi
echo "check-windows-exe: $exe: x86-64, Windows GUI, imports $(echo $dlls | tr ' ' ','), 7 icon images, manifest, version 2.0.0"
