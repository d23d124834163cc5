#!/usr/bin/env bash
# Peak resident memory of the launcher program in serve mode as the number of
# files grows: FILES (default 40,000) small files of random bytes, sized like
# the small files of a real client (log-normal around 2.5 KB, under 64 KiB),
# in folders named like installed packages' paths, served by Debian's nginx
# on PORTS (default 3) loopback ports (patch server and mirrors). The launcher
# (`vesk-launcher -serve`, updating through its API) fetches them into an
# empty game folder, then a second process updates the now current folder
# (check only). Peer in the same run: `curl --parallel --parallel-max 12`
# fetching the same files under GNU time. Printed: each peak (VmHWM for the
# launcher), the ratio launcher / curl, and the load. Aim: serve mode <= 32 MB.
source "$(dirname "$0")/common.sh"
need_build
FILES=${FILES:-40000}
PORTS=${PORTS:-3}
check_disk 2
client=$SCRATCH/client
mkdir -p "$client/bin"
printf '#!/bin/sh\n' >"$client/bin/game"
python3 - "$client" "$FILES" <<'PY'
import os, random, sys
root, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(28)
noise = os.urandom(1 << 20)
kinds = ["share/doc", "lib/python3/dist-packages", "share/locale/de/LC_MESSAGES", "include", "share/icons/hicolor/48x48"]
total = 0
for i in range(count):
    folder = f"pkg/package-{i // 100:04}/usr/{kinds[i % len(kinds)]}"
    size = min(int(rng.lognormvariate(7.8, 1.3)), 65535)
    at = rng.randrange(len(noise) - size)
    os.makedirs(f"{root}/{folder}", exist_ok=True)
    with open(f"{root}/{folder}/file-{i:06}.dat", "wb") as f:
        f.write(noise[at:at + size] + i.to_bytes(4, "little"))  # every file differs
    total += size + 4
print(f"client: {count} files, {total} bytes", file=sys.stderr)
PY
start_nginx "$client" "$PORTS"
sources=("$SERVER" "${MIRRORS[@]}")
out=$SCRATCH/out
peer_lists "$client" "$out" "$SCRATCH/list" "${sources[@]}"
echo "manifest $(stat -c %s "$client/manifest.json") bytes; load $(load)"

rm -rf "$out"
/usr/bin/time -f %M -o "$SCRATCH/curl.peak" \
  curl -fsS --parallel --parallel-max 12 --no-progress-meter --create-dirs -K "$SCRATCH/list.curl" >/dev/null
curl_kb=$(tail -n1 "$SCRATCH/curl.peak")
printf '  curl --parallel       peak %6.1f MB  load %s\n' "$(python3 -c "print($curl_kb / 1024)")" "$(load)"

rm -rf "$out"
mkdir -p "$out"
for folder in empty current; do
  serve_update "$out"
  printf '  launcher, %-7s     peak %6.1f MB  (%s x curl; aim <= 32 MB)  load %s\n' "$folder" \
    "$(python3 -c "print($PEAK_KB / 1024)")" "$(ratio "$PEAK_KB" "$curl_kb")" "$(load)"
done
