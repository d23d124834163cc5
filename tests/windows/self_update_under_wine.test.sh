#!/usr/bin/env bash
# The Windows launcher replaces its own running .exe under Wine: a newer signed
# build swapped in and restarted with the same arguments; an equal one, a
# wrong digest and an unsigned offer leave it alone; a build that ends at once
# or never answers is undone and not tried again; a kill during the trial is
# undone by the next start, which then installs the kept build.
set -uo pipefail
source "$VESK_SOURCE_DIR/tests/e2e/lib/session.sh"
wine_run=${VESK_WINE:?set by ctest}
launcher_exe=${VESK_LAUNCHER_EXE:?set by ctest}
next_exe=${VESK_LAUNCHER_NEXT_EXE:?set by ctest}

work=$(mktemp -d)
passed=0 failed=0
version=$(<"$VESK_SOURCE_DIR/packaging/VERSION")  # of the launcher under test
check() {  # check NAME CONDITION...
  local name=$1; shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL: $name"; fi
}
# The launchers a case started (the ones they started in turn are Windows
# processes of the same Wine server): ended with the test's Wine server.
trap 'WINEPREFIX=$VESK_WINEPREFIX wineserver -k 2>/dev/null; cleanup' EXIT

"$VESK_DEVSERVER" keygen "$work/key" 2>/dev/null
mkdir -p "$work/client/bin"
echo game >"$work/client/bin/game.exe"

# serve NAME BUILD [FLAG...]: a patch server offering BUILD; sets server.
serve() {
  local name=$1 build=$2; shift 2
  "$VESK_DEVSERVER" --listen 127.0.0.1:0 --client "$work/client" --version 1 --exe bin/game.exe \
    --launcher "windows-x86_64=$build" "$@" 2>"$work/$name.server.log" &
  pids+=($!)
  retry 100 grep -q 'patch server on http://' "$work/$name.server.log" || fail "devserver: $(cat "$work/$name.server.log")"
  server=$(grep -o 'patch server on http://[^ /]*' "$work/$name.server.log" | sed 's|patch server on http://||')
}

# start NAME [key [FLAG...]]: the launcher in a folder of its own (a non-ASCII
# one), serving its page, pointed at $server; the key installed when given.
start() {
  local dir="$work/$1/Лаунчер"
  mkdir -p "$dir"
  [[ -e $dir/vesk-launcher.exe ]] || cp "$launcher_exe" "$dir/vesk-launcher.exe"
  printf '{"server": "%s"}\n' "$server" >"$dir/launcher.json"
  [[ ${2:-} == key ]] && cp "$work/key.pub" "$dir/manifest-key.pem"
  "$wine_run" "$dir/vesk-launcher.exe" -serve 127.0.0.1:0 "${@:3}" 2>>"$work/$1/log" &
  pids+=($!)
}
exe() { printf '%s' "$work/$1/Лаунчер/vesk-launcher.exe"; }
# The page address the newest launcher of NAME logged.
page() { grep -o 'UI: http://[^ ]*' "$work/$1/log" | tail -n1 | sed 's/UI: //' | tr -d '\r'; }
self_update() { curl -s --max-time 20 "$(page "$1")api/self-update"; }
logged() { grep -q "$2" "$work/$1/log"; }
started() { [[ $(grep -c 'UI: http' "$work/$1/log") -ge $2 ]]; }
leftovers() { ls "$work/$1/Лаунчер" | grep -E '\.(old|swap|ready|part)$'; }
# Ends the case's Windows processes, the launchers' successors too.
stop() { WINEPREFIX=$VESK_WINEPREFIX wineserver -k 2>/dev/null; }

# A newer build: the running .exe renamed aside, the new one in its place,
# started with the same arguments; it reports its version.
serve newer "$next_exe" --sign "$work/key"
start newer key -update-trial 120
check "newer: the new program is in place" retry 1800 cmp -s "$(exe newer)" "$next_exe"
check "newer: restarted with the same arguments (serving again)" retry 1200 started newer 2
check "newer: the new one says it is 99.0.0" grep -q '"phase":"updated".*"version":"99.0.0"' <<<"$(self_update newer)"
check "newer: trial over: $(leftovers newer | tr '\n' ' ')" retry 300 bash -c "! ls '$work/newer/Лаунчер' | grep -Eq '\.(swap|ready|part)$'"
stop newer
# The old .exe, in use until its process ended, goes at the next start.
start newer key
retry 1200 started newer 3
check "newer: the old .exe removed at the next start" test ! -e "$(exe newer).old"
stop newer

