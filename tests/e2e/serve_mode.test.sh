#!/usr/bin/env bash
# The launcher as a player or operator starts it from a shell: exit statuses,
# the usage text, the dated "UI:" line and a first answer from the API.
set -uo pipefail
launcher=${VESK_LAUNCHER:?set by ctest}
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
cp "$launcher" "$work/vesk-launcher"
bin="$work/vesk-launcher"
passed=0 failed=0
check() {  # check NAME CONDITION...
  local name=$1; shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL: $name"; fi
}
dated='^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} '
# Until the log $1 holds the page address, at most 30 s: a busy machine starts slowly.
wait_for_ui() { for _ in $(seq 1 300); do grep -q "UI: " "$1" && return; sleep 0.1; done; }

"$bin" -h 2>"$work/help"; rc=$?
check "help exits 0" test $rc -eq 0
check "help names both options" grep -q -- "-test-login login:password" "$work/help"
check "help writes no config" test ! -e "$work/launcher.json"

"$bin" --nope 2>"$work/bad"; rc=$?
check "unknown option exits 2" test $rc -eq 2
check "unknown option reason" grep -q "flag provided but not defined: -nope" "$work/bad"
check "unknown option usage" grep -q "only serve the UI on this address (no window)" "$work/bad"
"$bin" -serve 2>/dev/null; rc=$?
check "missing value exits 2" test $rc -eq 2

# Serve-only mode: the dated page address first, then answers.
"$bin" -serve 127.0.0.1:0 2>"$work/serve.log" & pids+=($!)
wait_for_ui "$work/serve.log"
line=$(head -n1 "$work/serve.log")
check "UI line dated" grep -Eq "${dated}UI: http://127\.0\.0\.1:[0-9]+/$" <<<"$line"
url=$(grep -o 'http://[^ ]*' "$work/serve.log" | head -n1)
state=$(curl -s --max-time 5 "${url}api/state")
check "state answers" grep -q '^{"lang":"rus",' <<<"$state"
check "config written beside the executable" test -f "$work/launcher.json"

# A second launcher on the same game folder leaves it to the first: serve
# mode with an error and status 1, window mode (before any window) with a
# line and status 0.
timeout 30 "$bin" -serve 127.0.0.1:0 2>"$work/second.log"; rc=$?
check "second serve-mode launcher exits 1 (got $rc)" test $rc -eq 1
check "second serve-mode launcher says why: $(cat "$work/second.log")" \
  grep -Eq "${dated}another launcher is using the game folder $work/game; stop it first" "$work/second.log"
timeout 30 "$bin" 2>"$work/second-window.log"; rc=$?
check "second window-mode launcher exits 0 (got $rc)" test $rc -eq 0
check "second window-mode launcher says so: $(cat "$work/second-window.log")" \
  grep -Eq "${dated}another launcher is already open on the game folder $work/game; this one ends" \
  "$work/second-window.log"

# Other launchers, each in a folder of its own.
other() {
  mkdir -p "$work/$1"
  cp "$launcher" "$work/$1/vesk-launcher"
  printf '%s' "$work/$1/vesk-launcher"
}

# A taken port: one dated error line and status 1.
port=${url##*:}; port=${port%/}
"$(other taken)" -serve "127.0.0.1:$port" 2>"$work/taken.log"; rc=$?
check "taken port exits 1" test $rc -eq 1
check "taken port error line" grep -Eq "${dated}listen tcp 127\.0\.0\.1:$port: bind: address already in use" "$work/taken.log"

# Every interface: the unspecified host is shown as [::].
any=$(other any)
"$any" -serve :0 2>"$work/any.log" & pids+=($!)
wait_for_ui "$work/any.log"
check "any-interface address" grep -Eq 'UI: http://\[::\]:[0-9]+/$' "$work/any.log"
anyport=$(grep -o '\]:[0-9]*' "$work/any.log" | tr -d ']:')
check "any-interface answers on IPv4" bash -c "curl -s --max-time 5 http://127.0.0.1:$anyport/api/state | grep -q version"

# The lock goes with its holder, however it ends.
kill -KILL "${pids[0]}"
wait "${pids[0]}" 2>/dev/null
"$bin" -serve 127.0.0.1:0 2>"$work/after.log" & pids+=($!)
wait_for_ui "$work/after.log"
check "the folder is free once its launcher is killed: $(cat "$work/after.log")" grep -q "UI: " "$work/after.log"

echo "$passed passed, $failed failed"
test "$failed" -eq 0
