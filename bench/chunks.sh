#!/usr/bin/env bash
# Compressed chunks over a 100 Mbit/s link: a real mixed client of about
# CLIENT_MB (default 1000) MB copied from the files of installed Debian
# packages (programs, libraries, resource packs, fonts; nothing generated),
# published with `vesk-devserver manifest --chunks` and served by Debian's
# nginx on three ports inside a network namespace, reached over a veth pair
# whose server side sends through a tbf qdisc of RATE (default 100mbit).
# Contenders, one run each into an empty folder: the launcher (in-process
# patcher, chunks), `curl --parallel --parallel-max 12` over the files and
# aria2c -j 12 from the three ports (PEERS="curl" leaves aria2c out). Printed
# for each: client bytes per second as a share of the link's raw rate, the
# bytes that crossed the link and peak resident memory. Then the launcher
# program in serve mode fetches the same over the link: its peak memory. Then
# a second version with about 1 % of the chunks rewritten, which the launcher
# fetches over the first (its bytes on the wire against the stored size of
# the new chunks). Needs root (namespace, qdisc); removes what it creates.
# Aims: launcher >= 2.5 x the link (peers <= 1.0 x); wire <= 1.05 x the
# stored chunks; second version's wire <= new chunks + 1 %; serve mode <= 32 MB.
source "$(dirname "$0")/common.sh"
need_build
command -v aria2c >/dev/null || { echo "aria2c is missing: scripts/install-deps.sh installs it" >&2; exit 1; }
CLIENT_MB=${CLIENT_MB:-1000}
RATE=${RATE:-100mbit}
check_disk $((CLIENT_MB * 4 / 1000 + 1))
NS=vesk-bench-$$
VETH_HOST=vbh$$ VETH_NS=vbn$$
HOST_IP=10.213.0.1 NS_IP=10.213.0.2

net_cleanup() {
  ip link del "$VETH_HOST" 2>/dev/null || true
  ip netns del "$NS" 2>/dev/null || true
}
trap 'cleanup; net_cleanup' EXIT
ip netns add "$NS"
ip link add "$VETH_HOST" type veth peer name "$VETH_NS"
ip link set "$VETH_NS" netns "$NS"
ip addr add "$HOST_IP/30" dev "$VETH_HOST"
ip link set "$VETH_HOST" up
ip netns exec "$NS" ip addr add "$NS_IP/30" dev "$VETH_NS"
ip netns exec "$NS" ip link set "$VETH_NS" up
ip netns exec "$NS" ip link set lo up
ip netns exec "$NS" tc qdisc add dev "$VETH_NS" root tbf rate "$RATE" burst 64kb latency 100ms
rate_bytes=$(python3 -c "
r='$RATE'.lower(); m={'kbit':1e3,'mbit':1e6,'gbit':1e9}
print(next(float(r[:-len(k)])*v/8 for k,v in m.items() if r.endswith(k)))")

# The client: regular files of the largest installed packages until CLIENT_MB.
client=$SCRATCH/v1
mkdir -p "$client/bin"
printf '#!/bin/sh\n' >"$client/bin/game"
python3 - "$client" "$CLIENT_MB" <<'PY'
import os, shutil, subprocess, sys
root, budget = sys.argv[1], int(sys.argv[2]) * 10**6
pkgs = subprocess.run(["dpkg-query", "-W", "-f=${Installed-Size}\t${Package}\n"], capture_output=True, text=True).stdout
total = 0
for line in sorted(pkgs.splitlines(), key=lambda l: -int(l.split("\t")[0] or 0)):
    pkg = line.split("\t")[1]
    for path in subprocess.run(["dpkg", "-L", pkg], capture_output=True, text=True).stdout.splitlines():
        if total >= budget: break
        if not os.path.isfile(path) or os.path.islink(path) or ".." in path: continue
        dest = os.path.join(root, "pkg", pkg.replace(":", "_") + path)
        if os.path.exists(dest): continue
        os.makedirs(os.path.dirname(dest), exist_ok=True)
        try: shutil.copyfile(path, dest)
        except OSError: continue
        total += os.path.getsize(dest)
    if total >= budget: break
print(f"client: {total} bytes", file=sys.stderr)
PY
client_bytes=$(du -sb "$client" | cut -f1)

MANIFEST_FLAGS=--chunks NGINX_HOST=$NS_IP NGINX_WRAP="ip netns exec $NS" start_nginx "$client" 3
sources=("$SERVER" "${MIRRORS[@]}")
stored=$(du -sb "$client/.vesk-chunks" --exclude='*.vqc' | cut -f1)
out=$SCRATCH/out
peer_lists "$client" "$out" "$SCRATCH/list" "${sources[@]}"

rx() { cat "/sys/class/net/$VETH_HOST/statistics/rx_bytes"; }
# TCP segments the servers sent again (the shaped queue drops some): part of the wire.
resent() { ip netns exec "$NS" nstat -saz TcpRetransSegs | awk '/TcpRetransSegs/ {print $2}'; }
now() { date +%s.%N; }
# run NAME COMMAND...: one run; prints its share of the link, its bytes on the
# wire and its peak resident memory
run() {
  local name=$1 t0 r0 s0 secs wire; shift
  r0=$(rx); s0=$(resent); t0=$(now)
  /usr/bin/time -f %M -o "$SCRATCH/peak" "$@" >/dev/null
  secs=$(python3 -c "print($(now) - $t0)"); wire=$(($(rx) - r0))
  printf '  %-9s %7.1fs  client %6.2f x link  wire %12d bytes (%.3f x stored chunks, %d segments resent)' \
    "$name" "$secs" "$(python3 -c "print($client_bytes / $secs / $rate_bytes)")" "$wire" \
    "$(python3 -c "print($wire / $stored)")" $(($(resent) - s0))
  printf '  peak %.1f MB  load %s\n' "$(python3 -c "print($(tail -n1 "$SCRATCH/peak") / 1024)")" "$(load)"
}
fresh() { rm -rf "$out"; mkdir -p "$out"; sync; }
echo "client $client_bytes bytes in $(find "$client" -type f -not -path '*/.vesk-chunks/*' | wc -l) files;" \
  "stored chunks $stored bytes; link $RATE"
fresh; run launcher "$DRIVER" "$SERVER" "$out"
launcher_out=$out.launcher; mv "$out" "$launcher_out"
for peer in ${PEERS:-curl aria2c}; do
  fresh
  case $peer in
    curl) run curl curl -fsS --parallel --parallel-max 12 --no-progress-meter --create-dirs -K "$SCRATCH/list.curl" ;;
    aria2c) run aria2c aria2c -q -i "$SCRATCH/list.aria2" -d "$out" -j 12 -x 1 --file-allocation=none \
      --check-integrity=true --allow-overwrite=true --auto-file-renaming=false --summary-interval=0 ;;
  esac
