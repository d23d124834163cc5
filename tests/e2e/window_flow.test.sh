#!/usr/bin/env bash
# The whole flow in the real launcher window on a virtual 1280x800 display:
# the page logs in by itself (-test-login demo:demo) against vesk-devserver,
# the client downloads from the server and its two mirrors with moving bars,
# a world is chosen, the agreement ticked and Enter pressed with the mouse,
# the game gets its command line and the launcher ends about two seconds later
# with status 0. Writes window-download.png and window-ready.png into the build
# folder.
set -euo pipefail
: "${VESK_LAUNCHER:?}" "${VESK_DEVSERVER:?}" "${VESK_BUILD_DIR:?}"

source "$(dirname "${BASH_SOURCE[0]}")/lib/session.sh"

fail() {
  echo "FAIL: $*" >&2
  if [[ -n $work ]]; then
    import -window root "$VESK_BUILD_DIR/window-flow-failure.png" 2>/dev/null &&
      echo "screen at the failure: $VESK_BUILD_DIR/window-flow-failure.png" >&2
    echo "--- launcher output:" >&2; cat "$work/launcher.log" >&2 2>/dev/null || true
    echo "--- devserver output:" >&2; cat "$work/devserver.log" >&2 2>/dev/null || true
  fi
  exit 1
}
# About 55 MiB: one 52 MiB file (sparse, so made at once) that the launcher
# fetches in 16 MiB chunks from all three listeners, a few small ones, and the
# game, which records its command line for the checks below.
make_client() {
  local c=$work/client
  mkdir -p "$c"/{bin,data,config}
  truncate -s 52M "$c/data/world.pak"
  head -c 1500000 /dev/urandom >"$c/data/sounds.pak"
  head -c 700000 /dev/urandom >"$c/data/textures.pak"
  printf '[client]\nversion=flow-1\n' >"$c/config/client.ini"
  cat >"$c/bin/game.sh" <<SCRIPT
#!/bin/sh
printf '%s\n' "\$@" >"$work/args.tmp" && mv "$work/args.tmp" "$work/args"
SCRIPT
  chmod 755 "$c/bin/game.sh"
}

# Ports of its own (0: free ones), never the demo's 8080. 1.5 MB/s on each of
# the three listeners makes the download last several seconds.
start_devserver() {
  "$VESK_DEVSERVER" --listen 127.0.0.1:0 --client "$work/client" --version flow-1 --exe bin/game.sh \
    --mirror 127.0.0.1:0 --mirror 127.0.0.1:0 --rate 1500000 2>"$work/devserver.log" &
  pids+=($!)
  retry 300 grep -q 'account service on http://' "$work/devserver.log" || fail "devserver did not start"
  server=$(grep -o 'account service on http://[0-9.:]*' "$work/devserver.log")
  server=${server##*http://}
  (($(grep -c '^.* mirror on http://127\.0\.0\.1:[0-9]*/patch/' "$work/devserver.log") == 2)) ||
    fail "devserver did not open two mirrors"
}


# The launcher's progress record, and one of its number or plain text members.
progress=
poll_progress() { progress=$(curl -sS --max-time 5 "http://127.0.0.1:$port/api/progress"); }
field() { grep -oP "\"$1\":\"?\K[^\",}]*" <<<"$progress" || true; }

# Screen position of a point given relative to the view's top-left corner.
click_at() {
  timeout 10 xdotool mousemove --sync $((view_x + $1)) $((view_y + $2)) click 1
  sleep 0.3
}

flow() {
  openbox --sm-disable >/dev/null 2>&1 &
  pids+=($!)
  retry 600 bash -c "xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'" || fail "openbox did not start"

  mkdir -p "$work/launcher"
  cp "$VESK_LAUNCHER" "$work/launcher/vesk-launcher"
  printf '{"server": "%s", "lang": "en"}\n' "$server" >"$work/launcher/launcher.json"
  (cd "$work/launcher" && exec ./vesk-launcher -test-login demo:demo) 2>"$work/launcher.log" &
  launcher=$!
  pids+=("$launcher")
  local wid
  wait_for_window
  retry 100 api_port || fail "no listening port of launcher $launcher"
  # The view fills the window's client area.
  read -r view_x view_y view_h < <(xwininfo -id "$wid" |
    awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF} /Height:/ {h=$NF} END {print x, y, h}')

  # The page logs in by itself and starts the update: follow it through the
  # download, with bytes that keep moving, to "done".
  local phase got need last_got=-1 moves=0 shot=
  for ((i = 0; i < 600; i++)); do
    sleep 0.1
    poll_progress || continue
    phase=$(field phase)
    case $phase in
      download)
        got=$(field got) need=$(field need)
        ((got > last_got && last_got >= 0)) && ((moves++)) || true
        last_got=$got
        # A third of the way, once the bars have been seen moving twice.
        if [[ -z $shot ]] && ((moves >= 2 && got * 3 >= need && got < need)); then
          import -window root "$VESK_BUILD_DIR/window-download.png"
          shot=$got
          echo "download screenshot at $got of $need bytes, $(field sources) sources"
        fi
        ;;
      done) break ;;
      error) fail "the update failed: $progress" ;;
    esac
  done
  [[ $phase == done ]] || fail "no finished update within 60 s; last progress $progress"
  ((moves >= 3)) || fail "download bytes moved only $moves times; last progress $progress"
  [[ -n $shot ]] || fail "the download ended before a screenshot could be taken"
  [[ $(field need) -gt $((52 << 20)) ]] || fail "downloaded $(field need) bytes, want the whole client: $progress"
  [[ $(field sources) == 3 ]] || fail "want the server and both mirrors as sources: $progress"

  # The page polls every 150 ms; it shows the ready state on its next round.
  sleep 1
  import -window root "$VESK_BUILD_DIR/window-ready.png"

  # Positions in the view (1000 wide, the footer at its bottom), measured in
  # the page at this size: the world "Quorvane" (id 1; the page chose the new
  # world 2), the text of the agreement label (ticks its box), Enter.
  click_at 767 200
  click_at 150 $((view_h - 25))
  click_at 887 $((view_h - 48))
  local started=$SECONDS
  retry 100 test -f "$work/args" || fail "the game did not start within 10 s of Enter"

  local want got_args
  want=$(printf '%s\n' -- "--server=$server" SESSION --account=demo --world=1)
  got_args=$(sed '3s/^--session=..*$/SESSION/' "$work/args")
  [[ $got_args == "$want" ]] || fail "game arguments:
$(cat "$work/args")
want -- --server=$server --session=<non-empty> --account=demo --world=1"

  # About two seconds later the launcher closes itself.
  expect_self_close "$started"
  cmp -s "$work/client/data/world.pak" "$work/launcher/game/data/world.pak" || fail "the downloaded client differs from the served one"
  echo "ok: whole flow in the window"
}

if [[ ${1:-} == --on-display ]]; then
  work=$(mktemp -d)
  export HOME=$work XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache XDG_CONFIG_HOME=$work/config
  make_client
  start_devserver
  flow
  exit
fi

timeout 240 xvfb-run -a -s "-screen 0 1280x800x24" bash "$0" --on-display
