# Shared by the shell tests that run the real launcher: the processes they
# start, their temporary folder, waiting, and finding the launcher's port.
# Source it, then set `work` (see make_launcher_home) and add PIDs to `pids`.

pids=()
work=

# Tests may redefine fail() to print more before they exit.
fail() { echo "FAIL: $*" >&2; exit 1; }

cleanup() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  # The view's helper processes may still be writing their caches for a moment.
  [[ -z $work ]] || retry 50 rm -rf "$work" 2>/dev/null || rm -rf "$work"
}
trap cleanup EXIT

# Until "$@" succeeds, at most $1 tenths of a second.
retry() {
  local n=$1; shift
  until "$@"; do
    ((n-- > 0)) || return 1
    sleep 0.1
  done
}

# A fresh folder holding a copy of the launcher, which keeps launcher.json and
# the browser view's profile beside it.
make_launcher_home() {
  work=$(mktemp -d)
  cp "$VESK_LAUNCHER" "$work/vesk-launcher"
  export HOME=$work XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache XDG_CONFIG_HOME=$work/config \
    XDG_STATE_HOME=$work/state
}

# Sets `port` to the loopback port of the launcher with PID $launcher (window
# mode logs no address).
api_port() {
  port=$(ss -ltnpH | awk -v p="pid=$launcher," 'index($0, p) {n = split($4, a, ":"); print a[n]; exit}')
  [[ -n $port ]]
}

# The launcher ($launcher) asked to play at $1 (bash SECONDS) must still run a
# second later, then close itself with status 0 about two seconds after it.
expect_self_close() {
  local started=$1 status=0 p rest=()
  sleep 1
  kill -0 "$launcher" 2>/dev/null || fail "the launcher ended at once, not two seconds after the start"
  retry 100 bash -c "! kill -0 $launcher 2>/dev/null" || fail "launcher still running 11 s after the start"
  wait "$launcher" || status=$?
  for p in "${pids[@]}"; do [[ $p == "$launcher" ]] || rest+=("$p"); done
  pids=("${rest[@]}")
  [[ $status -eq 0 ]] || fail "launcher exit status $status, want 0: $(cat "$work/stderr" 2>/dev/null)"
  ((SECONDS - started <= 6)) || fail "the launcher took $((SECONDS - started)) s to close"
}

# Sets `wid` to the launcher window once it shows, within 30 s. Polled rather
# than `xdotool search --sync`, which dies on an X error when a window it looks
# at vanishes meanwhile, as start-up windows do.
find_window() {
  wid=$(xdotool search --onlyvisible --name '^Vesk Quorvane$' 2>/dev/null | head -1)
  [[ -n $wid ]]
}
wait_for_window() {
  retry 300 find_window || fail "no window titled \"Vesk Quorvane\" within 30 s; launcher output: $(cat "$work/stderr" 2>/dev/null)"
}
