#!/usr/bin/env bash
# Photographs every page of the installer and the uninstaller on a virtual display (Xvfb),
# clicking through with the keyboard as a user would with the default choices: welcome,
# components, folder, finish; an upgrade while the program's message box is open (so it
# cannot be stopped), cancelled at the installer's warning; the uninstaller's confirmation
# and end. The
# pictures land in WINDOWS_BUILD_DIR/installer-screens/NN-page.png for a person to look at.
# A fresh Wine prefix of its own, removed afterwards; no network (private namespace).
# Usage: scripts/installer-screens.sh [WINDOWS_BUILD_DIR]
set -euo pipefail
build=$(cd "${1:-build-windows}" && pwd)
setup=$build/QV7RenderEngine-Setup.exe
[ -f "$setup" ] || { echo "installer-screens: $setup is missing" >&2; exit 1; }
shots=$build/installer-screens

if [ -z "${QV7_SCREENS_INSIDE:-}" ]; then
  rm -rf "$shots"
  mkdir -p "$shots"
  exec unshare -n env QV7_SCREENS_INSIDE=1 xvfb-run -a -s "-screen 0 800x600x24" \
    bash "$0" "$build"
fi

export WINEPREFIX=$build/screens-prefix HOME=$build/screens-home WINEDEBUG=-all LANG=es_ES.UTF-8
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
rm -rf "$WINEPREFIX" "$HOME"
mkdir -p "$HOME"
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$WINEPREFIX" "$HOME"
}
trap cleanup EXIT
wineboot -i >/dev/null 2>&1
setsid wineserver -p >/dev/null 2>&1 </dev/null || true

screen() { import -window root rgb:- 2>/dev/null | md5sum | cut -d' ' -f1; }
last=""
# shot NAME: waits (bounded) until the screen differs from the last picture and has stopped
# changing, then saves it.
shot() {
  local name=$1 a b i
  for ((i = 0; i < 300; i++)); do
    a=$(screen)
    sleep 0.2
    b=$(screen)
    [ "$a" = "$b" ] && [ "$a" != "$last" ] && break
  done
  last=$b
  import -window root "$shots/$name.png"
  echo "installer-screens: $shots/$name.png"
}
window() { # waits for a window whose name contains $1 and brings it to the front
  local id i
  for ((i = 0; i < 300; i++)); do
    id=$(xdotool search --name "$1" 2>/dev/null | tail -1) && [ -n "$id" ] && break
    sleep 0.2
  done
  xdotool windowactivate --sync "$id" 2>/dev/null || xdotool windowfocus "$id" 2>/dev/null || true
  echo "$id"
}
key() { xdotool key --clearmodifiers "$@"; }

wine "$setup" &
installer=$!
window "QV7 Render Engine" >/dev/null
shot 01-bienvenida
key Return
shot 02-componentes
key Return
shot 03-carpeta
key Return
shot 04-terminado
# Leave "Abrir QV7 Render Engine" unticked here: no browser on the virtual display.
key space
shot 05-terminado-sin-abrir
key Return
wait "$installer" || true

folder="$WINEPREFIX/drive_c/users/${USER:-$(id -un)}/AppData/Local/Programs/QV7 Render Engine"

# An upgrade while the program cannot be stopped: its failure box stays open (a file that
# is not there), so --stop has nothing to stop and the program file stays in use. The
# installer must say so after its wait, naming the box and bringing it to the front, and
# change nothing when the user cancels.
wine "$folder/QV7RenderEngine.exe" --file 'Z:\nada\nada.wav' &
box=$!
# The box first, so that the pictures below follow the installer's steps.
window "QV7 Render Engine" >/dev/null
shot 06-programa-con-caja-abierta
wine "$setup" &
installer=$!
# The same version again: asked first whether to install it anew (Sí).
shot 07-actualizar-misma-version
window "Instalaci" >/dev/null
key Return
shot 07-actualizar-bienvenida
key Return
shot 08-actualizar-componentes
key Return
# The folder page is skipped on an upgrade; the wait for the program lasts 15 s.
shot 09-progreso-deteniendo
# The box that blocks the upgrade is brought above the installer and named in its question,
# which keeps the keyboard.
shot 10-sigue-en-marcha
key Escape
shot 11-actualizacion-anulada
# The box is kept above the installer: it goes first, then the installer's last page.
kill "$box" 2>/dev/null || true
window "Instalaci" >/dev/null
key Return
wait "$installer" || true
wineserver -k >/dev/null 2>&1 || true
wineserver -w >/dev/null 2>&1 || true
setsid wineserver -p >/dev/null 2>&1 </dev/null || true

wine "$folder/Desinstalar.exe" &
window "QV7 Render Engine" >/dev/null
shot 12-desinstalar
key Return
shot 13-desinstalado
key Return
for ((i = 0; i < 100; i++)); do [ -e "$folder" ] || break; sleep 0.2; done
echo "installer-screens: done"
