#!/usr/bin/env bash
# vesk-devserver as operators and scripts use it: usage and bad command lines,
# the manifest command, and a server process that starts, serves and stops on
# SIGTERM.
set -euo pipefail
bin=${VESK_DEVSERVER:?VESK_DEVSERVER must name the vesk-devserver program}
work=$(mktemp -d)
server_pid=
cleanup() {
  [[ -z $server_pid ]] || kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# expect STATUS TEXT -- command...: exit status and a piece of its output.
expect() {
  local want=$1 text=$2 status=0 out
  shift 3
  out=$(timeout 20 "$@" 2>&1) || status=$?
  [[ $status == "$want" ]] || fail "$* exited $status, want $want: $out"
  [[ $out == *"$text"* ]] || fail "$* said: $out (want \"$text\")"
}

expect 0 "--mirror ADDR" -- "$bin" -h
expect 2 "unknown option --port" -- "$bin" --port 1
expect 2 "needs a value" -- "$bin" --listen
expect 2 "go with --client" -- "$bin" --rate 5
expect 2 "manifest takes only" -- "$bin" manifest "$work" --version 1 --exe a --rate 5
expect 1 "--exe" -- "$bin" manifest "$work" --version 1
printf '{"accounts":{}}' >"$work/accounts.json"
expect 1 "accounts $work/accounts.json" -- "$bin" --listen 127.0.0.1:0 --accounts "$work/accounts.json"

client=$work/client
mkdir -p "$client/bin" "$client/data"
printf 'abc' >"$client/bin/game"
printf '' >"$client/data/empty"
expect 0 "wrote $client/manifest.json" -- "$bin" manifest "$client" --version 3 --exe bin/game
digest=$(sha256sum "$client/bin/game" | cut -d' ' -f1)
want="{\"version\":\"3\",\"exe\":\"bin/game\",\"total\":3,\"files\":[
{\"path\":\"bin/game\",\"size\":3,\"sha256\":\"$digest\"},
{\"path\":\"data/empty\",\"size\":0,\"sha256\":\"$(sha256sum </dev/null | cut -d' ' -f1)\"}
]}"
[[ $(cat "$client/manifest.json") == "$want" ]] || fail "manifest.json: $(cat "$client/manifest.json")"

# With --chunks: the large file as chunks in a pack, named in its entry, the
# small one as one chunk of that pack located in its entry; a second run in the
# same folder stores no chunk again.
expect 2 "--zstd-level goes with --chunks" -- "$bin" manifest "$client" --version 3 --exe bin/game --zstd-level 3
expect 1 "--zstd-level 99" -- "$bin" manifest "$client" --version 3 --exe bin/game --chunks --zstd-level 99
chunked=$work/chunked
mkdir -p "$chunked/bin"
printf 'abc' >"$chunked/bin/game"
printf 'a line of a resource file\n%.0s' $(seq 12000) >"$chunked/table"
expect 0 "wrote $chunked/manifest.json" -- "$bin" manifest "$chunked" --version 1 --exe bin/game --chunks --zstd-level 3
packs=("$chunked"/.vesk-chunks/*.vqp)
[[ ${#packs[@]} == 1 && $(stat -c %s "${packs[0]}") -lt 10000 ]] || fail "packs: ${packs[*]}"
grep -q '"path":"table",.*"chunks":".vesk-chunks/[0-9a-f]\{64\}.vqc","chunksSha256"' "$chunked/manifest.json" ||
  fail "no chunk index in $(cat "$chunked/manifest.json")"
grep -q '"path":"bin/game",.*"chunks"' "$chunked/manifest.json" && fail "a small file got chunks"
pack=$(basename "${packs[0]}" .vqp)
grep -q '"packs":\["'"$pack"'"\],"files"' "$chunked/manifest.json" || fail "no packs in $(cat "$chunked/manifest.json")"
grep -q '"path":"bin/game","size":3,"sha256":"[0-9a-f]*","pack":\[0,[0-9]*,3,0\]}' "$chunked/manifest.json" ||
  fail "the small file is not packed in $(cat "$chunked/manifest.json")"
expect 0 "wrote" -- "$bin" manifest "$chunked" --version 2 --exe bin/game --chunks
[[ $(ls "$chunked"/.vesk-chunks/*.vqp | wc -l) == 1 ]] || fail "a second pack for the same chunks"

# A launcher build: copied under .vesk-launcher/ (never a client file) and named
# in "launchers" with the version it carries.
printf '#!/bin/sh\n# vesk-launcher-version:2.5.0\0\n' >"$work/build"
expect 1 "want PLATFORM=FILE" -- "$bin" manifest "$client" --version 3 --exe bin/game --launcher "amiga=$work/build"
expect 1 "not a launcher build" -- "$bin" manifest "$client" --version 3 --exe bin/game --launcher "linux-x86_64=$client/bin/game"
expect 0 "wrote" -- "$bin" manifest "$client" --version 3 --exe bin/game --launcher "linux-x86_64=$work/build"
cmp -s "$work/build" "$client/.vesk-launcher/linux-x86_64/vesk-launcher-2.5.0" || fail "the build was not copied"
build="{\"version\":\"2.5.0\",\"path\":\".vesk-launcher/linux-x86_64/vesk-launcher-2.5.0\",\"size\":$(stat -c %s "$work/build"),\"sha256\":\"$(sha256sum "$work/build" | cut -d' ' -f1)\"}"
with_launcher=${want/'"total":3,'/'"total":3,"launchers":{"linux-x86_64":'"$build"'},'}
[[ $(cat "$client/manifest.json") == "$with_launcher" ]] ||
  fail "manifest.json with a launcher: $(cat "$client/manifest.json")"

# The server: its listener lines name the addresses it took.
"$bin" --listen 127.0.0.1:0 --client "$client" --version 3 --exe bin/game --mirror 127.0.0.1:0 2>"$work/log" &
server_pid=$!
for _ in $(seq 1 100); do
  [[ $(grep -c ' on http://' "$work/log" || true) == 2 ]] && break
  sleep 0.1
done
main=$(grep -o 'patch server on http://[^ ]*' "$work/log" | sed 's/patch server on //')
mirror=$(grep -o 'mirror on http://[^ ,]*' "$work/log" | sed 's/mirror on //')
[[ -n $main && -n $mirror ]] || fail "no listener lines: $(cat "$work/log")"
[[ $(curl -sf "${main}manifest.json") == "$want" ]] || fail "served manifest differs"
[[ $(curl -sf "${main}mirrors.json") == "{\"mirrors\":[\"$mirror\"]}" ]] || fail "mirrors.json: $(curl -s "${main}mirrors.json")"
[[ $(curl -sf -r 1-2 "${mirror}bin/game") == bc ]] || fail "range from the mirror"

kill -TERM "$server_pid"
status=0
timeout 10 tail --pid="$server_pid" -f /dev/null || fail "server did not stop on SIGTERM"
wait "$server_pid" || status=$?
server_pid=
[[ $status == 0 ]] || fail "server exited $status after SIGTERM"
echo "ok"