done

# Serve mode: the launcher program itself (page server, API, patcher) updates
# the client over the link; its peak resident memory (the peers' are above).
fresh
serve_update "$out"
printf '  serve-mode launcher peak %.1f MB (aim <= 32)  load %s\n' "$(python3 -c "print($PEAK_KB / 1024)")" "$(load)"
rm -rf "$out"

# Version 2: 64 bytes rewritten every 3.2 MB of every client file of 1 MB or
# more (about 1 % of the chunks).
cp "$client/manifest.json" "$SCRATCH/manifest.v1.json"
python3 - "$client" <<'PY'
import os, sys
for d, _, names in os.walk(sys.argv[1]):
    if ".vesk-chunks" in d: continue
    for n in names:
        p = os.path.join(d, n)
        if p == os.path.join(sys.argv[1], "manifest.json"): continue
        size = os.path.getsize(p)
        if size < 1 << 20: continue
        with open(p, "r+b") as f:
            for at in range(size // 2 % 3_200_000, size - 64, 3_200_000):
                f.seek(at); f.write(os.urandom(64))
PY
before=$stored
# shellcheck disable=SC2086
"$DEVSERVER" manifest "$client" --version bench2 --exe bin/game --chunks >/dev/null
new=$(($(du -sb "$client/.vesk-chunks" --exclude='*.vqc' | cut -f1) - before))
# What the launcher must fetch besides the new chunks: the manifest and the
# chunk index of every changed file (each lists all the file's chunks).
meta=$(python3 - "$client" "$SCRATCH/manifest.v1.json" <<'PY'
import json, os, sys
root = sys.argv[1]
old = {f["path"]: f.get("chunksSha256") for f in json.load(open(sys.argv[2]))["files"]}
new = json.load(open(f"{root}/manifest.json"))["files"]
print(os.path.getsize(f"{root}/manifest.json") + sum(os.path.getsize(os.path.join(root, f["chunks"]))
      for f in new if f.get("chunks") and old.get(f["path"]) != f["chunksSha256"]))
PY
)
echo "version 2: new stored chunks $new bytes; manifest and changed files' chunk indexes $meta bytes"
r0=$(rx) s0=$(resent)
"$DRIVER" "$SERVER" "$launcher_out" >/dev/null
wire=$(($(rx) - r0))
printf '  launcher  wire %d bytes = new chunks x %.3f (aim <= 1.01), = (new chunks + indexes) x %.3f;' \
  "$wire" "$(python3 -c "print($wire / max($new, 1))")" "$(python3 -c "print($wire / max($new + $meta, 1))")"
printf ' %d segments resent  load %s\n' $(($(resent) - s0)) "$(load)"
