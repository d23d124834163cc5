#!/usr/bin/env bash
# Check of a 2 GiB client without a digest cache, against `openssl dgst
# -sha256` over the same files (both from the page cache). Aim: >= 0.9.
source "$(dirname "$0")/common.sh"
need_build
check_disk 3
client=$SCRATCH/client
mkdir -p "$client/bin" "$client/data"
printf '#!/bin/sh\n' >"$client/bin/game"
for i in $(seq -w 0 15); do random_file "$client/data/$i.pak" $((128 << 20)); done
files=("$client"/data/*.pak "$client/bin/game")
bytes=$(cat "${files[@]}" | wc -c)  # also warms the page cache
start_devserver "$client"

best_peer=999 best_ours=999
for round in 1 2 3; do
  t0=$(date +%s.%N); openssl dgst -sha256 "${files[@]}" >/dev/null; t1=$(date +%s.%N)
  peer=$(python3 -c "print($t1-$t0)")
  rm -f "$client/.vesk-cache.json"
  ours=$("$DRIVER" "$SERVER" "$client" | awk '{print $4}')
  echo "round $round: openssl ${peer}s, launcher check ${ours}s"
  best_peer=$(python3 -c "print(min($best_peer,$peer))"); best_ours=$(python3 -c "print(min($best_ours,$ours))")
done
mib() { python3 -c "print(f'{$bytes/$1/1048576:.0f}')"; }
echo "check without cache, $bytes bytes: launcher $(mib "$best_ours") MiB/s, openssl dgst $(mib "$best_peer") MiB/s"
echo "ratio (launcher/openssl, aim >= 0.9): $(ratio "$best_peer" "$best_ours")"
