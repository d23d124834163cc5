#!/usr/bin/env bash
# The launcher window on a virtual 1280x800 display with a window manager that
# draws frames: found by its title, 1000x680 from outer edge to outer edge and
# centred, the page drawn inside, minimized and closed through /api/window,
# brought forward by a second launcher on its game folder, and closed through
# the frame. Without a display the launcher exits with status 2.
set -euo pipefail
: "${VESK_LAUNCHER:?}" "${VESK_BUILD_DIR:?}"

source "$(dirname "${BASH_SOURCE[0]}")/lib/session.sh"

start_launcher() {
  "$work/vesk-launcher" 2>>"$work/stderr" &
  launcher=$!
  pids+=("$launcher")
  wait_for_window
}

# Exit status of the launcher, which must end within $1 seconds of $2.
expect_exit() {
  retry $(($1 * 10)) bash -c "! kill -0 $launcher 2>/dev/null" || fail "launcher still running $1 s after $2"
  local status=0 p rest=()
  wait "$launcher" || status=$?
  for p in "${pids[@]}"; do [[ $p == "$launcher" ]] || rest+=("$p"); done
  pids=("${rest[@]}")
  [[ $status -eq 0 ]] || fail "launcher exit status $status, want 0; output: $(cat "$work/stderr")"
}

# "x y width height" of the window's outermost ancestor below the root: the
# frame the window manager drew around it.
frame_geometry() {
  local id=$1 root parent
  root=$(xwininfo -root | awk '/Window id:/ {print $4}')
  while parent=$(xwininfo -tree -id "$id" | awk '/Parent window id:/ {print $4}') && [[ $parent != "$root" ]]; do
    id=$parent
  done
  xwininfo -id "$id" | awk '/Absolute upper-left X/ {x=$NF} /Absolute upper-left Y/ {y=$NF}
                            /Width:/ {w=$NF} /Height:/ {h=$NF} END {print x, y, w, h}'
}

frame_is() { [[ $(frame_geometry "$wid") == "$1" ]]; }
iconified() { xprop -id "$wid" WM_STATE | grep -q 'window state: Iconic'; }
# A page draws many colours; an empty view is one flat colour.
page_drawn() { (($(import -window "$wid" png:- | convert - -format '%k' info:) > 64)); }

window_cases() {
  openbox --sm-disable >/dev/null 2>&1 &
  pids+=($!)
  retry 600 bash -c "xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'" || fail "openbox did not start"

  start_launcher
  # (1280 - 1000) / 2 = 140, (800 - 680) / 2 = 60
  retry 200 frame_is "140 60 1000 680" || fail "frame at $(frame_geometry "$wid"), want 140 60 1000 680"
  retry 300 page_drawn || fail "the page did not show in the window"
  import -window root "$VESK_BUILD_DIR/window.png"

  retry 100 api_port || fail "no listening port of launcher $launcher"
  local answer
  answer=$(curl -sS --max-time 5 -H 'Content-Type: application/json' -d '{"action":"minimize"}' \
    "http://127.0.0.1:$port/api/window")
  [[ $answer == '{"ok":true}' ]] || fail "minimize answered $answer"
  retry 100 iconified || fail "window not iconified: $(xprop -id "$wid" WM_STATE _NET_WM_STATE)"
  kill -0 "$launcher" || fail "launcher ended on minimize"

  # A second launcher on the same game folder brings the first one forward and ends.
  local second=0
  timeout 20 "$work/vesk-launcher" 2>"$work/second.stderr" || second=$?
  [[ $second -eq 0 ]] || fail "second launcher: exit status $second, want 0: $(cat "$work/second.stderr")"
  grep -q 'another launcher is already open on the game folder' "$work/second.stderr" ||
    fail "second launcher: $(cat "$work/second.stderr")"
  retry 100 bash -c "! xprop -id $wid WM_STATE | grep -q 'window state: Iconic'" ||
    fail "the first window stayed iconified: $(xprop -id "$wid" WM_STATE _NET_WM_STATE)"

  # The process may end before the answer is written; the exit status is what counts.
  curl -s --max-time 5 -d '{"action":"close"}' "http://127.0.0.1:$port/api/window" >/dev/null || true
  expect_exit 10 "the close request"

  # The frame's close (Alt+F4 in openbox) ends the loop the same way.
  start_launcher
  retry 200 frame_is "140 60 1000 680" || fail "second window at $(frame_geometry "$wid")"
  # On a loaded machine the key can arrive before openbox has made the window
  # active, and is then lost; it is sent again until the launcher has ended.
  local attempt
  for attempt in 1 2 3; do
    timeout 10 xdotool windowactivate --sync "$wid" key --clearmodifiers alt+F4 2>/dev/null || true
    retry 30 bash -c "! kill -0 $launcher 2>/dev/null" && break
  done
  expect_exit 10 "Alt+F4"
  echo "ok: window"
}

if [[ ${1:-} == --on-display ]]; then
  make_launcher_home
  window_cases
  exit
fi

make_launcher_home
status=0
timeout 20 env -u DISPLAY -u WAYLAND_DISPLAY "$work/vesk-launcher" 2>"$work/stderr" || status=$?
[[ $status -eq 2 ]] || fail "without a display: exit status $status, want 2"
grep -q 'cannot open the launcher window: no display' "$work/stderr" ||
  fail "without a display: message $(cat "$work/stderr")"
echo "ok: no display"

timeout 180 xvfb-run -a -s "-screen 0 1280x800x24" bash "$0" --on-display
