#!/usr/bin/env bash
# The Windows launcher under Wine updating a client published as compressed
# chunks: killed once verified chunks are on record, then resumed to the exact
# files; a second version with a few changed bytes fetches only the chunks
# around them (the old copy supplies the rest); a third where a file shrinks
# to a small one made of a chunk of its old copy.
set -uo pipefail
source "$VESK_SOURCE_DIR/tests/e2e/lib/session.sh"
source "$VESK_SOURCE_DIR/tests/windows/lib/serve_mode.sh"

set_up_home "Игры/Vesk"

# The client: text that compresses well, random bytes stored raw, a small file
# that travels as one chunk of a pack, and the game. Every listener sends at most 1 MB/s, so a
# run can be cut short.
client="$work/client"
mkdir -p "$client/data/карты" "$client/bin"
seq 1 400000 | awk '{print "entry", $1 * 7919 % 100003, "of table: value", $1 * $1 % 977}' >"$client/data/карты/table.txt"
head -c 3000000 /dev/urandom >"$client/data/noise.pak"
head -c 1000 /dev/urandom >"$client/data/small.bin"
cp "$VESK_RECORD_ARGS_EXE" "$client/bin/game.exe"

# Serves the client as version $1 with chunks, the main listener and two mirrors; sets server.
serve_client() {
  start_devserver "$work/devserver-$1.log" --listen 127.0.0.1:0 --client "$client" --version "$1" \
    --exe bin/game.exe --chunks --mirror 127.0.0.1:0 --mirror 127.0.0.1:0 --rate 1000000
  printf '{\n  "server": "%s",\n  "patch": true\n}' "$server" >"$home/launcher.json"
}
# The launcher's plan of its packed files: "N bytes in place, M stored bytes to fetch".
planned() { grep -o 'chunks: .* requests' "$work/serve.log" | tail -n1; }
in_place() { planned | grep -o '[0-9]* bytes in place' | cut -d' ' -f1; }
to_fetch() { planned | grep -o '[0-9]* stored bytes' | cut -d' ' -f1; }
same_client() {
  local f
  for f in data/карты/table.txt data/noise.pak data/small.bin bin/game.exe; do
    cmp -s "$client/$f" "$game/$f" || { echo "differs: $f"; return 1; }
  done
}
# True once the state of a packed file marks a verified chunk (its bitmap
# follows the 8-byte magic and the index digest in hex).
chunk_on_record() {
  local state
  for state in "$game/data/карты/table.txt.part.chunks" "$game/data/noise.pak.part.chunks"; do
    [[ -f $state ]] && od -An -tx1 -j72 "$state" | grep -q '[1-9a-f]' && return 0
  done
  return 1
}

serve_client c-1
start_launcher
start_update
retry 600 chunk_on_record || fail "no verified chunk on record within 60 s: $(api api/progress)"
check "the small file planned from a pack: $(planned)" grep -q ' ([1-9][0-9]* small)' "$work/serve.log"
kill -KILL "$launcher"
wait "$launcher" 2>/dev/null
check "not all in place when killed" test ! -e "$game/data/noise.pak" -o ! -e "$game/data/карты/table.txt"

start_launcher
start_update
wait_patch_end
check "resumed chunked run done: $progress" grep -q '"phase":"done"' <<<"$progress"
check "files exact after the resume" same_client
left=$(cd "$game" && find . -name '*.part*' | tr '\n' ' ')
check "no partial files left: $left" test -z "$left"
check "the resumed run kept the verified chunks: $(planned)" test "$(in_place)" -gt 0
check "bytes on the wire counted, fewer than the client bytes: $wire" test "$wire" -gt 0 -a "$wire" -lt 15000000
check "mirrors served" grep -q 'mirror' "$work/devserver-c-1.log"
kill -TERM "$launcher" "$devserver"
wait "$launcher" "$devserver" 2>/dev/null

# Version 2: 20 bytes changed in the middle of the table.
printf 'changed in version 2' | dd of="$client/data/карты/table.txt" bs=1 seek=5000000 conv=notrunc status=none
serve_client c-2
start_launcher
start_update
wait_patch_end
check "second version done: $progress" grep -q '"phase":"done"' <<<"$progress"
check "files exact in the second version" same_client
check "the old copy supplies the unchanged chunks: $(planned)" test "$(in_place)" -gt 10000000
check "only the chunks around the change travel: $(planned)" test "$(to_fetch)" -gt 0 -a "$(to_fetch)" -lt 300000
kill -TERM "$launcher" "$devserver"
wait "$launcher" "$devserver" 2>/dev/null

# Version 3: the table shrinks to its first chunk, a small file. Its old copy,
# which holds that very chunk, must not be open when the small file replaces
# it: Windows refuses to rename over an open file.
kept="$game/.vesk-index-cache/$(sha256sum "$client/data/карты/table.txt" | cut -d' ' -f1).vqi"
first=$(od -An -tu4 -j44 -N4 "$kept" | tr -d ' ')
check "the table's first chunk makes a small file: $first bytes" test "$first" -lt 65536
head -c "$first" "$client/data/карты/table.txt" >"$work/first" && mv "$work/first" "$client/data/карты/table.txt"
serve_client c-3
start_launcher
start_update
wait_patch_end
check "third version done: $progress" grep -q '"phase":"done"' <<<"$progress"
check "files exact in the third version" same_client
kill -TERM "$launcher"
wait "$launcher" 2>/dev/null

report_checks
