#!/usr/bin/env bash
# Kill-safety of the launcher's self-update: a launcher with a manifest key is
# offered a newer signed build of itself (the test build "vesk-launcher-next",
# 99.0.0) and is killed with SIGKILL, together with the launcher it started, at
# random moments of the check, download, swap, trial and clean-up, KILLS_PER_ROUND
# times per round; after each kill the program at its path must still run
# (`-h`, and its bytes those of the old or the new build), and an unkilled last
# start of each round must reach the new version. The last line is
# "rounds R kills K broken B" (aim: B = 0).
#   KILLS (200 at least in all), KILLS_PER_ROUND (5), MAX_MS (the latest kill
#   moment after a start, 2500), RATE (the server's bytes per second, so the
#   download takes about a second: the build's size), SEED
source "$(dirname "$0")/common.sh"
if [[ ${NO_BUILD:-0} != 1 ]]; then
  cmake --build "$BUILD" --target vesk-devserver vesk-launcher vesk-launcher-next >/dev/null
fi
mkdir -p "$SCRATCH/builds"
# Copies, so that a build running beside cannot change them under the benchmark.
cp "$LAUNCHER" "$SCRATCH/builds/old"
cp "${NEXT:-$BUILD/bin/vesk-launcher-next}" "$SCRATCH/builds/new"
LAUNCHER=$SCRATCH/builds/old NEXT=$SCRATCH/builds/new
KILLS=${KILLS:-200} KILLS_PER_ROUND=${KILLS_PER_ROUND:-5} MAX_MS=${MAX_MS:-2500} SEED=${SEED:-$RANDOM}
RANDOM=$SEED
mkdir -p "$SCRATCH/client/bin"
echo game >"$SCRATCH/client/bin/game"
"$DEVSERVER" keygen "$SCRATCH/key" 2>/dev/null
RATE=${RATE:-$(stat -c %s "$NEXT")}
start_devserver "$SCRATCH/client" --sign "$SCRATCH/key" --launcher "linux-x86_64=$NEXT" --rate "$RATE"
old_sum=$(sha256sum <"$LAUNCHER" | cut -c1-64) new_sum=$(sha256sum <"$NEXT" | cut -c1-64)

rounds=$(((KILLS + KILLS_PER_ROUND - 1) / KILLS_PER_ROUND)) kills=0 broken=0
# broken_at FOLDER: the program at the launcher's path is missing, foreign or does not run.
broken_at() {
  local exe=$1/vesk-launcher sum
  [[ -x $exe ]] || return 0
  sum=$(sha256sum <"$exe" | cut -c1-64)
  [[ $sum == "$old_sum" || $sum == "$new_sum" ]] || return 0
  ! "$exe" -h 2>/dev/null
}
# The launchers of the round in progress go with the benchmark.
LPID=
trap '[[ -z $LPID ]] || kill -9 -- "-$LPID" 2>/dev/null || true; cleanup' EXIT
# launch FOLDER: a start in a process group of its own; its leader's pid in LPID.
launch() {
  (cd "$1" && exec setsid ./vesk-launcher -serve 127.0.0.1:0 2>>"$1/log") &
  LPID=$!
}
for ((r = 1; r <= rounds; r++)); do
  home=$SCRATCH/round-$r
  mkdir -p "$home"
  cp "$LAUNCHER" "$home/vesk-launcher"
  cp "$SCRATCH/key.pub" "$home/manifest-key.pem"
  printf '{"server": "%s"}\n' "$SERVER" >"$home/launcher.json"
  for ((k = 0; k < KILLS_PER_ROUND; k++)); do
    launch "$home"
    sleep "$(printf '0.%03d' $((RANDOM % MAX_MS % 1000)))"
    sleep $((RANDOM % MAX_MS / 1000))
    kill -9 -- "-$LPID" 2>/dev/null || true
    wait "$LPID" 2>/dev/null || true
    kills=$((kills + 1))
    if broken_at "$home"; then
      broken=$((broken + 1))
      echo "round $r kill $k: broken launcher: $(ls -l "$home")" >&2
      cp "$LAUNCHER" "$home/vesk-launcher"
    fi
  done
  # Left alone, the next start finishes the update.
  launch "$home"
  reached=0
  for _ in $(seq 600); do
    if [[ $(sha256sum <"$home/vesk-launcher" | cut -c1-64) == "$new_sum" && ! -e $home/vesk-launcher.swap ]] &&
      grep -q 'the update is done\|keeping it' "$home/log"; then
      reached=1
      break
    fi
    sleep 0.1
  done
  kill -9 -- "-$LPID" 2>/dev/null || true
  wait "$LPID" 2>/dev/null || true
  if ((!reached)); then
    broken=$((broken + 1))
    echo "round $r: the new version was not reached; its log:" >&2
    tail -n 5 "$home/log" >&2
  fi
  rm -rf "$home"
done
echo "seed $SEED, rate $RATE bytes/s, latest kill ${MAX_MS} ms after a start"
echo "rounds $rounds kills $kills broken $broken"
