#!/usr/bin/env bash
# Delta updates against the whole-file download of the same change, from
# nginx (the client folder as plain static files, indexes included) on three
# loopback ports: the patch server and two mirrors. A PACK-byte pack (default
# 1 GiB) is installed, then each change is published twice, once with indexes
# and once without, and the in-process patcher brings a copy of the installed
# folder up to date: whole, as a delta update that takes the old copy's
# chunks from the index kept when it was installed ("delta"), and as one that
# chunks the old copy ("chunking", the first update of a file installed
# without its index). Prints bytes over the wire (nginx's body bytes), wall
# time, CPU time and the check phase (which includes chunking the old copy)
# of each run, and the aims:
#   bytes <= changed bytes + 2 average chunks per changed region + index size
#   time  <= time to read the old copy + time to fetch the changed bytes
source "$(dirname "$0")/common.sh"
need_build
PACK=${PACK:-$((1 << 30))}
check_disk $((PACK * 8 / (1 << 30) + 1))
mkdir -p "$SCRATCH"

# The versions: v1 and four changes of it.
python3 - "$SCRATCH" "$PACK" <<'PY'
import os, random, sys
root, size = sys.argv[1], int(sys.argv[2])
rnd = random.Random(7)
def write(path, parts):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        for p in parts: f.write(p)
def copy(src, dst, edits):
    # edits: (offset, bytes) replacing in place
    os.makedirs(os.path.dirname(dst), exist_ok=True)
    with open(src, "rb") as s, open(dst, "wb") as d:
        while True:
            b = s.read(64 << 20)
            if not b: break
            d.write(b)
    with open(dst, "r+b") as d:
        for off, data in edits:
            d.seek(off); d.write(data)
v1 = f"{root}/v1/data/pack.bin"
write(v1, (os.urandom(min(64 << 20, size - i)) for i in range(0, size, 64 << 20)))
for v in ("v1", "scattered", "inserted", "renamed", "newpack"):
    write(f"{root}/{v}/bin/game", [b"#!/bin/sh\n"])
# 1 % rewritten at 100 scattered spots.
spot = size // 100 // 100
copy(v1, f"{root}/scattered/data/pack.bin", [(rnd.randrange(0, size - spot), os.urandom(spot)) for _ in range(100)])
# 16 MiB inserted 1 MiB from the start.
with open(v1, "rb") as s:
    head = s.read(1 << 20)
    def rest():
        while True:
            b = s.read(64 << 20)
            if not b: return
            yield b
    write(f"{root}/inserted/data/pack.bin", [head, os.urandom(16 << 20), *rest()])
