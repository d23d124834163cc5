#!/usr/bin/env bash
# Runs a Windows program of the cross build under Wine, in the build's own
# prefix (BUILD/wineprefix, beside BUILD/bin), set up once and shared by every
# test of the run. Usage: wine-run.sh PROGRAM.exe [ARGS...]
set -euo pipefail
program=$(realpath "$1")
shift
build=$(dirname "$(dirname "$program")")
export WINEPREFIX=${VESK_WINEPREFIX:-$build/wineprefix}
export WINEDEBUG=-all
# No Mono or Gecko prompts: the launcher needs neither.
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
if [[ ! -f $WINEPREFIX/.vesk-ready ]]; then
  (
    flock 9
    if [[ ! -f $WINEPREFIX/.vesk-ready ]]; then
      wineboot -i >/dev/null 2>&1
      wineserver -w
      touch "$WINEPREFIX/.vesk-ready"
    fi
  ) 9>"$WINEPREFIX.lock"
fi
exec wine "$program" "$@"
