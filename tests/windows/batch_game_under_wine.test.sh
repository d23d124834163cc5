#!/usr/bin/env bash
# A game that is a batch file is never started under Windows: cmd.exe would
# read the account name from the login reply as commands. The account here is
# named so that, through cmd.exe, it would create a file beside the game.
set -uo pipefail
source "$VESK_SOURCE_DIR/tests/e2e/lib/session.sh"
wine_run=${VESK_WINE:?set by ctest}

work=$(mktemp -d)
home="$work/launcher"
game="$work/game"
mkdir -p "$home" "$game"
cp "$VESK_LAUNCHER_EXE" "$home/vesk-launcher.exe"
winpath() { printf 'Z:%s' "${1//\//\\\\}"; }

cat >"$work/accounts.json" <<'JSON'
{"accounts": [{"login": "demo", "password": "demo", "account": "x\" & echo owned > owned.txt & \"",
               "worlds": [{"id": 7, "name": "W", "isNew": false, "region": 1,
                           "channels": [{"id": 1, "open": true, "load": 0}]}]}]}
JSON
"$VESK_DEVSERVER" --listen 127.0.0.1:0 --accounts "$work/accounts.json" 2>"$work/devserver.log" &
pids+=($!)
retry 300 grep -q 'account service on http://' "$work/devserver.log" || fail "devserver did not start"
server=$(grep -o 'account service on http://[0-9.:]*' "$work/devserver.log")
server=${server##*http://}

printf '@echo %%* > "%%~dp0args.txt"\r\n' >"$game/game.cmd"
cat >"$home/launcher.json" <<JSON
{"server": "$server", "patch": false, "game_dir": "$(winpath "$game")", "game": "$(winpath "$game/game.cmd")"}
JSON

"$wine_run" "$home/vesk-launcher.exe" -serve 127.0.0.1:0 2>"$work/serve.log" &
launcher=$!
pids+=($launcher)
retry 600 grep -q "UI: " "$work/serve.log" || fail "no UI line within 60 s: $(cat "$work/serve.log")"
url=$(grep -o 'http://[^ ]*' "$work/serve.log" | head -n1 | tr -d '\r')
api() { curl -s --max-time 20 "$url$1" ${2:+-d "$2"}; }

login=$(api api/login '{"login":"demo","password":"demo"}')
grep -q '"ok":true' <<<"$login" || fail "login: $login"
played=$(api api/play '{"world":7}')
sleep 3  # long enough for cmd.exe to have run, had it been started
[[ ! -e $game/args.txt && ! -e $game/owned.txt && ! -e $home/owned.txt ]] ||
  fail "the batch file ran: $(ls "$game" "$home")"
grep -q 'batch file' <<<"$played" || fail "play did not refuse the batch file: $played"
grep -q 'refused: the game is a batch file' "$work/serve.log" || fail "no log line: $(cat "$work/serve.log")"
echo "batch game refused"
