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

peers=() runs=() checks=()
for round in 1 2 3 4 5; do
  t0=$(date +%s.%N); find "$client" -printf '%s %T@\n' >/dev/null; t1=$(date +%s.%N)
  peer=$(python3 -c "print($t1-$t0)")
  read -r _ run _ check _ < <("$DRIVER" "$SERVER" "$client")
  echo "round $round (load $(load)): find ${peer}s, launcher whole run ${run}s (check phase ${check}s)"
  peers+=("$peer") runs+=("$run") checks+=("$check")
done
peer=$(median "${peers[@]}") run=$(median "${runs[@]}") check=$(median "${checks[@]}")
rate() { python3 -c "print(f'{$files/$1:.0f}')"; }
echo "cached check of $files files, medians of 5: launcher whole run $(rate "$run") files/s" \
  "(check phase $(rate "$check") files/s), find $(rate "$peer") files/s"
echo "ratio (launcher whole run/find, aim >= 1.0): $(ratio "$peer" "$run")"
echo "ratio (check phase only/find): $(ratio "$peer" "$check")"
