# Sourced by scripts/windows-tests.sh, which runs the Windows unit tests under Wine and then
# the scenario checks (tests/scenarios, whose Wine fixture does the same in Python):
#
#   . scripts/wine-env.sh
#   wine_start BUILD_DIR      # prefix BUILD_DIR/wine-prefix, one persistent wineserver
#   wine "$BUILD_DIR/QV7RenderEngine.exe" ...
#
# Wine runs headless (no display: a message box falls back to standard error), in UTF-8,
# with its own prefix and home (BUILD_DIR/wine-home) inside the build folder, and makes no
# menu entries or file associations in the Linux desktop. tests/scenarios/conftest.py sets
# Wine up the same way for the scenario checks. The first wine_start of a run makes a fresh
# prefix and starts a persistent wineserver for it (later programs then start in a fraction
# of a second), and stops that server by its prefix when the shell exits, failed or not.
# A script started from one that already did so (QV7_WINE_READY is set) shares its prefix
# and server and leaves both alone.

wine_start() {
  export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d" LANG=C.UTF-8 LC_ALL=C.UTF-8 \
         DISPLAY= WAYLAND_DISPLAY= QV7_NO_DESKTOP=1
  if [ -n "${QV7_WINE_READY:-}" ]; then
    export WINEPREFIX=$QV7_WINE_READY
    return 0
  fi
  local build
  build=$(cd "$1" && pwd)
  export WINEPREFIX=$build/wine-prefix
  # A server left by an earlier run that was killed goes first, then its prefix.
  wineserver -k >/dev/null 2>&1 || true
  wineserver -w >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX" "$build/wine-home"
  # Wine links the prefix's Desktop and documents into HOME: a home of its own keeps what
  # the programs make there out of the real one.
  mkdir -p "$build/wine-home"
  export HOME=$build/wine-home
  QV7_WINE_OWNER=$$  # not exported: only this shell stops the server
  trap wine_stop EXIT
  wineboot -i >/dev/null 2>&1 || { echo "wine: cannot make the prefix $WINEPREFIX" >&2; return 1; }
  # The prefix's set-up goes on in the background for a while: let it finish first.
  wineserver -w >/dev/null 2>&1 || true
  setsid wineserver -p >/dev/null 2>&1 </dev/null || true
  export QV7_WINE_READY=$WINEPREFIX
}

# Stops the wineserver of this run's prefix and waits until it has gone; only in the shell
# that started it. A script with an EXIT trap of its own calls wine_stop from it.
wine_stop() {
  [ "${QV7_WINE_OWNER:-}" = "$$" ] && [ -n "${WINEPREFIX:-}" ] || return 0
  WINEPREFIX=$WINEPREFIX wineserver -k >/dev/null 2>&1 || true
  WINEPREFIX=$WINEPREFIX wineserver -w >/dev/null 2>&1 || true
}
