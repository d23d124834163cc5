#!/usr/bin/env bash
# The Windows launcher under Wine, driven over HTTP as a player's page would:
# start-up and launcher.json beside the .exe in a non-ASCII folder, login
# against vesk-devserver, a patch run from the server and two mirrors,
# /api/check with backslash names, the game start with awkward arguments,
# and window mode without a WebView2 runtime.
set -uo pipefail
source "$VESK_SOURCE_DIR/tests/e2e/lib/session.sh"
wine_run=${VESK_WINE:?set by ctest}

work=$(mktemp -d)
home="$work/Игры/Vesk Quorvane"
mkdir -p "$home"
cp "$VESK_LAUNCHER_EXE" "$home/vesk-launcher.exe"
# Wine shows the Linux root as drive Z:.
winpath() { printf 'Z:%s' "${1//\//\\}"; }
api() { curl -s --max-time 20 "$url$1" ${2:+-d "$2"}; }
passed=0 failed=0
check() {  # check NAME CONDITION...
  local name=$1; shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL: $name"; fi
}
dated='^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} '

# The client: small files in folders, one file in 16 MiB chunks, the game.
client="$work/client"
mkdir -p "$client/data/карты" "$client/bin"
head -c 1000 /dev/urandom >"$client/data/a.bin"
head -c 70000 /dev/urandom >"$client/data/карты/b.bin"
head -c $((48 * 1024 * 1024 + 5)) /dev/urandom >"$client/data/big.pak"
cp "$VESK_RECORD_ARGS_EXE" "$client/bin/game.exe"
"$VESK_DEVSERVER" --listen 127.0.0.1:0 --client "$client" --version w-1 --exe bin/game.exe \
  --mirror 127.0.0.1:0 --mirror 127.0.0.1:0 2>"$work/devserver.log" &
pids+=($!)
retry 300 grep -q 'account service on http://' "$work/devserver.log" || fail "devserver did not start"
server=$(grep -o 'account service on http://[0-9.:]*' "$work/devserver.log")
server=${server##*http://}
printf '{\n  "server": "%s",\n  "patch": true\n}' "$server" >"$home/launcher.json"

# Serve-only mode: the dated page address, then the API.
"$wine_run" "$home/vesk-launcher.exe" -serve 127.0.0.1:0 2>"$work/serve.log" &
launcher=$!
pids+=($launcher)
retry 600 grep -q "UI: " "$work/serve.log" || fail "no UI line within 60 s: $(cat "$work/serve.log")"
check "UI line dated" grep -Eq "${dated}UI: http://127\.0\.0\.1:[0-9]+/" "$work/serve.log"
url=$(grep -o 'http://[^ ]*' "$work/serve.log" | head -n1 | tr -d '\r')
check "state answers" grep -q '"version":"vesk-launcher/1"' <<<"$(api api/state)"
expected=$(printf '{\n  "server": "%s",\n  "patch": true,\n  "game_dir": "",\n  "game": "",\n  "game_args": null,\n  "save_login": false,\n  "login": "",\n  "lang": "rus"\n}' "$server")
api api/lang '{"lang":"rus"}' >/dev/null
check "launcher.json beside the .exe, exact bytes" test "$(cat "$home/launcher.json")" == "$expected"

login=$(api api/login '{"login":"demo","password":"demo"}')
check "login against the devserver" grep -q '"ok":true' <<<"$login"

# A patch run: everything arrives, by digest, in the default game folder.
api api/update '{}' >/dev/null
for _ in $(seq 1 1200); do
  progress=$(api api/progress)
  grep -q '"phase":"\(done\|error\)"' <<<"$progress" && break
  sleep 0.1
done
check "patch run done: $progress" grep -q '"phase":"done"' <<<"$progress"
for f in data/a.bin data/карты/b.bin data/big.pak bin/game.exe; do
  check "fetched $f" cmp -s "$client/$f" "$home/game/$f"
done
check "no partial files left" test -z "$(find "$home/game" -name '*.part*')"
check "mirrors served" grep -q 'mirror' "$work/devserver.log"

# The game start: arguments with blanks, quotes and trailing backslashes
# arrive exactly, in the game's own folder.
kill "$launcher"; wait "$launcher" 2>/dev/null
cat >"$home/launcher.json" <<JSON
{
  "server": "$server",
  "patch": false,
  "game_dir": "",
  "game": "$(winpath "$home/game/bin/game.exe" | sed 's/\\/\\\\/g')",
  "game_args": ["with space", "quote\"inside", "trailing\\\\", "", "dir with space\\\\"],
  "save_login": false,
  "login": "",
  "lang": "en"
}
JSON
: >"$work/serve.log"
"$wine_run" "$home/vesk-launcher.exe" -serve 127.0.0.1:0 2>"$work/serve.log" &
launcher=$!
pids+=($launcher)
retry 600 grep -q "UI: " "$work/serve.log" || fail "no UI line within 60 s: $(cat "$work/serve.log")"
url=$(grep -o 'http://[^ ]*' "$work/serve.log" | head -n1 | tr -d '\r')
checked=$(api api/check)
check "check lists backslash names: $checked" grep -q '"name":"data\\\\карты\\\\b.bin"' <<<"$checked"
check "check ok" grep -q '"ok":true' <<<"$checked"
api api/login '{"login":"demo","password":"demo"}' >/dev/null
played=$(api api/play '{"world":7}')
check "play answers ok: $played" grep -q '"ok":true' <<<"$played"
retry 300 test -s "$home/game/bin/args.txt" || true
want=$(printf '%s\n' "[with space]" '[quote"inside]' '[trailing\]' "[]" '[dir with space\]' "[--]" \
  "[--server=$server]")
check "game arguments arrive exactly" test "$(head -n 7 "$home/game/bin/args.txt" 2>/dev/null)" == "$want"
check "game got the world" grep -qx '\[--world=7\]' "$home/game/bin/args.txt"
kill "$launcher"; wait "$launcher" 2>/dev/null

# Window mode without WebView2: the message and status 2.
"$wine_run" "$home/vesk-launcher.exe" 2>"$work/window.log"
rc=$?
check "window without WebView2 exits 2 (got $rc)" test $rc -eq 2
check "window message: $(cat "$work/window.log")" grep -q "WebView2 runtime is not available" "$work/window.log"

echo "$passed passed, $failed failed"
test "$failed" -eq 0