# Equal: nothing happens. A wrong digest: refused, the old one stays.
serve equal "$launcher_exe" --sign "$work/key"
start equal key
check "equal: checked, nothing to do" retry 1200 logged equal "no newer version offered; this is $version"
check "equal: not replaced" cmp -s "$(exe equal)" "$launcher_exe"
stop equal
cp "$next_exe" "$work/tampered.exe"
serve digest "$work/tampered.exe" --sign "$work/key"
printf 'X' | dd of="$work/tampered.exe" bs=1 seek=100 conv=notrunc 2>/dev/null
start digest key
check "digest: refused" retry 1200 logged digest "SHA-256 mismatch"
check "digest: the old one stays" cmp -s "$(exe digest)" "$launcher_exe"
check "digest: the download is gone" bash -c "[[ -z \$(ls '$work/digest/Лаунчер' | grep '\.part$') ]]"
stop digest

# Builds that end at once or never answer: ended, the old .exe renamed back
# over the new one, restarted, remembered.
serve dies "$VESK_BUILD_DIES_EXE" --sign "$work/key"
start dies key
check "dies: reverted" retry 1800 logged dies "version 98.0.0 ended before it answered"
check "dies: the old program is back" cmp -s "$(exe dies)" "$launcher_exe"
check "dies: restarted" retry 1200 started dies 2
got=$(self_update dies)
check "dies: the page says so: $got" grep -q '"phase":"reverted".*"version":"98.0.0"' <<<"$got"
check "dies: remembered" grep -qx '98.0.0' "$(exe dies).skip"
stop dies
serve silent "$VESK_BUILD_SILENT_EXE" --sign "$work/key"
start silent key -update-trial 5
check "silent: reverted" retry 1800 logged silent "version 97.0.0 did not answer in time"
check "silent: the old program is back" cmp -s "$(exe silent)" "$launcher_exe"
check "silent: restarted" retry 1200 started silent 2
check "silent: remembered" grep -qx '97.0.0' "$(exe silent).skip"
stop silent
# The restarted old launcher logs the next line too: only the new one's counts.
mv "$work/silent/log" "$work/silent/log.before"
start silent key -update-trial 5
check "silent: not tried again" retry 1200 logged silent "version 97.0.0 failed to start before; not tried again"
stop silent

# No key: never replaced, one line once the patcher's manifest offers a build.
serve nokey "$next_exe"
start nokey
retry 1200 started nokey 1
curl -s --max-time 20 -X POST -d '{}' "$(page nokey)api/update" >/dev/null
check "no key: one line" retry 600 logged nokey "version 99.0.0 is offered, but this launcher has no manifest key"
check "no key: not replaced" cmp -s "$(exe nokey)" "$launcher_exe"
check "no key: nothing downloaded" bash -c "[[ -z \$(ls '$work/nokey/Лаунчер' | grep '\.part$') ]]"
stop nokey

# A kill during the trial: the unproven build, started again, moves itself
# aside (a running .exe cannot be replaced) and puts the old one back, which
# installs the kept build without fetching it again (the server has lost it).
cp "$next_exe" "$work/killed.exe"
serve killed "$work/killed.exe" --sign "$work/key"
rm "$work/killed.exe"
mkdir -p "$work/killed/Лаунчер"
cp "$next_exe" "$(exe killed)"
cp "$launcher_exe" "$(exe killed).old"
echo '{"from":"'"$version"'","to":"99.0.0"}' >"$(exe killed).swap"
start killed key -update-trial 120
check "killed: the old one is put back" retry 1200 logged killed "putting $version back"
check "killed: then updated from the kept build" retry 1800 logged killed "version 99.0.0 is up; the update is done"
check "killed: the new program is in place" cmp -s "$(exe killed)" "$next_exe"
stop killed

echo "$passed passed, $failed failed"
test "$failed" -eq 0
