#!/usr/bin/env bash
# make demo: serves a generated demo client with vesk-devserver (account
# service and patch server on 127.0.0.1:8080, mirrors on :8081 and :8082) and
# runs the launcher against it from BUILD/demo/, in its window when a display
# is available, else serving its page on 127.0.0.1:8000. The server is stopped
# when the launcher exits or on Ctrl-C. Log in as demo / demo.
#
# The demo client is made once and kept in BUILD/demo-client; the launcher's
# game folder and launcher.json stay in BUILD/demo/, so a second run only
# checks. Remove BUILD/demo to download everything again.
# VESK_DEMO_RATE sets the bytes per second of each listener (default 6 MiB/s).
#
# VESK_DEMO_VERSION=2 publishes a second version instead (made once in
# BUILD/demo-client-2): world.pak with a few MiB rewritten and 2 MiB inserted
# near its start. The server publishes delta indexes, so a launcher that has
# the first version fetches only the changed part of world.pak (its log says
# how much).
set -euo pipefail

build=${1:?usage: scripts/demo.sh BUILD_DIR}
build=$(cd "$build" && pwd)
server_bin=$build/bin/vesk-devserver
launcher_bin=$build/bin/vesk-launcher
client=$build/demo-client
demo=$build/demo
rate=${VESK_DEMO_RATE:-6291456}
version=demo-1
second=${VESK_DEMO_VERSION:-1}
[[ $second == 1 || $second == 2 ]] || { echo "demo: VESK_DEMO_VERSION is 1 or 2" >&2; exit 1; }
exe=bin/vesk-game

for bin in "$server_bin" "$launcher_bin"; do
  [[ -x $bin ]] || { echo "demo: $bin is missing; run make build first" >&2; exit 1; }
done

# The demo game: shows the command line the launcher gave it, in a window when
# it can, and always in vesk-game.log beside itself.
write_game() {
  cat >"$1" <<'EOF'
#!/bin/sh
# Vesk Quorvane demo game: shows the command line it was started with.
here=$(cd "$(dirname "$0")" && pwd)
{
  echo "$(date '+%Y-%m-%d %H:%M:%S') started in $(pwd) with $# arguments:"
  for arg in "$@"; do echo "  $arg"; done
} >>"$here/vesk-game.log"
text="Vesk Quorvane demo game started with:"
for arg in "$@"; do text="$text
$arg"; done
if [ -n "${DISPLAY:-}" ]; then
  if command -v zenity >/dev/null 2>&1; then
    exec zenity --info --no-markup --title="Vesk Quorvane" --text="$text"
  elif command -v xmessage >/dev/null 2>&1; then
    exec xmessage -center -title "Vesk Quorvane" "$text"
  fi
fi
EOF
  chmod 0755 "$1"
}

# A few hundred MB in a few folders, one file over 48 MiB so the launcher
# fetches it in chunks from all three servers. Random bytes: nothing compresses
# or deduplicates. Made in a scratch folder and renamed, so an interrupted run
# never leaves a half-made client behind.
make_client() {
  local tmp=$client.tmp i
  rm -rf "$tmp"
  mkdir -p "$tmp"/{bin,data/textures,data/sounds,maps,config}
  echo "demo: generating the demo client in $client (once)"
  head -c $((80 << 20)) /dev/urandom >"$tmp/data/world.pak"
  for i in $(seq -w 1 40); do head -c $((2 << 20)) /dev/urandom >"$tmp/data/textures/tex_$i.pak"; done
  for i in $(seq -w 1 60); do head -c $((1 << 20)) /dev/urandom >"$tmp/data/sounds/sfx_$i.ogg"; done
  for i in $(seq -w 1 12); do head -c $((5 << 20)) /dev/urandom >"$tmp/maps/region_$i.map"; done
  for i in $(seq -w 1 30); do head -c $((4096 + 97 * 10#$i)) /dev/urandom >"$tmp/config/table_$i.dat"; done
  printf '[client]\nversion=%s\n' "$version" >"$tmp/config/client.ini"
  write_game "$tmp/$exe"
  mv "$tmp" "$client"
}

# The second version: the same client with world.pak changed in place at three
# spots (1 MiB each) and 2 MiB of new data inserted 64 KiB from its start.
make_second() {
  local tmp=$client-2.tmp
  rm -rf "$tmp"
  cp -a "$client" "$tmp"
  echo "demo: making the second version in $client-2 (once)"
  {
    head -c $((64 << 10)) "$client/data/world.pak"
    head -c $((2 << 20)) /dev/urandom
    tail -c +$(((64 << 10) + 1)) "$client/data/world.pak"
  } >"$tmp/data/world.pak"
  local at
  for at in 20 45 70; do
    head -c $((1 << 20)) /dev/urandom | dd of="$tmp/data/world.pak" bs=1M seek="$at" conv=notrunc status=none
  done
  printf '[client]\nversion=demo-2\n' >"$tmp/config/client.ini"
  mv "$tmp" "$client-2"
}

[[ -d $client ]] || make_client
write_game "$client/$exe"  # current even in a client made by an older script
if [[ $second == 2 ]]; then
  [[ -d $client-2 ]] || make_second
  client=$client-2 version=demo-2
  write_game "$client/$exe"
fi

# A busy port would let the launcher talk to someone else's server.
ports=(8080 8081 8082)
[[ -n ${DISPLAY:-} ]] || ports+=(8000)
for port in "${ports[@]}"; do
  if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
    echo "demo: 127.0.0.1:$port is in use (another demo running?); stop that program first" >&2
    exit 1
  fi
done

server_pid= launcher_pid=
stop() {
  local pid=$1
  [[ -n $pid ]] && kill -0 "$pid" 2>/dev/null || return 0
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}
cleanup() {
  stop "$launcher_pid"
  stop "$server_pid"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The demo signs its manifest with a key of its own, made once; the demo
# launcher trusts it through manifest-key.pem beside itself.
key=$build/demo-signing.key
[[ -f $key ]] || "$server_bin" keygen "$key"

"$server_bin" --listen 127.0.0.1:8080 --client "$client" --version "$version" --exe "$exe" \
  --mirror 127.0.0.1:8081 --mirror 127.0.0.1:8082 --rate "$rate" --index --sign "$key" &
server_pid=$!

# Ready once the patch server answers; a server that quit (a busy port) ends the demo.
ready=
for _ in $(seq 1 600); do
  kill -0 "$server_pid" 2>/dev/null || break
  curl -sf -o /dev/null http://127.0.0.1:8080/patch/manifest.json && { ready=1; break; }
  sleep 0.1
done
[[ -n $ready ]] && kill -0 "$server_pid" 2>/dev/null || { echo "demo: vesk-devserver did not start (see above)" >&2; exit 1; }

mkdir -p "$demo"
cp -f "$launcher_bin" "$demo/vesk-launcher"
cp -f "$key.pub" "$demo/manifest-key.pem"
cd "$demo"
echo "demo: log in as demo / demo; the game logs its command line to $demo/game/$exe.log"
# The launcher runs in the background so that a signal to this script alone
# (not only Ctrl-C in its terminal) ends both programs at once.
if [[ -n ${DISPLAY:-} ]]; then
  ./vesk-launcher &
else
  echo "demo: no display; open http://127.0.0.1:8000/ in a browser, Ctrl-C to stop"
  ./vesk-launcher -serve 127.0.0.1:8000 &
fi
launcher_pid=$!
status=0
wait "$launcher_pid" || status=$?
launcher_pid=
exit "$status"
