#!/usr/bin/env bash
# One launcher per game folder under Windows: a second one in serve mode ends
# with an error and status 1, one in window mode with a line and status 0;
# the folder is free again once the first is gone, however it ended.
set -uo pipefail
source "$VESK_SOURCE_DIR/tests/e2e/lib/session.sh"
wine_run=${VESK_WINE:?set by ctest}

work=$(mktemp -d)
home="$work/Игры"
mkdir -p "$home"
cp "$VESK_LAUNCHER_EXE" "$home/vesk-launcher.exe"

serve() {  # serve LOG: a serve-mode launcher in the background; sets launcher
  "$wine_run" "$home/vesk-launcher.exe" -serve 127.0.0.1:0 2>"$1" &
  launcher=$!
  pids+=($launcher)
  retry 600 grep -q "UI: " "$1" || fail "no UI line within 60 s: $(cat "$1")"
}
serve "$work/first.log"

"$wine_run" "$home/vesk-launcher.exe" -serve 127.0.0.1:0 2>"$work/second.log"
rc=$?
[[ $rc -eq 1 ]] || fail "second serve-mode launcher: status $rc, want 1: $(cat "$work/second.log")"
grep -q 'another launcher is using the game folder .*Игры\\game; stop it first' "$work/second.log" ||
  fail "second serve-mode launcher: $(cat "$work/second.log")"

"$wine_run" "$home/vesk-launcher.exe" 2>"$work/window.log"
rc=$?
[[ $rc -eq 0 ]] || fail "second window-mode launcher: status $rc, want 0: $(cat "$work/window.log")"
grep -q 'another launcher is already open on the game folder' "$work/window.log" ||
  fail "second window-mode launcher: $(cat "$work/window.log")"

kill -KILL "$launcher"
wait "$launcher" 2>/dev/null
serve "$work/after.log"
echo "game folder lock: ok"
