#!/usr/bin/env bash
# Installs what the engine needs to build, test and benchmark, from Debian's packages.
# Idempotent: when every package is present it does nothing (and needs no network).
# Usage: scripts/install-deps.sh [build|test|browser|bench|fuzz|windows|wine|screens|unicode|
#                                 package|package-check|scenarios]...   (default: build)
set -euo pipefail

build_pkgs=(g++ cmake make pkg-config libboost-dev libutf8proc-dev libgtest-dev libgmock-dev
            libbenchmark-dev)
# zenity: the real progress window's Cancel and a refused display, in the file-mode tests.
test_pkgs=(libebur128-dev libmpfr-dev util-linux zenity)
bench_pkgs=(ffmpeg)
# The status page's browser tests: headless Chromium, driven from Node.js (tests/browser).
browser_pkgs=(chromium fonts-dejavu-core)
fuzz_pkgs=(clang-14 libclang-rt-14-dev)
# GoogleTest's and GoogleMock's sources (googletest) are built with the cross compiler.
# osslsigncode signs the installer's programs (and checks the signatures); openssl makes
# the checks' throwaway certificate.
windows_pkgs=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 libboost-dev
              icoutils imagemagick googletest nsis osslsigncode openssl)
# Wine runs the Windows tests; ip brings up loopback in their network namespace;
# inotify-tools: the installer check watches which file-mode process opens its file when.
wine_pkgs=(wine wine64 iproute2 inotify-tools)
# A virtual display: the installer's pages photographed (scripts/installer-screens.sh), and
# the Windows progress window and notification-area icon looked at and clicked
# (tests/scenarios).
screens_pkgs=(xvfb xauth xdotool imagemagick)
# The scenario checks of the Windows program, the installer and the package (tests/scenarios).
scenarios_pkgs=(python3 python3-pytest)
# UnicodeData.txt, for scripts/make-upper-case-table.sh only.
unicode_pkgs=(unicode-data)
# The Debian package: dependencies from the binary, icons, and the checks of the result.
# devscripts: hardening-check, which reads the program's protections from the binary.
package_pkgs=(dpkg-dev imagemagick lintian desktop-file-utils man-db file devscripts)
# `make package-check` only: the service tried in a network namespace of its own.
package_check_pkgs=(iproute2)

want=("${build_pkgs[@]}")
for what in "$@"; do
  case "$what" in
    build) ;;
    test) want+=("${test_pkgs[@]}") ;;
    browser)
      want+=("${browser_pkgs[@]}")
      # Node.js may come from elsewhere than Debian (with its own npm): ask for the commands.
      command -v node >/dev/null 2>&1 || want+=(nodejs)
      command -v npm >/dev/null 2>&1 || want+=(npm)
      ;;
    bench) want+=("${bench_pkgs[@]}") ;;
    fuzz) want+=("${fuzz_pkgs[@]}") ;;
    windows) want+=("${windows_pkgs[@]}") ;;
    wine) want+=("${wine_pkgs[@]}") ;;
    package) want+=("${package_pkgs[@]}") ;;
    package-check) want+=("${package_pkgs[@]}" "${package_check_pkgs[@]}") ;;
    unicode) want+=("${unicode_pkgs[@]}") ;;
    screens) want+=("${screens_pkgs[@]}") ;;
    scenarios) want+=("${scenarios_pkgs[@]}") ;;
    *) echo "install-deps: unknown group '$what'" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${want[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
