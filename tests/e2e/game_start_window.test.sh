#!/usr/bin/env bash
# Entering the game from the real launcher after a real login against the demo
# account service: in window mode the launcher answers, starts the game and
# ends with status 0 about two seconds later; with -serve it keeps running.
# The game never inherits the launcher's self-update hand-over.
set -euo pipefail
: "${VESK_LAUNCHER:?}" "${VESK_DEVSERVER:?}"

source "$(dirname "${BASH_SOURCE[0]}")/lib/session.sh"

setup() {
  make_launcher_home

  "$VESK_DEVSERVER" --listen 127.0.0.1:0 2>"$work/devserver.log" &
  pids+=($!)
  retry 100 grep -q 'account service on http://' "$work/devserver.log" || fail "devserver did not start: $(cat "$work/devserver.log")"
  server=$(grep -o 'http://[0-9.:]*' "$work/devserver.log" | head -1)
  server=${server#http://}

  # The game: records its command line and what it inherited of the
  # launcher's self-update hand-over, then ends.
  mkdir -p "$work/client"
  cat >"$work/client/game.sh" <<SCRIPT
#!/bin/sh
printf 'hand-over=%s\n' "\${VESK_LAUNCHER_UPDATE-none}" >"$work/handover"
printf '%s\n' "\$@" >"$work/args.tmp" && mv "$work/args.tmp" "$work/args"
SCRIPT
  chmod 755 "$work/client/game.sh"
  printf '{"server": "%s", "patch": false, "game": "%s"}' "$server" "$work/client/game.sh" >"$work/launcher.json"
}


post() {  # post PATH JSON
  curl -sS --max-time 15 -H 'Content-Type: application/json' -d "$2" "http://127.0.0.1:$port$1"
}

login_and_play() {
  local answer
  answer=$(post /api/login '{"login":"demo","password":"demo","save":false}')
  [[ $answer == '{"account":'*'"ok":true,"worlds":['* ]] || fail "login answered $answer"
  answer=$(post /api/play '{"world":2}')
  [[ $answer == '{"ok":true}' ]] || fail "play answered $answer"
  started=$SECONDS
  retry 100 test -f "$work/args" || fail "the game did not run"
  grep -qx -- "--server=$server" "$work/args" && grep -qx -- '--world=2' "$work/args" &&
    grep -q -- '^--session=.' "$work/args" || fail "game arguments: $(cat "$work/args")"
}

window_case() {
  setup
  "$work/vesk-launcher" 2>>"$work/stderr" &
  launcher=$!
  pids+=("$launcher")
  wait_for_window
  retry 100 api_port || fail "no listening port of launcher $launcher"

  login_and_play
  expect_self_close "$started"
  echo "ok: window closes after a game start"
}

if [[ ${1:-} == --on-display ]]; then
  window_case
  exit
fi

setup
# Started by a self-update's hand-over: the game must not inherit it.
VESK_LAUNCHER_UPDATE=restart "$work/vesk-launcher" -serve 127.0.0.1:0 2>"$work/serve.log" &
launcher=$!
pids+=("$launcher")
retry 100 grep -q 'UI: ' "$work/serve.log" || fail "no UI line: $(cat "$work/serve.log")"
port=$(grep -o '127\.0\.0\.1:[0-9]*' "$work/serve.log" | head -1)
port=${port##*:}
login_and_play
[[ $(cat "$work/handover") == hand-over=none ]] || fail "the game inherited the hand-over: $(cat "$work/handover")"
sleep 3
kill -0 "$launcher" 2>/dev/null || fail "serve-only launcher ended after a game start"
[[ $(curl -sS --max-time 5 "http://127.0.0.1:$port/api/state") == '{"lang":'* ]] || fail "serve-only launcher stopped answering"
echo "ok: serve-only keeps running after a game start"
cleanup
pids=()

timeout 120 xvfb-run -a -s "-screen 0 1280x800x24" bash "$0" --on-display
