#!/usr/bin/env bash
# Download of a 2 GiB client (one large chunked file and 2,000 small files)
# from the demo server and two mirrors on loopback: the launcher in serve-only
# mode against aria2c fetching the same files from the same three servers,
# both verifying SHA-256. Aims: throughput >= 1.0 of aria2c, no more CPU per
# byte, launcher peak memory under 64 MB.
source "$(dirname "$0")/common.sh"
need_build
command -v aria2c >/dev/null || { echo "aria2c is missing: scripts/install-deps.sh installs it" >&2; exit 1; }
check_disk 7
client=$SCRATCH/client
python3 - "$client" <<'PY'
import os, sys
root = sys.argv[1]
small, count = 64 << 10, 2000
os.makedirs(f"{root}/bin", exist_ok=True)
os.makedirs(f"{root}/data/small", exist_ok=True)
open(f"{root}/bin/game", "w").write("#!/bin/sh\n")
for i in range(count):
    with open(f"{root}/data/small/{i:04}.dat", "wb") as f:
        f.write(os.urandom(small))
with open(f"{root}/data/big.pak", "wb") as f:
    left = (2 << 30) - small * count
    while left:
        n = min(left, 64 << 20)
        f.write(os.urandom(n))
        left -= n
PY
bytes=$(du -sb "$client" | cut -f1)
m1=127.0.0.1:$(free_port) m2=127.0.0.1:$(free_port)
start_devserver "$client" --mirror "$m1" --mirror "$m2"
curl -fs "http://$SERVER/patch/manifest.json" >"$SCRATCH/manifest.json"

# The launcher: a private copy with its own launcher.json, serve-only.
home=$SCRATCH/launcher port=$(free_port)
mkdir -p "$home"
cp "$LAUNCHER" "$home/vesk-launcher"
printf '{"server": "%s", "patch": true, "game_dir": "%s"}\n' "$SERVER" "$SCRATCH/game1" >"$home/launcher.json"
/usr/bin/time -v -o "$SCRATCH/launcher.time" "$home/vesk-launcher" -serve "127.0.0.1:$port" 2>"$SCRATCH/launcher.log" &
timepid=$!
PIDS+=($timepid)
for _ in $(seq 100); do curl -fs "http://127.0.0.1:$port/api/state" -o /dev/null && break; sleep 0.1; done
launcher_pid=$(pgrep -P "$timepid")
PIDS=("$launcher_pid" "${PIDS[@]}")
t0=$(date +%s.%N)
curl -fs -d '' "http://127.0.0.1:$port/api/update" -o /dev/null
while :; do
  phase=$(curl -fs "http://127.0.0.1:$port/api/progress" | python3 -c 'import json,sys; p=json.load(sys.stdin); print(p["phase"], p["sources"], p["error"])')
  case $phase in done*|error*) break ;; esac
  sleep 0.1
done
t1=$(date +%s.%N)
kill "$launcher_pid"; wait "$timepid" 2>/dev/null || true
[[ $phase == done* ]] || { echo "launcher run failed: $phase" >&2; exit 1; }
ours=$(python3 -c "print($t1-$t0)")
ours_cpu=$(awk -F': ' '/User time/{u=$2} /System time/{s=$2} END{print u+s}' "$SCRATCH/launcher.time")
ours_rss=$(awk -F': ' '/Maximum resident/{print $2}' "$SCRATCH/launcher.time")

# aria2c: every file from the three servers, 6 downloads at once, a large
# file split over up to 6 connections, digests checked.
python3 - "$SCRATCH/manifest.json" "$SERVER" "$m1" "$m2" >"$SCRATCH/aria2.list" <<'PY'
import json, sys
m = json.load(open(sys.argv[1]))
for f in m["files"]:
    print("\t".join(f"http://{s}/patch/{f['path']}" for s in sys.argv[2:]))
    print(f"  out={f['path']}")
    print(f"  checksum=sha-256={f['sha256']}")
PY
/usr/bin/time -v -o "$SCRATCH/aria2.time" aria2c -q -i "$SCRATCH/aria2.list" -d "$SCRATCH/game2" \
  -j 6 -s 6 -x 2 -k 16M --file-allocation=none --allow-overwrite=true --auto-file-renaming=false \
  --check-integrity=true --summary-interval=0
peer=$(awk -F': ' '/Elapsed/{n=split($2,a,":"); s=0; for(i=1;i<=n;i++) s=s*60+a[i]; print s}' "$SCRATCH/aria2.time")
peer_cpu=$(awk -F': ' '/User time/{u=$2} /System time/{s=$2} END{print u+s}' "$SCRATCH/aria2.time")

mibs() { python3 -c "print(f'{$bytes/$1/1048576:.0f}')"; }
nspb() { python3 -c "print(f'{$1/$bytes*1e9:.2f}')"; }
echo "download of $bytes bytes from 3 sources:"
echo "  launcher: ${ours}s, $(mibs "$ours") MiB/s, CPU ${ours_cpu}s ($(nspb "$ours_cpu") ns/byte), peak RSS $((ours_rss / 1024)) MiB"
echo "  aria2c:   ${peer}s, $(mibs "$peer") MiB/s, CPU ${peer_cpu}s ($(nspb "$peer_cpu") ns/byte)"
echo "throughput ratio (launcher/aria2c, aim >= 1.0): $(ratio "$peer" "$ours")"
echo "CPU per byte ratio (launcher/aria2c, aim <= 1.0): $(ratio "$ours_cpu" "$peer_cpu")"
echo "launcher peak memory (aim < 64 MB): $((ours_rss / 1024)) MiB"
