#!/usr/bin/env bash
# Check of a many-file client (2 GiB in 16 large files, 0.5 GiB in 2,000 small
# ones) without a digest cache, against `openssl dgst -sha256` over the same
# files (both from the page cache). The launcher hashes on every core, openssl
# on one. Aim: >= 1.8.
source "$(dirname "$0")/common.sh"
need_build
check_disk 4
client=$SCRATCH/client
mkdir -p "$client/bin" "$client/data/small"
printf '#!/bin/sh\n' >"$client/bin/game"
for i in $(seq -w 0 15); do random_file "$client/data/$i.pak" $((128 << 20)); done
python3 - "$client/data/small" <<'PY'
import os, sys
for i in range(2000):
    with open(f"{sys.argv[1]}/{i:04}.dat", "wb") as f:
        f.write(os.urandom(256 << 10))
PY
start_nginx "$client"
files=("$client"/data/*.pak "$client"/data/small/*.dat "$client/bin/game")
bytes=$(cat "${files[@]}" | wc -c)  # also warms the page cache

peers=() ours=()
for round in 1 2 3 4 5; do
  t0=$(date +%s.%N); openssl dgst -sha256 "${files[@]}" >/dev/null; t1=$(date +%s.%N)
  peer=$(python3 -c "print($t1-$t0)")
  rm -f "$client/.vesk-cache.json"
  our=$("$DRIVER" "$SERVER" "$client" | awk '{print $4}')
  echo "round $round (load $(load)): openssl ${peer}s, launcher check ${our}s"
  peers+=("$peer") ours+=("$our")
done
peer=$(median "${peers[@]}") our=$(median "${ours[@]}")
mib() { python3 -c "print(f'{$bytes/$1/1048576:.0f}')"; }
echo "check without cache, $bytes bytes, medians of 5: launcher $(mib "$our") MiB/s, openssl dgst $(mib "$peer") MiB/s"
echo "ratio (launcher/openssl, aim >= 1.8): $(ratio "$peer" "$our")"
