#!/usr/bin/env bash
# Check of a 100,000-file client whose digest cache is full, against
# `find -printf '%s %T@'` over the same tree. The launcher's whole run counts:
# fetching the manifest from nginx, reading the cache, and the check.
# Aim: >= 1.0 of find's rate.
source "$(dirname "$0")/common.sh"
need_build
check_disk 2
client=$SCRATCH/client
python3 - "$client" <<'PY'
import os, sys
root = sys.argv[1]
os.makedirs(f"{root}/bin", exist_ok=True)
open(f"{root}/bin/game", "w").write("#!/bin/sh\n")
for d in range(100):
    os.makedirs(f"{root}/data/{d:03}", exist_ok=True)
    for f in range(1000 if d else 999):
        with open(f"{root}/data/{d:03}/{f:04}.dat", "wb") as out:
            out.write(os.urandom(100))
PY
start_nginx "$client"
files=$(python3 -c "import json,sys; print(len(json.load(open(sys.argv[1]))['files']))" "$client/manifest.json")
"$DRIVER" "$SERVER" "$client" >/dev/null  # fills the cache

# Under load the wall times wander with the other work on the machine (find
# waits on the disk, the launcher's threads on the CPU); CPU seconds (user +
# system) and page faults of each process tell how much work each does.
peers=() runs=() checks=() peer_cpus=() our_cpus=() our_faults=()
for round in 1 2 3 4 5; do
  t0=$(date +%s.%N)
  /usr/bin/time -f '%U %S %R' -o "$SCRATCH/peer.time" find "$client" -printf '%s %T@\n' >/dev/null
  t1=$(date +%s.%N)
  peer=$(python3 -c "print($t1-$t0)")
  read -r _ run _ check _ < <(/usr/bin/time -f '%U %S %R' -o "$SCRATCH/our.time" "$DRIVER" "$SERVER" "$client")
  peer_cpu=$(awk '{print $1+$2}' "$SCRATCH/peer.time") our_cpu=$(awk '{print $1+$2}' "$SCRATCH/our.time")
  faults=$(awk '{print $3}' "$SCRATCH/our.time")
  echo "round $round (load $(load)): find ${peer}s (CPU ${peer_cpu}s), launcher whole run ${run}s" \
    "(check phase ${check}s; CPU ${our_cpu}s, $faults page faults)"
  peers+=("$peer") runs+=("$run") checks+=("$check") peer_cpus+=("$peer_cpu") our_cpus+=("$our_cpu")
  our_faults+=("$faults")
done
peer=$(median "${peers[@]}") run=$(median "${runs[@]}") check=$(median "${checks[@]}")
peer_cpu=$(median "${peer_cpus[@]}") our_cpu=$(median "${our_cpus[@]}") faults=$(median "${our_faults[@]}")
rate() { python3 -c "print(f'{$files/$1:.0f}')"; }
echo "cached check of $files files, medians of 5: launcher whole run $(rate "$run") files/s" \
  "(check phase $(rate "$check") files/s), find $(rate "$peer") files/s"
echo "CPU seconds, medians of 5: launcher whole run $our_cpu ($faults page faults), find $peer_cpu" \
  "(launcher/find $(ratio "$our_cpu" "$peer_cpu"))"
echo "ratio (launcher whole run/find, aim >= 1.0): $(ratio "$peer" "$run")"
echo "ratio (check phase only/find): $(ratio "$peer" "$check")"