# The same pack under another name; a new pack beside an unchanged one.
os.makedirs(f"{root}/renamed/data", exist_ok=True)
os.link(v1, f"{root}/renamed/data/pack-renamed.bin")
os.makedirs(f"{root}/newpack/data", exist_ok=True)
os.link(v1, f"{root}/newpack/data/pack.bin")
write(f"{root}/newpack/data/new.bin", (os.urandom(min(64 << 20, size // 4 - i)) for i in range(0, size // 4, 64 << 20)))
PY

# Each change twice: served with indexes ("delta") and without ("whole").
for v in v1 scattered inserted renamed newpack; do
  cp -al "$SCRATCH/$v" "$SCRATCH/$v-whole"
  mv "$SCRATCH/$v" "$SCRATCH/$v-delta"
  "$DEVSERVER" manifest "$SCRATCH/$v-whole" --version bench --exe bin/game 2>/dev/null
  "$DEVSERVER" manifest "$SCRATCH/$v-delta" --version bench --exe bin/game --index 2>/dev/null
done

p1=$(free_port) p2=$(free_port) p3=$(free_port)
mkdir -p "$SCRATCH/nginx"
cat >"$SCRATCH/nginx/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $SCRATCH/nginx/nginx.pid;
error_log $SCRATCH/nginx/error.log;
events { worker_connections 1024; }
http {
  log_format bytes '\$body_bytes_sent \$uri';
  access_log $SCRATCH/nginx/access.log bytes;
  sendfile on;
  client_body_temp_path $SCRATCH/nginx/body; proxy_temp_path $SCRATCH/nginx/proxy; fastcgi_temp_path $SCRATCH/nginx/fcgi;
  uwsgi_temp_path $SCRATCH/nginx/uwsgi; scgi_temp_path $SCRATCH/nginx/scgi;
  server { listen 127.0.0.1:$p1; location /patch/ { alias $SCRATCH/served/; } }
  server { listen 127.0.0.1:$p2; location /patch/ { alias $SCRATCH/served/; } }
  server { listen 127.0.0.1:$p3; location /patch/ { alias $SCRATCH/served/; } }
}
CONF
/usr/sbin/nginx -p "$SCRATCH/nginx" -c "$SCRATCH/nginx/nginx.conf" &
PIDS+=($!)
serve() {
  ln -sfn "$SCRATCH/$1" "$SCRATCH/served"
  printf '{"mirrors":["http://127.0.0.1:%s/patch/","http://127.0.0.1:%s/patch/"]}\n' "$p2" "$p3" >"$SCRATCH/$1/mirrors.json"
}
serve v1-delta
for _ in $(seq 50); do curl -fs "http://127.0.0.1:$p1/patch/manifest.json" -o /dev/null && break; sleep 0.1; done

# The installed v1, digest cache and kept index included, as every run starts from it.
"$DRIVER" "127.0.0.1:$p1" "$SCRATCH/installed" >/dev/null
old=$SCRATCH/installed/data/pack.bin
t_read=$( { /usr/bin/time -f %e cat "$old" >/dev/null; } 2>&1 )
t_hash=$( { /usr/bin/time -f %e sha256sum "$old" >/dev/null; } 2>&1 )

# run VERSION MODE: prints "bytes wall cpu check"
run() {
  local served=$2
  [[ $2 == chunking ]] && served=delta
  serve "$1-$served"
  rm -rf "$SCRATCH/game"
  cp -a "$SCRATCH/installed" "$SCRATCH/game"
  [[ $2 == chunking ]] && rm -r "$SCRATCH/game/.vesk-index-cache"
  sync
  : >"$SCRATCH/nginx/access.log"
  /usr/bin/time -f '%U %S' -o "$SCRATCH/run.time" "$DRIVER" "127.0.0.1:$p1" "$SCRATCH/game" >"$SCRATCH/run.out" 2>"$SCRATCH/run.log"
  grep -q 'result done' "$SCRATCH/run.out" || { cat "$SCRATCH/run.out" "$SCRATCH/run.log" >&2; exit 1; }
  local bytes wall cpu check
  bytes=$(awk '{s+=$1} END{print s}' "$SCRATCH/nginx/access.log")
  wall=$(awk '{print $2}' "$SCRATCH/run.out")
  cpu=$(awk '{print $1+$2}' "$SCRATCH/run.time")
  check=$(awk '{print $4}' "$SCRATCH/run.out")
  echo "$bytes $wall $cpu $check"
}
index_bytes() { find "$SCRATCH/$1-delta/.vesk-index" -type f -printf '%s\n' 2>/dev/null | awk '{s+=$1} END{print s+0}'; }

mib() { python3 -c "print(f'{$1/1048576:.1f}')"; }
echo "pack of $(mib "$PACK") MiB; reading the installed copy: ${t_read}s (sha256sum: ${t_hash}s); machine load: $(load)"
printf '%-10s %-8s %12s %9s %8s %8s\n' change mode "MiB on wire" "wall s" "CPU s" "check s"
declare -A changed=([scattered]=$((PACK / 100 / 100 * 100)) [inserted]=$((16 << 20)) [renamed]=$PACK [newpack]=$((PACK / 4)))
declare -A regions=([scattered]=100 [inserted]=1 [renamed]=1 [newpack]=1)
for v in scattered inserted renamed newpack; do
  read -r wb ww wc wk < <(run "$v" whole)
  read -r db dw dc dk < <(run "$v" delta)
  read -r cb cw cc ck < <(run "$v" chunking)
  printf '%-10s %-8s %12s %9s %8s %8s\n' "$v" whole "$(mib "$wb")" "$ww" "$wc" "$wk"
  printf '%-10s %-8s %12s %9s %8s %8s\n' "$v" delta "$(mib "$db")" "$dw" "$dc" "$dk"
  printf '%-10s %-8s %12s %9s %8s %8s\n' "$v" chunking "$(mib "$cb")" "$cw" "$cc" "$ck"
  idx=$(index_bytes "$v")
  aim_bytes=$((changed[$v] + 2 * regions[$v] * 32768 + idx))
  # Fetching the changed bytes takes what the whole download took per byte.
  aim_time=$(python3 -c "print(f'{$t_read + $ww * ${changed[$v]} / $wb:.2f}')")
  echo "  delta/whole: bytes $(ratio "$db" "$wb"), wall $(ratio "$dw" "$ww"), CPU $(ratio "$dc" "$wc"); index $(mib "$idx") MiB"
  echo "  chunking/whole: bytes $(ratio "$cb" "$wb"), wall $(ratio "$cw" "$ww"), CPU $(ratio "$cc" "$wc")"
  met() { python3 -c "print('met' if $1 <= $2 else 'NOT met')"; }
  echo "  aims: bytes $db <= $aim_bytes: $(met "$db" "$aim_bytes"); wall ${dw}s <= ${aim_time}s: $(met "$dw" "$aim_time") (chunking: ${cw}s, $(met "$cw" "$aim_time"))"
done
