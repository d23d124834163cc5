#!/usr/bin/env bash
# The launcher replaces itself with a newer signed build at start: swapped and
# restarted with the same arguments, reverted when the new one dies, never
# without a key, never a package's copy, never a wrong digest or an older build;
# a busy file retried, a second start during a trial kept out of it.
set -uo pipefail
launcher=${VESK_LAUNCHER:?set by ctest}
next=${VESK_LAUNCHER_NEXT:?set by ctest}
devserver=${VESK_DEVSERVER:?set by ctest}
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
  # Each case's launchers, the ones they started too, are one process group.
  for pidfile in "$work"/*/pid; do [[ -f $pidfile ]] && kill -9 -- "-$(cat "$pidfile")" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
passed=0 failed=0
version=$(<"$VESK_SOURCE_DIR/packaging/VERSION")  # of the launcher under test
check() {  # check NAME CONDITION...
  local name=$1; shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL: $name"; fi
}
wait_for() {  # wait_for SECONDS CONDITION...: true once CONDITION holds
  local until=$((SECONDS + $1)); shift
  until "$@"; do ((SECONDS < until)) || return 1; sleep 0.1; done
}

"$devserver" keygen "$work/key" 2>/dev/null
mkdir -p "$work/client/bin"
echo game >"$work/client/bin/game"
# Builds that die at once and that never answer, with the tag that names their version.
printf '#!/bin/sh\n# vesk-launcher-version:98.0.0\0\nexit 3\n' >"$work/dies-at-once"
printf '#!/bin/sh\n# vesk-launcher-version:97.0.0\0\nexec sleep 600\n' >"$work/never-answers"
chmod +x "$work/dies-at-once" "$work/never-answers"

# serve NAME BUILD [--sign]: a patch server offering BUILD; its base URL in $patch.
serve() {
  local name=$1 build=$2; shift 2
  "$devserver" --listen 127.0.0.1:0 --client "$work/client" --version 1 --exe bin/game \
    --launcher "linux-x86_64=$build" "$@" 2>"$work/$name.server.log" & pids+=($!)
  wait_for 10 grep -q 'patch server on http://' "$work/$name.server.log"
  server=$(grep -o 'patch server on http://[^ /]*' "$work/$name.server.log" | sed 's|patch server on http://||')
}

# start NAME [key [FLAG...]]: a copy of the launcher in its own folder, serving
# its page, pointed at $server; the key installed when given.
start() {
  local dir="$work/$1"
  mkdir -p "$dir"
  cp "$launcher" "$dir/vesk-launcher"
  printf '{"server": "%s"}\n' "$server" >"$dir/launcher.json"
  [[ ${2:-} == key ]] && cp "$work/key.pub" "$dir/manifest-key.pem"
  (cd "$dir" && exec setsid ./vesk-launcher -serve 127.0.0.1:0 "${@:3}" 2>>"$dir/log") & echo $! >"$dir/pid"
}
# The page address the newest launcher in NAME's folder logged.
page() { grep -o 'UI: http://[^ ]*' "$work/$1/log" | tail -n1 | sed 's/UI: //'; }
self_update() { curl -s --max-time 5 "$(page "$1")api/self-update"; }
same() { cmp -s "$1" "$2"; }
logged() { grep -q "$2" "$work/$1/log"; }
# Ends NAME's launchers. One just started may not lead its own group yet: then
# the process itself is ended, or `wait` would wait for it for ever.
stop() {
  local pid
  pid=$(cat "$work/$1/pid")
  kill -9 -- "-$pid" 2>/dev/null || kill -9 "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
}

# A newer build: swapped, restarted with the same arguments, and the new one says so.
serve newer "$next" --sign "$work/key"
start newer key
check "newer: the new program is in place" wait_for 60 same "$work/newer/vesk-launcher" "$next"
check "newer: restarted with the same arguments" wait_for 30 bash -c "[[ \$(grep -c 'UI: http://127.0.0.1:' '$work/newer/log') == 2 ]]"
check "newer: the new one says it is 99.0.0" grep -q '"phase":"updated".*"version":"99.0.0"' <<<"$(self_update newer)"
check "newer: the old launcher ended" wait_for 10 bash -c "! kill -0 $(cat "$work/newer/pid") 2>/dev/null"
check "newer: nothing left beside it" wait_for 10 bash -c "! ls '$work/newer' | grep -Eq '\.(old|swap|ready|part)$'"
stop newer

# Equal and lower builds: nothing happens.
serve equal "$launcher" --sign "$work/key"
start equal key
check "equal: checked, nothing to do" wait_for 30 logged equal "no newer version offered; this is $version"
check "equal: the page has nothing to say" grep -q '"phase":""' <<<"$(self_update equal)"
check "equal: not replaced" same "$work/equal/vesk-launcher" "$launcher"
check "equal: no download" bash -c "! ls '$work/equal' | grep -q '\.part$'"
stop equal

# A wrong digest: the build changes after the manifest was signed.
cp "$next" "$work/tampered"
serve digest "$work/tampered" --sign "$work/key"
printf 'X' | dd of="$work/tampered" bs=1 seek=100 conv=notrunc 2>/dev/null
start digest key
check "digest: refused in the log" wait_for 60 logged digest "SHA-256 mismatch"
check "digest: the old one stays" same "$work/digest/vesk-launcher" "$launcher"
check "digest: the page says it failed" grep -q '"phase":"failed"' <<<"$(self_update digest)"
check "digest: the download is gone" bash -c "! ls '$work/digest' | grep -q '\.part$'"
stop digest

# A build that exits at once: the old one is put back, restarted, and never tries it again.
serve dies "$work/dies-at-once" --sign "$work/key"
start dies key
check "dies: reverted in the log" wait_for 60 logged dies "version 98.0.0 ended before it answered"
check "dies: the old program is back" same "$work/dies/vesk-launcher" "$launcher"
check "dies: restarted" wait_for 30 bash -c "[[ \$(grep -c 'UI: http' '$work/dies/log') == 2 ]]"
check "dies: phase reverted" grep -q '"phase":"reverted".*' <<<"$(self_update dies)"
check "dies: remembered" grep -qx '98.0.0' "$work/dies/vesk-launcher.skip"
stop dies
# The restarted old launcher logs the next line too: only the new one's counts.
mv "$work/dies/log" "$work/dies/log.before"
start dies key
check "dies: not tried again" wait_for 30 logged dies "version 98.0.0 failed to start before; not tried again"
stop dies

# A build that never answers: ended when its time is up, then as above; the
# restarted old one keeps the short limit it was given.
serve silent "$work/never-answers" --sign "$work/key"
start silent key -update-trial 2
check "silent: reverted in the log" wait_for 60 logged silent "version 97.0.0 did not answer in time"
check "silent: the old program is back" same "$work/silent/vesk-launcher" "$launcher"
check "silent: restarted" wait_for 30 bash -c "[[ \$(grep -c 'UI: http' '$work/silent/log') == 2 ]]"
check "silent: restarted with the same arguments" pgrep -s "$(cat "$work/silent/pid")" -f 'vesk-launcher -serve 127.0.0.1:0 -update-trial 2$'
check "silent: the build was ended" bash -c "! pgrep -s $(cat "$work/silent/pid") -f 'sleep 600'"
check "silent: remembered" grep -qx '97.0.0' "$work/silent/vesk-launcher.skip"
stop silent

# A file in the way of the swap for a while (a scanner holding it): tried
# again until it goes, then installed; the version is not skipped.
serve busy "$next" --sign "$work/key"
mkdir -p "$work/busy/vesk-launcher.old/held"
start busy key
check "busy: the swap is tried again" wait_for 60 logged busy "trying again"
rm -rf "$work/busy/vesk-launcher.old"
check "busy: then installed" wait_for 60 logged busy "version 99.0.0 is up; the update is done"
check "busy: the new program is in place" same "$work/busy/vesk-launcher" "$next"
check "busy: not skipped" test ! -e "$work/busy/vesk-launcher.skip"
stop busy

# No key: never replaced; one log line once the patcher's manifest offers a newer build.
serve nokey "$next"
start nokey
wait_for 20 grep -q 'UI: http' "$work/nokey/log"
curl -s --max-time 5 -X POST -d '{}' "$(page nokey)api/update" >/dev/null
check "no key: one line" wait_for 30 logged nokey "version 99.0.0 is offered, but this launcher has no manifest key"
check "no key: not replaced" same "$work/nokey/vesk-launcher" "$launcher"
check "no key: nothing downloaded" bash -c "! ls '$work/nokey' | grep -q '\.part$'"
stop nokey

# A package's copy (its starter hands over the per-user folder): not replaced, the page says where to get it.
serve package "$next" --sign "$work/key"
mkdir -p "$work/package-home"
printf '{"server": "%s"}\n' "$server" >"$work/package-home/launcher.json"
VESK_LAUNCHER_HOME="$work/package-home" start package key
check "package: the log says where to get it" wait_for 30 logged package "update it from the system's package source"
check "package: the page says it" grep -q '"phase":"package"' <<<"$(self_update package)"
check "package: not replaced" same "$work/package/vesk-launcher" "$launcher"
stop package

# A kill during the trial: the next start of the unproven build puts the old
# one back and keeps the build as its download, which the old one then
# installs without fetching it again (the server has lost it).
cp "$next" "$work/killed-build"
serve killed "$work/killed-build" --sign "$work/key"
rm "$work/killed-build"
mkdir -p "$work/killed"
cp "$next" "$work/killed/vesk-launcher"
cp "$launcher" "$work/killed/vesk-launcher.old"
cp "$work/key.pub" "$work/killed/manifest-key.pem"
echo '{"from":"'"$version"'","to":"99.0.0"}' >"$work/killed/vesk-launcher.swap"
printf '{"server": "%s"}\n' "$server" >"$work/killed/launcher.json"
(cd "$work/killed" && exec setsid ./vesk-launcher -serve 127.0.0.1:0 2>>"$work/killed/log") & echo $! >"$work/killed/pid"
check "killed: the old one is put back" wait_for 30 logged killed "was not confirmed before the launcher ended; putting 1.0.0 back"
check "killed: then updated from the kept build" wait_for 60 logged killed "version 99.0.0 is up; the update is done"
check "killed: the new program is in place" same "$work/killed/vesk-launcher" "$next"
check "killed: no trial left" wait_for 10 bash -c "! ls '$work/killed' | grep -Eq '\.(old|swap|ready|part)$'"
stop killed

# A second start during a trial (a double-click; the launcher handing over
# holds the update lock while its new version proves itself): it waits for
# the trial to end rather than put the old build back under the new one.
mkdir -p "$work/double"
cp "$next" "$work/double/vesk-launcher"
cp "$launcher" "$work/double/vesk-launcher.old"
echo '{"from":"'"$version"'","to":"99.0.0"}' >"$work/double/vesk-launcher.swap"
printf '{"server": "%s"}\n' "$server" >"$work/double/launcher.json"
touch "$work/double/trial"
flock "$work/double/vesk-launcher.lock" sh -c 'while [ -e "$1" ]; do sleep 0.05; done' _ "$work/double/trial" &
holder=$!
pids+=($holder)
wait_for 10 bash -c "! flock -n '$work/double/vesk-launcher.lock' true"
(cd "$work/double" && exec setsid ./vesk-launcher -serve 127.0.0.1:0 2>>"$work/double/log") & echo $! >"$work/double/pid"
check "double: the second start waits for the trial" wait_for 30 logged double "waiting for the launcher that is updating"
check "double: the trial is left alone" same "$work/double/vesk-launcher" "$next"
# The trial passes: the new version answered, the handing-over launcher keeps it and ends.
echo 99.0.0 >"$work/double/vesk-launcher.ready"
rm "$work/double/vesk-launcher.swap" "$work/double/vesk-launcher.old" "$work/double/vesk-launcher.ready" "$work/double/trial"
check "double: then it starts as the new version" wait_for 30 logged double "UI: http"
check "double: nothing put back" bash -c "! grep -q 'putting' '$work/double/log' && cmp -s '$work/double/vesk-launcher' '$next'"
stop double

echo "$passed passed, $failed failed"
test "$failed" -eq 0
