#!/usr/bin/env bash
# Resume without waste: a ~300 MB client (one 120 MiB chunked pack, four 40 MiB
# whole files, small files) served by nginx at a player's line rate per
# connection; the launcher is killed with SIGKILL at random moments of the
# download KILLS times, then left to finish. Prints the bytes nginx sent divided
# by the client's size (aim <= 1.05) and whether any file at its final path was
# ever wrong (aim: never).
#   KILLS (12), RATE (nginx limit_rate per connection, 2m), SEED (random moments),
#   LAUNCHER (the launcher to measure, default the build's)
source "$(dirname "$0")/common.sh"
need_build
command -v nginx >/dev/null || { echo "nginx is missing: scripts/install-deps.sh installs nginx-light" >&2; exit 1; }
check_disk 1
KILLS=${KILLS:-12} RATE=${RATE:-2m} SEED=${SEED:-$RANDOM}
mkdir -p "$SCRATCH"
client=$SCRATCH/client game=$SCRATCH/game home=$SCRATCH/launcher
mkdir -p "$client/bin" "$client/data/small" "$home" "$game"
printf '#!/bin/sh\n' >"$client/bin/game"
random_file "$client/data/pack.big" $((120 << 20))
for f in a b c d; do random_file "$client/data/$f.dat" $((40 << 20)); done
for i in $(seq -w 20); do random_file "$client/data/small/$i.dat" $((1 << 20)); done
"$DEVSERVER" manifest "$client" --version bench --exe bin/game >/dev/null
bytes=$(python3 -c "import json,sys; print(sum(f['size'] for f in json.load(open(sys.argv[1]))['files']))" "$client/manifest.json")

# nginx from Debian: the client under /patch/, each connection capped, every
# request's bytes sent (headers included) logged.
port=$(free_port)
mkdir -p "$SCRATCH/nginx"
cat >"$SCRATCH/nginx/nginx.conf" <<EOF
daemon off;
worker_processes 1;
user root;
pid $SCRATCH/nginx/nginx.pid;
error_log $SCRATCH/nginx/error.log;
events { worker_connections 256; }
http {
    log_format sent '\$bytes_sent \$status "\$request" "\$http_range"';
    access_log $SCRATCH/nginx/access.log sent;
    client_body_temp_path $SCRATCH/nginx;
    proxy_temp_path $SCRATCH/nginx;
    fastcgi_temp_path $SCRATCH/nginx;
    uwsgi_temp_path $SCRATCH/nginx;
    scgi_temp_path $SCRATCH/nginx;
    server {
        listen 127.0.0.1:$port;
        limit_rate $RATE;
        location /patch/ { alias $client/; }
    }
}
EOF
nginx -c "$SCRATCH/nginx/nginx.conf" &
PIDS+=($!)
for _ in $(seq 100); do curl -fs "http://127.0.0.1:$port/patch/manifest.json" -o /dev/null && break; sleep 0.1; done
: >"$SCRATCH/nginx/access.log"  # the readiness probe is not the launcher's

cp "$LAUNCHER" "$home/vesk-launcher"
printf '{"server": "127.0.0.1:%s", "patch": true, "game_dir": "%s"}\n' "$port" "$game" >"$home/launcher.json"

# start_launcher: sets LPID and LPORT; the run is started.
start_launcher() {
  LPORT=$(free_port)
  "$home/vesk-launcher" -serve "127.0.0.1:$LPORT" 2>>"$SCRATCH/launcher.log" &
  LPID=$!
  PIDS+=("$LPID")
  for _ in $(seq 100); do curl -fs "http://127.0.0.1:$LPORT/api/state" -o /dev/null && break; sleep 0.05; done
  curl -fs -d '' "http://127.0.0.1:$LPORT/api/update" -o /dev/null
}
# "PHASE ERROR"; read without starting an interpreter, which can take seconds on
# a loaded machine and would move the kills' moments.
phase() { curl -fs "http://127.0.0.1:$LPORT/api/progress" | sed -n 's/^{"phase":"\([a-z]*\)".*"error":"\(.*\)"}$/\1 \2/p'; }

# Every file standing at its final path must be the manifest's.
wrong_placed() {
  python3 - "$client/manifest.json" "$game" <<'PY'
import hashlib, json, os, sys
m, game = json.load(open(sys.argv[1])), sys.argv[2]
for f in m["files"]:
    p = os.path.join(game, f["path"])
    if os.path.exists(p):
        h = hashlib.sha256()
        with open(p, "rb") as fh:
            for b in iter(lambda: fh.read(1 << 20), b""): h.update(b)
        if h.hexdigest() != f["sha256"]: print(f["path"])
PY
}

RANDOM=$SEED
wrong=0
t0=$(date +%s.%N)
for k in $(seq "$KILLS"); do
  start_launcher
  # A random moment 1 to 4 s after the update started: a dozen of them fall
  # within the download at the default rate.
  sleep "$((1 + RANDOM % 3)).$((RANDOM % 10))"
  p=$(phase)
  kill -KILL "$LPID"; wait "$LPID" 2>/dev/null || true
  bad=$(wrong_placed)
  [[ -z $bad ]] || { echo "kill $k: wrong file at its final path: $bad" >&2; wrong=1; }
  echo "kill $k at phase ${p%% *}"
  [[ $p == download* || $p == check* || $p == manifest* ]] || break
done
start_launcher
while :; do
  p=$(phase)
  case $p in done*|error*) break ;; esac
  sleep 0.2
done
kill "$LPID"; wait "$LPID" 2>/dev/null || true
t1=$(date +%s.%N)
[[ $p == done* ]] || { echo "the last run failed: $p" >&2; exit 1; }
bad=$(wrong_placed)
[[ -z $bad ]] || { echo "after the last run, wrong: $bad" >&2; wrong=1; }
left=$(find "$game" -name '*.part*' | wc -l)

kill -QUIT "$(cat "$SCRATCH/nginx/nginx.pid")"; wait 2>/dev/null || true
PIDS=()
sent=$(awk '{s += $1} END {print s}' "$SCRATCH/nginx/access.log")
pack=$(awk '/pack.big/ {s += $1} END {print s + 0}' "$SCRATCH/nginx/access.log")
echo "client $bytes bytes, $KILLS kills (seed $SEED), $RATE/s per connection, $(python3 -c "print(f'{$t1-$t0:.0f}')") s, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "nginx sent $sent bytes in all, $pack for the $((120)) MiB pack ($(ratio "$pack" $((120 << 20))) x)"
echo "files correct: $([[ $wrong == 0 ]] && echo yes || echo NO), partial files left: $left"
echo "bytes sent / client size (aim <= 1.05): $(ratio "$sent" "$bytes")"
