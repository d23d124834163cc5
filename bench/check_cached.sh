#!/usr/bin/env bash
# Check of a 100,000-file client whose digest cache is full, against
# `find -printf '%s %T@'` over the same tree. Aim: >= 0.5 of its rate.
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
files=$(find "$client" -type f | wc -l)
start_devserver "$client"
"$DRIVER" "$SERVER" "$client" >/dev/null  # fills the cache

best_peer=999 best_run=999 best_check=999
for round in 1 2 3; do
  t0=$(date +%s.%N); find "$client" -printf '%s %T@\n' >/dev/null; t1=$(date +%s.%N)
  peer=$(python3 -c "print($t1-$t0)")
  read -r _ run _ check _ < <("$DRIVER" "$SERVER" "$client")
  echo "round $round: find ${peer}s, launcher run ${run}s (check phase ${check}s)"
  best_peer=$(python3 -c "print(min($best_peer,$peer))")
  best_run=$(python3 -c "print(min($best_run,$run))"); best_check=$(python3 -c "print(min($best_check,$check))")
done
rate() { python3 -c "print(f'{$files/$1:.0f}')"; }
echo "cached check of $files files: launcher whole run $(rate "$best_run") files/s (check phase $(rate "$best_check") files/s), find $(rate "$best_peer") files/s"
echo "ratio (launcher whole run/find, aim >= 0.5): $(ratio "$best_peer" "$best_run")"
echo "ratio (check phase only/find): $(ratio "$best_peer" "$best_check")"
