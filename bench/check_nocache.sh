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

# On a loaded machine a program with two busy threads gets two shares of the
# CPU, so the wall ratio overstates what an idle machine shows; CPU seconds
# (user + system, the whole launcher run) tell how much work each does.
peers=() ours=() peer_cpus=() our_cpus=()
for round in 1 2 3 4 5; do
  t0=$(date +%s.%N)
  /usr/bin/time -f '%U %S' -o "$SCRATCH/peer.time" openssl dgst -sha256 "${files[@]}" >/dev/null
  t1=$(date +%s.%N)
  peer=$(python3 -c "print($t1-$t0)")
  rm -f "$client/.vesk-cache.json"
  our=$(/usr/bin/time -f '%U %S' -o "$SCRATCH/our.time" "$DRIVER" "$SERVER" "$client" | awk '{print $4}')
  peer_cpu=$(awk '{print $1+$2}' "$SCRATCH/peer.time") our_cpu=$(awk '{print $1+$2}' "$SCRATCH/our.time")
  echo "round $round (load $(load)): openssl ${peer}s (CPU ${peer_cpu}s), launcher check ${our}s (whole run CPU ${our_cpu}s)"
  peers+=("$peer") ours+=("$our") peer_cpus+=("$peer_cpu") our_cpus+=("$our_cpu")
done
peer=$(median "${peers[@]}") our=$(median "${ours[@]}")
peer_cpu=$(median "${peer_cpus[@]}") our_cpu=$(median "${our_cpus[@]}")
mib() { python3 -c "print(f'{$bytes/$1/1048576:.0f}')"; }
echo "check without cache, $bytes bytes, medians of 5: launcher $(mib "$our") MiB/s, openssl dgst $(mib "$peer") MiB/s"
echo "CPU seconds, medians of 5: launcher whole run $our_cpu, openssl $peer_cpu (launcher/openssl $(ratio "$our_cpu" "$peer_cpu"))"
echo "ratio (launcher/openssl, aim >= 1.8): $(ratio "$peer" "$our")"
