# Shared by the Wine tests that drive the launcher in serve mode: its folder,
# the launcher's API, the demo server, a serve-mode start and the wait for a
# patch run's end. Source it after session.sh; set `work` and `home` (the
# launcher's folder) with set_up_home, or by hand.
source "$VESK_SOURCE_DIR/tests/windows/lib/checks.sh"
wine_run=${VESK_WINE:?set by ctest}

# A new $work with the launcher in $work/$1 ($home); $game is its game folder.
set_up_home() {
  work=$(mktemp -d)
  home="$work/$1"
  game="$home/game"
  mkdir -p "$home"
  cp "$VESK_LAUNCHER_EXE" "$home/vesk-launcher.exe"
}

api() { curl -s --max-time 20 "$url$1" ${2:+-d "$2"}; }
# The number after "NAME": in the JSON $2.
number() { grep -o "\"$1\":[0-9]*" <<<"$2" | head -n1 | cut -d: -f2; }

# start_devserver LOG ARGS...: vesk-devserver with ARGS (its --listen among
# them), logging to LOG; sets devserver (its PID) and server (host:port).
start_devserver() {
  local log=$1; shift
  "$VESK_DEVSERVER" "$@" 2>"$log" &
  devserver=$!
  pids+=("$devserver")
  retry 600 grep -qs 'account service on http://' "$log" || fail "devserver did not start: $(cat "$log")"
  server=$(grep -o 'account service on http://[0-9.:]*' "$log")
  server=${server##*http://}
}

# Serve mode from the folder $1 (default $home); sets launcher and url.
start_launcher() {
  : >"$work/serve.log"
  "$wine_run" "${1:-$home}/vesk-launcher.exe" -serve 127.0.0.1:0 2>"$work/serve.log" &
  launcher=$!
  pids+=("$launcher")
  retry 600 grep -q "UI: " "$work/serve.log" || fail "no UI line within 60 s: $(cat "$work/serve.log")"
  url=$(grep -o 'http://[^ ]*' "$work/serve.log" | head -n1 | tr -d '\r')
}

# Logs in and starts a patch run.
start_update() {
  api api/login '{"login":"demo","password":"demo"}' >/dev/null
  api api/update '{}' >/dev/null
}

# Waits for the end of the patch run (at most 120 s); sets progress, and wire
# to the last count of bytes on the wire seen while it ran.
wait_patch_end() {
  wire=0
  for _ in $(seq 1 1200); do
    progress=$(api api/progress)
    wire=$(number wire "$progress" || echo "$wire")
    grep -q '"phase":"\(done\|error\)"' <<<"$progress" && return
    sleep 0.1
  done
}
