#!/usr/bin/env bash
# The wine prefix the Windows tests run in, kept under the build folder.
#   wine_prefix.sh <folder> setup   create the prefix when missing, start a warm server
#   wine_prefix.sh <folder> stop    stop the server
#   wine_prefix.sh <folder> run <program> [args...]   run a Windows program in it
set -euo pipefail
folder=$(realpath -m "$1")
action=$2
shift 2

WINE=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver
export WINEPREFIX=$folder/prefix
export WINEARCH=win64
export WINEDEBUG=-all
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
# Known folders of a new prefix link to $HOME: keep them in the build folder.
export HOME=$folder/home
unset DISPLAY WAYLAND_DISPLAY

case $action in
setup)
  mkdir -p "$HOME"
  if [ ! -f "$folder/ready" ]; then
    rm -rf "$WINEPREFIX"
    timeout 300 "$WINE" wineboot -i </dev/null >/dev/null 2>&1
    # Headless top-level windows need the null graphics driver.
    timeout 60 "$WINE" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null >/dev/null 2>&1
    # A crashing test ends at once instead of waiting for a debugger.
    timeout 60 "$WINE" reg delete 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /f </dev/null >/dev/null 2>&1 || true
    # The service manager stays locked for a while after the first boot, and
    # the driver setting only takes effect on a new server.
    "$WINESERVER" -k </dev/null >/dev/null 2>&1 || true
    timeout 60 "$WINESERVER" -w </dev/null >/dev/null 2>&1 || true
    touch "$folder/ready"
  fi
  # A warm server; its system processes must not hold the caller's pipes.
  # (fails harmlessly when a server already runs for this prefix)
  "$WINESERVER" -p </dev/null >/dev/null 2>&1 || true
  timeout 120 "$WINE" cmd /c exit 0 </dev/null >/dev/null 2>&1
  ;;
stop)
  "$WINESERVER" -k </dev/null >/dev/null 2>&1 || true
  ;;
run)
  exec timeout 120 "$WINE" "$@"
  ;;
*)
  echo "unknown action $action" >&2
  exit 2
  ;;
esac
