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
  export HOME=$work XDG_DATA_HOME=$work/data XDG_CACHE_HOME=$work/cache XDG_CONFIG_HOME=$work/config
}

# Sets `port` to the loopback port of the launcher with PID $launcher (window
# mode logs no address).
api_port() {
  port=$(ss -ltnpH | awk -v p="pid=$launcher," 'index($0, p) {n = split($4, a, ":"); print a[n]; exit}')
  [[ -n $port ]]
}
