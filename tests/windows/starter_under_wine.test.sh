#!/usr/bin/env bash
# vesk-quorvane.exe, what the shortcuts start, under Wine: it starts the
# launcher beside it with its own arguments, and when a kill cut a swap
# between its two renames (no vesk-launcher.exe, the previous build at
# vesk-launcher.exe.old) it puts that build back first.
set -uo pipefail
source "$VESK_SOURCE_DIR/tests/e2e/lib/session.sh"
wine_run=${VESK_WINE:?set by ctest}
launcher_exe=${VESK_LAUNCHER_EXE:?set by ctest}
starter_exe=${VESK_STARTER_EXE:?set by ctest}

work=$(mktemp -d)
passed=0 failed=0
version=$(<"$VESK_SOURCE_DIR/packaging/VERSION")
check() {  # check NAME CONDITION...
  local name=$1; shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL: $name"; fi
}
# The launchers the starter started are Windows processes of the test's Wine server.
trap 'WINEPREFIX=$VESK_WINEPREFIX wineserver -k 2>/dev/null; cleanup' EXIT
stop() { WINEPREFIX=$VESK_WINEPREFIX wineserver -k 2>/dev/null; }
logged() { grep -q "$2" "$work/$1/log"; }

# run NAME: the starter in NAME's folder (a non-ASCII one), asked to serve.
run() {
  local dir="$work/$1/Лаунчер"
  cp "$starter_exe" "$dir/vesk-quorvane.exe"
  printf '{"patch": false}\n' >"$dir/launcher.json"
  "$wine_run" "$dir/vesk-quorvane.exe" -serve 127.0.0.1:0 2>>"$work/$1/log" &
  pids+=($!)
}

# The launcher in place: started with the starter's arguments.
mkdir -p "$work/plain/Лаунчер"
cp "$launcher_exe" "$work/plain/Лаунчер/vesk-launcher.exe"
run plain
check "plain: the launcher serves" retry 1200 logged plain 'UI: http://127.0.0.1:'
stop

# A kill between the renames of a swap: the previous build goes back and starts.
mkdir -p "$work/cut/Лаунчер"
cp "$launcher_exe" "$work/cut/Лаунчер/vesk-launcher.exe.old"
echo '{"from":"'"$version"'","to":"99.0.0"}' >"$work/cut/Лаунчер/vesk-launcher.exe.swap"
run cut
check "cut: the previous build put back" retry 1200 logged cut "is missing after an interrupted update; putting"
check "cut: it serves" retry 1200 logged cut 'UI: http://127.0.0.1:'
check "cut: it is the previous build" cmp -s "$work/cut/Лаунчер/vesk-launcher.exe" "$launcher_exe"
check "cut: the trial record is gone" retry 300 test ! -e "$work/cut/Лаунчер/vesk-launcher.exe.swap"
stop

echo "$passed passed, $failed failed"
test "$failed" -eq 0
