#!/usr/bin/env bash
# The Windows installer: built by Debian's NSIS, installed silently under Wine
# for the user, the launcher run from there, and the uninstaller removing what
# was installed.
set -uo pipefail
source "$VESK_SOURCE_DIR/tests/e2e/lib/session.sh"
wine_run=${VESK_WINE:?set by ctest}

work=$(mktemp -d)
passed=0 failed=0
check() {  # check NAME CONDITION...
  local name=$1; shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL: $name"; fi
}

start=$SECONDS
installer=$("$VESK_SOURCE_DIR/scripts/package-windows.sh" "$VESK_BUILD_DIR" "$work" 2>"$work/makensis.log") ||
  fail "makensis: $(cat "$work/makensis.log")"
echo "installer built in $((SECONDS - start)) s"
check "installer is a Windows program" test "$(head -c 2 "$installer")" == MZ

# The per-user default: %LOCALAPPDATA%\Programs\Vesk Quorvane in the test prefix.
# (Wine quotes a /D= argument with blanks, which NSIS does not take.)
dir="$VESK_WINEPREFIX/drive_c/users/$(whoami)/AppData/Local/Programs/Vesk Quorvane"
rm -rf "$dir"
start=$SECONDS
"$wine_run" "$installer" /S
rc=$?
echo "installed in $((SECONDS - start)) s"
check "silent install exits 0 (got $rc)" test $rc -eq 0
check "launcher installed" test -f "$dir/vesk-launcher.exe"
check "uninstaller installed" test -f "$dir/uninstall.exe"

"$wine_run" "$dir/vesk-launcher.exe" -serve 127.0.0.1:0 2>"$work/serve.log" &
launcher=$!
pids+=($launcher)
retry 600 grep -q "UI: " "$work/serve.log" || fail "installed launcher gave no UI line: $(cat "$work/serve.log")"
url=$(grep -o 'http://[^ ]*' "$work/serve.log" | head -n1 | tr -d '\r')
check "installed launcher answers" grep -q '"version":"vesk-launcher/1"' <<<"$(curl -s --max-time 20 "${url}api/state")"
check "launcher.json beside the installed launcher" test -f "$dir/launcher.json"
kill "$launcher"
wait "$launcher" 2>/dev/null

# The uninstaller copies itself away and returns at once; its copy removes
# the folder shortly after.
"$wine_run" "$dir/uninstall.exe" /S
retry 300 test ! -e "$dir"
check "uninstall removes the folder and launcher.json" test ! -e "$dir"

echo "$passed passed, $failed failed"
test "$failed" -eq 0
