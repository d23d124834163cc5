#!/usr/bin/env bash
# Runs the ctest tests matching NAME again and again beside a CPU load, the way
# a busy CI machine runs them, until one fails or COUNT runs have passed.
# Usage: repeat-under-load.sh BUILD_DIR NAME [COUNT]
#   BUILD_DIR  a configured and built tree: build, build-tsan, build-windows (Wine)
#   NAME       a ctest regular expression (ctest -R)
#   COUNT      runs in a row that must pass (default 20)
# LOAD_PER_CORE busy processes per core beside the tests (default 2).
set -uo pipefail
tree=${1:?usage: repeat-under-load.sh BUILD_DIR NAME [COUNT]}
name=${2:?usage: repeat-under-load.sh BUILD_DIR NAME [COUNT]}
count=${3:-20}
[[ -f $tree/CTestTestfile.cmake ]] || { echo "$tree is not a built ctest tree" >&2; exit 2; }
cd "$tree" || exit 2
listed=$(ctest -N -R "$name" | grep -c '^ *Test *#')
((listed > 0)) || { echo "no test in $tree matches '$name'" >&2; exit 2; }

cores=$(nproc)
busy=$((cores * ${LOAD_PER_CORE:-2}))
load=()
stop_load() {
  for p in "${load[@]}"; do kill "$p" 2>/dev/null; done
  for p in "${load[@]}"; do wait "$p" 2>/dev/null; done
  load=()
}
trap stop_load EXIT
trap 'exit 130' INT TERM
for ((i = 0; i < busy; i++)); do
  bash -c 'while :; do :; done' &
  load+=($!)
done

echo "repeat-under-load: $listed test(s) matching '$name' in $tree, up to $count runs," \
  "beside $busy busy processes on $cores cores"
begin=$SECONDS
ctest -R "$name" --repeat "until-fail:$count" --output-on-failure
status=$?
average=$(cut -d' ' -f1-3 /proc/loadavg)
stop_load
if ((status == 0)); then
  echo "repeat-under-load: PASSED $count runs in a row in $((SECONDS - begin)) s (load average $average)"
else
  echo "repeat-under-load: FAILED (status $status) after $((SECONDS - begin)) s (load average $average)"
fi
exit $status
