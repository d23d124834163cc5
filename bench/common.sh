# Shared set-up of the patcher benchmarks: the build, a scratch folder on the
# project's disk, the demo server and the in-process driver.
set -euo pipefail
ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${BUILD:-$ROOT/build}
SCRATCH=${SCRATCH:-${TMPDIR:-/tmp}/vesk-bench-$$}
DEVSERVER=$BUILD/bin/vesk-devserver
LAUNCHER=${LAUNCHER:-$BUILD/bin/vesk-launcher}
DRIVER=$BUILD/bench/patch_driver
PIDS=()

cleanup() {
  local pid
  for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  [[ ${KEEP:-0} == 1 ]] || rm -rf "$SCRATCH"
}
trap cleanup EXIT

# NO_BUILD=1 uses the binaries as they are (a build may be running beside).
# The driver comes from the checkout BUILD was configured from, which need not
# be this one (bench/compare.sh).
need_build() {
  [[ ${NO_BUILD:-0} == 1 ]] && return 0
  local src
  src=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$BUILD/CMakeCache.txt")
  cmake --build "$BUILD" --target vesk-devserver vesk-launcher vesk_update >/dev/null
  mkdir -p "$BUILD/bench"
  if [[ ! -x $DRIVER || $src/bench/patch_driver.cpp -nt $DRIVER || $BUILD/libvesk_update.a -nt $DRIVER ]]; then
    g++ -std=c++23 -O2 -I"$src/src" "$src/bench/patch_driver.cpp" "$BUILD/libvesk_update.a" "$BUILD/libvesk_common.a" \
      -lcurl -lcrypto -lfmt -lzstd -pthread -o "$DRIVER"
  fi
}

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# start_devserver CLIENT_DIR [extra flags...]: sets SERVER (host:port)
start_devserver() {
  local dir=$1; shift
  SERVER=127.0.0.1:$(free_port)
  "$DEVSERVER" --listen "$SERVER" --client "$dir" --version bench --exe bin/game "$@" 2>"$SCRATCH/devserver.log" &
  PIDS+=($!)
  for _ in $(seq 200); do curl -fs "http://$SERVER/patch/manifest.json" -o /dev/null && return 0; sleep 0.1; done
  echo "the demo server did not come up:" >&2; cat "$SCRATCH/devserver.log" >&2; exit 1
}

# start_nginx CLIENT_DIR [PORTS]: Debian's nginx serving CLIENT_DIR under
# /patch/ with a manifest.json written by `vesk-devserver manifest` (with
# MANIFEST_FLAGS, e.g. --chunks), so the
# server is never the limit; sets SERVER (host:port). With PORTS > 1 the same
# folder is also served on PORTS - 1 more ports, listed in its mirrors.json
# and in MIRRORS. CLIENT_DIR may be a symbolic link, switched between runs.
start_nginx() {
  local dir=$1 ports=${2:-1} conf=$SCRATCH/nginx listen="" i
  # shellcheck disable=SC2086
  "$DEVSERVER" manifest "$dir" --version bench --exe bin/game ${MANIFEST_FLAGS:-} >/dev/null
  SERVER=${NGINX_HOST:-127.0.0.1}:$(free_port)
  MIRRORS=()
  for ((i = 1; i < ports; i++)); do MIRRORS+=("${NGINX_HOST:-127.0.0.1}:$(free_port)"); done
  for i in "$SERVER" "${MIRRORS[@]}"; do listen+="    listen $i;"$'\n'; done
  if ((ports > 1)); then write_mirrors "$dir"; fi
  mkdir -p "$conf"
  cat >"$conf/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $conf/nginx.pid;
error_log stderr error;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  client_body_temp_path $conf/body; proxy_temp_path $conf/proxy; fastcgi_temp_path $conf/fcgi;
  uwsgi_temp_path $conf/uwsgi; scgi_temp_path $conf/scgi;
  server {
$listen
    location /patch/ { alias $dir/; }
  }
}
CONF
  ${NGINX_WRAP:-} /usr/sbin/nginx -p "$conf" -c "$conf/nginx.conf" 2>"$SCRATCH/nginx.log" &
  PIDS+=($!)
  for _ in $(seq 200); do curl -fs "http://$SERVER/patch/manifest.json" -o /dev/null && return 0; sleep 0.1; done
  echo "nginx did not come up:" >&2; cat "$SCRATCH/nginx.log" >&2; exit 1
}

