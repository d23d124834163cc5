#!/usr/bin/env bash
# What the Windows launcher under Wine makes of what lies where a file's
# partial file goes (a second name of another file, the record of another way
# of fetching the file) and of a server that misbehaves (a 200 to a range, a
# body cut short, wrong bytes). One table; a run for each publication of the
# client (as chunks, then plain) with its rows' leftovers planted and their
# faults armed first. Each file must end as the manifest's, nothing may be
# left beside it, and a link's target is never written.
set -uo pipefail
source "$VESK_SOURCE_DIR/tests/e2e/lib/session.sh"
source "$VESK_SOURCE_DIR/tests/windows/lib/serve_mode.sh"

set_up_home "Игры/Vesk"
outside="$work/outside"
mkdir -p "$outside" "$work/records"

# publication PATH LEFTOVER FAULT: what the server offers when the row runs
# (the plain rows' files travel whole and in 16 MiB chunks), the file, what a
# cut run or someone else left where its partial file goes, and what the
# server does, once, to the next request for the file's bytes (-: nothing).
# Files published as chunks share packs: their faults hit the next request for
# a pack, whichever file it serves.
rows=(
  "chunks data/linked.pak hard_link -"
  "chunks data/mixed.pak plain_beside_packed -"
  "chunks data/small.bin packed_record -"
  "chunks data/ranged.pak - whole"
  "chunks data/cut.pak - cut"
  "chunks data/wrong.bin - wrong"
  "plain data/whole.bin packed_record -"
  "plain data/big.bin packed_record cut"
  "plain data/ranged.pak plain_partial whole"
  "plain data/cut.pak - cut"
  "plain data/wrong.bin - wrong"
)
client="$work/client"
mkdir -p "$client/data" "$client/bin"
for f in linked mixed ranged cut; do head -c 1000000 /dev/urandom >"$client/data/$f.pak"; done
head -c 20000 /dev/urandom >"$client/data/small.bin"
for f in whole wrong; do head -c 400000 /dev/urandom >"$client/data/$f.bin"; done
head -c $((48 * 1024 * 1024 + 1000)) /dev/urandom >"$client/data/big.bin"
printf 'MZ' >"$client/bin/game.exe"

# serve VERSION [--chunks]: the devserver, with the fault peer in front of it
# (its address in $front, its log $front_log), which the launcher is sent to.
serve() {
  start_devserver "$work/devserver-$1.log" --listen 127.0.0.1:0 --client "$client" --version "$@" --exe bin/game.exe
  front_log="$work/front-$1.log"
  "$VESK_FAULT_PEER" --front "$server" 2>"$front_log" &
  front_peer=$!
  pids+=("$front_peer")
  retry 600 grep -qs 'fault front on http://' "$front_log" || fail "no fault front: $(cat "$front_log")"
  front=$(grep -o 'fault front on http://[0-9.:]*' "$front_log")
  front=${front##*http://}
  printf '{\n  "server": "%s",\n  "patch": true\n}' "$front" >"$home/launcher.json"
}
# fault_target PUBLICATION PATH: the requests a row's fault is for, as the
# fault peer matches them: the packs, or the plain file.
fault_target() {
  if [[ $1 == chunks ]]; then printf '%s' '\.vesk-chunks/.*\.vqp'; else printf '%s' "${2//./\\.}"; fi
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
# A plain run's partial file, its first 1000 bytes: the next run asks for the rest.
leave_plain_partial() { head -c 1000 "$client/$1" >"$game/$1.part"; }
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
  local row served path leftover fault left
  for row in "${rows[@]}"; do
    read -r served path leftover fault <<<"$row"
    [[ $served == "$1" ]] || continue
    rm -f "$game/$path"
    mkdir -p "$game/${path%/*}"
    [[ $leftover == - ]] || "leave_$leftover" "$path"
    [[ $fault == - ]] || curl -fs -d "$fault $(fault_target "$served" "$path")" "http://$front/control/fault" ||
      fail "cannot arm the fault $fault for $path"
  done
  start_launcher
  start_update
  wait_patch_end
  check "the run with $1 done: $progress" grep -q '"phase":"done"' <<<"$progress"
  kill -TERM "$launcher"
  wait "$launcher" 2>/dev/null
  for row in "${rows[@]}"; do
    read -r served path leftover fault <<<"$row"
    [[ $served == "$1" ]] || continue
    check "$path after $leftover, $fault: the manifest's bytes in place" cmp -s "$client/$path" "$game/$path"
    left=$(cd "$game" && find . -path "./$path.part*")
    check "$path after $leftover, $fault: nothing left beside it: $left" test -z "$left"
    [[ $fault == - ]] || check "$path: the server's fault $fault sent" \
      grep -q "^fault $fault $([[ $served == chunks ]] && echo .vesk-chunks/ || echo "$path ")" "$front_log"
  done
}
run chunks
check "no chunk on record trusted: $(grep -o 'chunks: .* requests' "$work/serve.log")" \
  grep -q ' 0 bytes in place' "$work/serve.log"
check "the link's target never written" cmp -s "$outside/linked.pak" <(vees "$(size_of data/linked.pak)")
kill -TERM "$devserver" "$front_peer"
wait "$devserver" "$front_peer" 2>/dev/null
serve r-2
run plain
report_checks
