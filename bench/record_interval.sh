#!/usr/bin/env bash
# What putting chunks in flight on record costs at full speed: a 512 MiB
# chunked file from the demo server on loopback, fetched with chunks recorded
# every N bytes (data flushed, then the state file replaced) against the same
# download recording only completed chunks. Prints each interval's time ratio
# (aim: close to 1.0). ROUNDS (3) runs of each, medians compared.
#   INTERVALS: byte intervals to try (default "1048576 4194304 8388608 16777216")
source "$(dirname "$0")/common.sh"
need_build
check_disk 2
ROUNDS=${ROUNDS:-3}
INTERVALS=${INTERVALS:-"1048576 4194304 8388608 16777216"}
client=$SCRATCH/client
mkdir -p "$client/bin" "$client/data"
printf '#!/bin/sh\n' >"$client/bin/game"
random_file "$client/data/big.pak" $((512 << 20))
start_devserver "$client"

# median_run BYTES: median seconds of ROUNDS downloads into fresh folders
median_run() {
  local times=() r t
  for r in $(seq "$ROUNDS"); do
    rm -rf "$SCRATCH/game"
    t=$("$DRIVER" "$SERVER" "$SCRATCH/game" "$1" 3600000 | awk '$6 == "done" {print $2}')
    [[ -n $t ]] || { echo "download failed with interval $1" >&2; exit 1; }
    times+=("$t")
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((ROUNDS + 1) / 2))p"
}

# Only whole chunks on record: an interval as large as the file.
base=$(median_run $((1 << 40)))
echo "512 MiB chunked download, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "  completed chunks only: ${base}s"
for b in $INTERVALS; do
  t=$(median_run "$b")
  echo "  every $((b >> 10)) KiB: ${t}s, ratio to completed chunks only: $(ratio "$t" "$base")"
done
