#!/usr/bin/env bash
# The launcher's log files in the XDG state folder: the start-up line, a
# crash's report and the next start saying so once, and no password or
# session token in any log file after logins and a game start.
set -uo pipefail
: "${VESK_LAUNCHER:?}" "${VESK_DEVSERVER:?}" "${VESK_CRASH_AFTER_START:?}"
source "$(dirname "${BASH_SOURCE[0]}")/lib/session.sh"

passed=0 failed=0
check() {  # check NAME CONDITION...
  local name=$1; shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL: $name"; fi
}
dated='[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} '

make_launcher_home
logs=$XDG_STATE_HOME/vesk-quorvane/logs
log=$logs/launcher.log

# start_launcher [ARGS...]: serve mode on a free port; sets launcher and port.
start_launcher() {
  : >"$work/stderr"  # emptied before the launcher starts, never after the wait below has begun
  "$work/vesk-launcher" -serve 127.0.0.1:0 "$@" 2>"$work/stderr" &
  launcher=$!
  pids+=("$launcher")
  retry 300 grep -q 'UI: ' "$work/stderr" || fail "no UI line: $(cat "$work/stderr")"
  port=$(grep -o '127\.0\.0\.1:[0-9]*' "$work/stderr" | head -1)
  port=${port##*:}
}
stop_launcher() {
  kill "$launcher"
  wait "$launcher" 2>/dev/null
}

# A crash: its dated line, the signal and a backtrace in the log; the note
# for the next start names the log.
{ "$VESK_CRASH_AFTER_START"; } 2>/dev/null  # bash would report the crash too
status=$?
check "the crash ends by SIGSEGV (status $status)" test "$status" -eq 139
crash=$(grep -E -A2 "^${dated}the launcher crashed: signal 11 \(SIGSEGV\); backtrace:$" "$log")
check "crash line in the log: $(cat "$log")" test -n "$crash"
check "a backtrace follows it: $crash" grep -Eq '^.*\[0x[0-9a-f]+\]$' <<<"$(tail -n +2 <<<"$crash")"
check "the crash's note names its report" test "$(cat "$logs/last-crash.txt" 2>/dev/null)" == "$log"

# The next start: its start-up line, then once where the last crash's report is.
start_launcher
said="the last run of the launcher crashed; its report: $log"
check "start-up line: $(tail -n 2 "$log")" grep -Eq \
  "^${dated}vesk-launcher [0-9.]+ starts on Linux [^;]+; settings $work/launcher.json; game folder $work/game$" "$log"
check "the next start says the last run crashed, in the log" grep -Eq "^${dated}${said}$" "$log"
check "and on standard error" grep -q "$said" "$work/stderr"
check "the note is gone once said" test ! -e "$logs/last-crash.txt"
stop_launcher
start_launcher
check "said once only" test "$(grep -c "$said" "$log")" -eq 1
stop_launcher

# No secret in any log file: a refused and an accepted login with known
# passwords (one on the command line), then a game start with the session token.
password='Pa55-word-only-in-this-test' wrong='Wrong-password-only-in-this-test'
cat >"$work/accounts.json" <<JSON
{"accounts": [{"login": "player", "password": "$password", "account": "player",
  "worlds": [{"id": 1, "name": "One", "isNew": false, "region": 1,
              "channels": [{"id": 1, "open": true, "load": 0}]}]}]}
JSON
"$VESK_DEVSERVER" --listen 127.0.0.1:0 --accounts "$work/accounts.json" 2>"$work/devserver.log" &
pids+=($!)
retry 100 grep -qs 'account service on http://' "$work/devserver.log" || fail "devserver did not start: $(cat "$work/devserver.log")"
server=$(grep -o 'account service on http://[0-9.:]*' "$work/devserver.log")
server=${server##*http://}
mkdir -p "$work/client"
printf '#!/bin/sh\nprintf "%%s\\n" "$@" >"%s/args.tmp" && mv "%s/args.tmp" "%s/args"\n' "$work" "$work" "$work" \
  >"$work/client/game.sh"
chmod 755 "$work/client/game.sh"
printf '{"server": "%s", "patch": false, "game": "%s"}' "$server" "$work/client/game.sh" >"$work/launcher.json"
post() { curl -sS --max-time 15 -H 'Content-Type: application/json' -d "$2" "http://127.0.0.1:$port$1"; }
start_launcher -test-login "player:$password"
check "a wrong password is refused" grep -q '"ok":false' <<<"$(post /api/login "{\"login\":\"player\",\"password\":\"$wrong\"}")"
check "the right one is taken" grep -q '"ok":true' <<<"$(post /api/login "{\"login\":\"player\",\"password\":\"$password\"}")"
check "the game starts" grep -q '"ok":true' <<<"$(post /api/play '{"world":1}')"
retry 100 test -f "$work/args" || fail "the game did not run"
token=$(sed -n 's/^--session=//p' "$work/args")
check "the game got a session token" test -n "$token"
stop_launcher
for secret in "$password" "$wrong" "$token"; do
  check "no log file holds the secret ${secret:0:4}…: $(grep -rlF -- "$secret" "$logs")" \
    test -z "$(grep -rlF -- "$secret" "$logs")"
done

echo "$passed passed, $failed failed"
test "$failed" -eq 0
