#!/usr/bin/env bash
# Checked downloads from Debian's nginx serving the same folder on three
# loopback ports (patch server and two mirrors), written to the scratch disk:
#   large: one 1 GiB pack (chunked)  — against curl's single stream unchecked,
#          curl then `openssl dgst -sha256`, and aria2c from the 3 servers;
#   small: 2,000 files of 256 KiB    — against `curl --parallel --parallel-max
#          12` unchecked, the same then `openssl dgst`, and aria2c -j 12.
# The launcher is the in-process patcher (whole run: manifest, mirrors, check,
# download, SHA-256 of every file). ROUNDS rounds (default 5), each with every
# contender in turn (aria2c, many times slower, only in the first); medians;
# the machine's load with every round. SETS="large" or "small" runs one set.
# Aims: large >= 0.9 x curl unchecked; small >= 1.0 x curl --parallel then
# digest and >= 0.5 x curl --parallel unchecked. MANIFEST_FLAGS=--chunks
# publishes both sets as chunks (random data: stored raw, verified as received).
source "$(dirname "$0")/common.sh"
need_build
command -v aria2c >/dev/null || { echo "aria2c is missing: scripts/install-deps.sh installs it" >&2; exit 1; }
ROUNDS=${ROUNDS:-5}
LARGE=${LARGE:-$((1 << 30))}
check_disk 5
mkdir -p "$SCRATCH/large/data" "$SCRATCH/small/data" "$SCRATCH/large/bin" "$SCRATCH/small/bin"
for set in large small; do printf '#!/bin/sh\n' >"$SCRATCH/$set/bin/game"; done
random_file "$SCRATCH/large/data/pack.bin" "$LARGE"
python3 - "$SCRATCH/small/data" <<'PY'
import os, sys
for i in range(2000):
    with open(f"{sys.argv[1]}/{i:04}.dat", "wb") as f:
        f.write(os.urandom(256 << 10))
PY
# shellcheck disable=SC2086
"$DEVSERVER" manifest "$SCRATCH/small" --version bench --exe bin/game ${MANIFEST_FLAGS:-} >/dev/null
ln -sfn "$SCRATCH/large" "$SCRATCH/served"
start_nginx "$SCRATCH/served" 3
write_mirrors "$SCRATCH/small"
sources=("$SERVER" "${MIRRORS[@]}")
out=$SCRATCH/out
cat "$SCRATCH"/large/data/* "$SCRATCH"/small/data/* >/dev/null  # served from the page cache

# Lists for curl --parallel and aria2c: each file from the sources in turn.
for set in large small; do peer_lists "$SCRATCH/$set" "$out" "$SCRATCH/$set" "${sources[@]}"; done

now() { date +%s.%N; }
since() { python3 -c "print(f'{$(now) - $1:.3f}')"; }
fresh() { rm -rf "$out"; mkdir -p "$out"; sync; }

# Each contender SET: the seconds of one run into an empty folder.
launcher() {
  fresh
  local r
  r=$("$DRIVER" "$SERVER" "$out") || { echo "launcher run failed: $r" >&2; exit 1; }
  awk '{print $2}' <<<"$r"
}
curl_fetch() {
  if [[ $1 == large ]]; then curl -fsS -o "$out/data/pack.bin" --create-dirs "http://$SERVER/patch/data/pack.bin"
  else curl -fsS --parallel --parallel-max 12 --no-progress-meter --create-dirs -K "$SCRATCH/small.curl"; fi
}
curl_plain() {
  fresh
  local t0; t0=$(now)
  curl_fetch "$1"
  since "$t0"
}
curl_digest() {
  fresh
  local t0; t0=$(now)
  curl_fetch "$1"
  find "$out" -type f -exec openssl dgst -sha256 {} + >/dev/null
  since "$t0"
}
aria2() {
  fresh
  local t0 split=(-j 12 -x 1); t0=$(now)
  [[ $1 == large ]] && split=(-s 12 -x 4 -k 16M)
  aria2c -q -i "$SCRATCH/$1.aria2" -d "$out" "${split[@]}" --file-allocation=none --check-integrity=true \
    --allow-overwrite=true --auto-file-renaming=false --summary-interval=0
  since "$t0"
}

contenders=(launcher curl_plain curl_digest aria2)
read -ra sets <<<"${SETS:-large small}"
declare -A times
for set in "${sets[@]}"; do
  ln -sfn "$SCRATCH/$set" "$SCRATCH/served"
  for round in $(seq "$ROUNDS"); do
    line="$set round $round (load $(load)):"
    for c in "${contenders[@]}"; do
      [[ $c == aria2 && $round -gt 1 ]] && continue
      t=$($c "$set")
      times[$set.$c]+="$t "
      line+=" $c ${t}s"
    done
    echo "$line"
  done
done
rm -rf "$out"

echo
echo "medians of $ROUNDS (aria2c: one run; MB/s = 10^6 bytes/s), load now $(load):"
declare -A med
for set in "${sets[@]}"; do
  bytes=$(du -sb --exclude=manifest.json --exclude=mirrors.json --exclude=.vesk-chunks "$SCRATCH/$set" | cut -f1)
  for c in "${contenders[@]}"; do
    # shellcheck disable=SC2086
    med[$set.$c]=$(median ${times[$set.$c]})
    printf '  %-5s %-12s %7.3fs %6.0f MB/s\n' "$set" "$c" "${med[$set.$c]}" "$(python3 -c "print($bytes/${med[$set.$c]}/1e6)")"
  done
done
# show LABEL SET PEER: the launcher's throughput over the peer's
show() { printf '  %-48s %s\n' "$1" "$(ratio "${med[$2.$3]}" "${med[$2.launcher]}")"; }
echo "ratios (launcher throughput / peer's):"
if [[ -n ${med[large.launcher]:-} ]]; then
  show "large vs curl unchecked (aim >= 0.9):" large curl_plain
  show "large vs curl then openssl dgst:" large curl_digest
  show "large vs aria2c (checked):" large aria2
fi
if [[ -n ${med[small.launcher]:-} ]]; then
  show "small vs curl --parallel then dgst (aim >= 1.0):" small curl_digest
  show "small vs curl --parallel unchecked (aim >= 0.5):" small curl_plain
  show "small vs aria2c (checked):" small aria2
fi
