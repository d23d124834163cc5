#!/usr/bin/env bash
# What the Windows launcher under Wine makes of what lies where a file's
# partial file goes: a second name of another file, or the record of another
# way of fetching the file. One table; a run for each publication of the
# client (as chunks, then plain) with its rows' leftovers planted first. Each
# file must end as the manifest's, nothing may be left beside it, and a link's
# target is never written.
set -uo pipefail
source "$VESK_SOURCE_DIR/tests/e2e/lib/session.sh"
source "$VESK_SOURCE_DIR/tests/windows/lib/serve_mode.sh"

set_up_home "Игры/Vesk"
outside="$work/outside"
mkdir -p "$outside" "$work/records"

# publication PATH LEFTOVER: what the server offers when the row runs (the
# plain rows' files travel whole and in 16 MiB chunks), the file, and what a
# cut run or someone else left where its partial file goes.
rows=(
  "chunks data/linked.pak hard_link"
  "chunks data/mixed.pak plain_beside_packed"
  "chunks data/small.bin packed_record"
  "plain data/whole.bin packed_record"
  "plain data/big.bin packed_record"
)
client="$work/client"
mkdir -p "$client/data" "$client/bin"
for f in linked mixed; do head -c 1000000 /dev/urandom >"$client/data/$f.pak"; done
head -c 20000 /dev/urandom >"$client/data/small.bin"
head -c 400000 /dev/urandom >"$client/data/whole.bin"
head -c $((48 * 1024 * 1024 + 1000)) /dev/urandom >"$client/data/big.bin"
printf 'MZ' >"$client/bin/game.exe"

# serve VERSION [--chunks]
serve() {
  start_devserver "$work/devserver-$1.log" --listen 127.0.0.1:0 --client "$client" --version "$@" --exe bin/game.exe
  printf '{\n  "server": "%s",\n  "patch": true\n}' "$server" >"$home/launcher.json"
}
size_of() { stat -c %s "$client/$1"; }
# N bytes of the letter v: what the file outside the game folder holds.
vees() { head -c "$1" /dev/zero | tr '\0' v; }
record() { printf '%s' "$work/records/${1//\//_}"; }

# A packed run's record for every file with every chunk verified and written,
# naming the file's chunk index as published with chunks (a small file: none,
# one chunk).
serve r-1 --chunks
curl -fs "http://$server/patch/manifest.json" | python3 -c '
import json, struct, sys, urllib.request
base, records = sys.argv[1], sys.argv[2]
for f in json.load(sys.stdin)["files"]:
    count = 1
    if f.get("chunks"):
        index = urllib.request.urlopen(base + f["chunks"]).read()
        count = struct.unpack_from("<Q", index, 32 + 32 * struct.unpack_from("<I", index, 28)[0])[0]
    with open(records + "/" + f["path"].replace("/", "_"), "wb") as out:
        out.write(b"VQCHUNKS" + f.get("chunksSha256", "").encode() + b"\xff" * ((count + 7) // 8))
' "http://$server/patch/" "$work/records" || fail "cannot read the published chunk indexes"

# The leftovers, each for the file at PATH.
zero_partial() { head -c "$(size_of "$1")" /dev/zero >"$game/$1.part"; }
leave_packed_record() {
  zero_partial "$1"
  cp "$(record "$1")" "$game/$1.part.chunks"
}
# That record over a second name of a file of the same size outside.
leave_hard_link() {
  vees "$(size_of "$1")" >"$outside/${1##*/}"
  ln "$outside/${1##*/}" "$game/$1.part"
  cp "$(record "$1")" "$game/$1.part.chunks"
}
# An older launcher's plain run after a packed run of the same file: its
# partial file and chunk list beside the packed run's record.
leave_plain_beside_packed() {
  leave_packed_record "$1"
  printf '{"size":1,"sha256":"","chunks":[false]}' >"$game/$1.part.json"
}

# run PUBLICATION: plants its rows' leftovers, runs the launcher once, then
# checks each row.
run() {
  local row served path leftover left
  for row in "${rows[@]}"; do
    read -r served path leftover <<<"$row"
    [[ $served == "$1" ]] || continue
    rm -f "$game/$path"
    mkdir -p "$game/${path%/*}"
    "leave_$leftover" "$path"
  done
  start_launcher
  start_update
  wait_patch_end
  check "the run with $1 done: $progress" grep -q '"phase":"done"' <<<"$progress"
  kill -TERM "$launcher"
  wait "$launcher" 2>/dev/null
  for row in "${rows[@]}"; do
    read -r served path leftover <<<"$row"
    [[ $served == "$1" ]] || continue
    check "$path after $leftover: the manifest's bytes in place" cmp -s "$client/$path" "$game/$path"
    left=$(cd "$game" && find . -path "./$path.part*")
    check "$path after $leftover: nothing left beside it: $left" test -z "$left"
  done
}
run chunks
check "no chunk on record trusted: $(grep -o 'chunks: .* requests' "$work/serve.log")" \
  grep -q ' 0 bytes in place' "$work/serve.log"
check "the link's target never written" cmp -s "$outside/linked.pak" <(vees "$(size_of data/linked.pak)")
kill -TERM "$devserver"
wait "$devserver" 2>/dev/null
serve r-2
run plain
report_checks