# write_mirrors CLIENT_DIR: its mirrors.json listing MIRRORS
write_mirrors() {
  local list="" m
  for m in "${MIRRORS[@]}"; do list+="${list:+,}\"http://$m/patch/\""; done
  printf '{"mirrors":[%s]}\n' "$list" >"$1/mirrors.json"
}

# peer_lists CLIENT_DIR OUT LISTS SOURCE...: LISTS.curl (for curl -K, each file
# from the sources in turn, written under OUT) and LISTS.aria2 (for aria2c -i,
# each file from every source, with its digest), from CLIENT_DIR/manifest.json.
peer_lists() {
  python3 - "$@" <<'PY'
import json, sys
root, out, lists, srcs = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
files = json.load(open(f"{root}/manifest.json"))["files"]
with open(f"{lists}.curl", "w") as c, open(f"{lists}.aria2", "w") as a:
    for i, f in enumerate(files):
        c.write(f'url = "http://{srcs[i % len(srcs)]}/patch/{f["path"]}"\noutput = "{out}/{f["path"]}"\n')
        a.write("\t".join(f"http://{s}/patch/{f['path']}" for s in srcs) + "\n")
        a.write(f"  out={f['path']}\n  checksum=sha-256={f['sha256']}\n")
PY
}

# serve_update GAME_DIR: the launcher program in serve mode (page server, API,
# patcher) from a home of its own updates GAME_DIR from SERVER; sets PEAK_KB
# to its peak resident memory (VmHWM). A later call on the same folder starts
# a new process, so each peak is one run's.
serve_update() {
  local game=$1 home=$SCRATCH/home pid ui progress=""
  mkdir -p "$home"
  cp "$LAUNCHER" "$home/vesk-launcher"
  printf '{"server": "%s", "patch": true, "game_dir": "%s"}\n' "$SERVER" "$game" >"$home/launcher.json"
  : >"$SCRATCH/serve.log"
  "$home/vesk-launcher" -serve 127.0.0.1:0 2>"$SCRATCH/serve.log" &
  pid=$!
  PIDS+=($pid)
  for _ in $(seq 100); do grep -q "UI: " "$SCRATCH/serve.log" && break; sleep 0.1; done
  ui=$(grep -o 'http://[^ ]*' "$SCRATCH/serve.log" | head -n1)
  curl -fsS -X POST "${ui}api/update" >/dev/null
  for _ in $(seq 3000); do  # at most 10 minutes
    progress=$(curl -fsS "${ui}api/progress")
    grep -q '"phase":"\(done\|error\)"' <<<"$progress" && break
    sleep 0.2
  done
  grep -q '"phase":"done"' <<<"$progress" || { echo "serve-mode update did not end: $progress" >&2; exit 1; }
  PEAK_KB=$(awk '/VmHWM/ {print $2}' "/proc/$pid/status")
  kill "$pid"
  wait "$pid" 2>/dev/null || true
}

# median of the numbers given
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END{print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

# the machine's load, printed beside each figure
load() { cut -d' ' -f1-3 /proc/loadavg; }

# ratio OURS PEER: OURS / PEER with three decimals
ratio() { python3 -c "print(f'{$1/$2:.3f}')"; }

# random_file PATH BYTES
random_file() { head -c "$2" /dev/urandom >"$1"; }

check_disk() {
  local need_gb=$1 avail
  avail=$(df -BG --output=avail "$(dirname "$SCRATCH")" | tail -1 | tr -dc 0-9)
  if ((avail < need_gb + 5)); then echo "needs ${need_gb} GB free beside $SCRATCH, $avail GB available" >&2; exit 1; fi
}
