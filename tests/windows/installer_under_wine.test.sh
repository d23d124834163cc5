#!/usr/bin/env bash
# The Windows installer: built by Debian's NSIS and signed with a throw-away
# certificate, installed silently under Wine for the user, the launcher run
# from there (serving, and in its window against the stand-in WebView2
# runtime), and the uninstaller removing what was installed. Wine draws the
# window on a virtual display of the test's own.
set -uo pipefail
if [[ -z ${VESK_XVFB:-} ]]; then
  exec env VESK_XVFB=1 xvfb-run -a -s "-screen 0 1280x800x24" bash "$0" "$@"
fi
source "$VESK_SOURCE_DIR/tests/e2e/lib/session.sh"
source "$VESK_SOURCE_DIR/tests/windows/lib/stand_in.sh"

work=$(mktemp -d)
passed=0 failed=0
check() {  # check NAME CONDITION...
  local name=$1; shift
  if "$@"; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "FAIL: $name"; fi
}
signed_by_test() { osslsigncode verify -CAfile "$work/sign.crt" -in "$1" >/dev/null 2>&1; }

# The operator's certificate and key, made for this run only.
make_certificate() {  # make_certificate NAME
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Vesk Quorvane test signer" \
    -addext "keyUsage=digitalSignature" -addext "extendedKeyUsage=codeSigning" \
    -keyout "$work/$1.key" -out "$work/$1.crt" 2>/dev/null || fail "openssl cannot make a certificate"
}
make_certificate sign
make_certificate other
package() { "$VESK_SOURCE_DIR/scripts/package-windows.sh" "$VESK_BUILD_DIR" "$work" 2>"$work/makensis.log"; }

# A key that is not the certificate's: no installer, and the reason.
rejected=$(SIGN_CERT=$work/sign.crt SIGN_KEY=$work/other.key package)
check "mismatched key fails the package" test -z "$rejected" -a ! -e "$work/vesk-quorvane_$(<"$VESK_SOURCE_DIR/packaging/VERSION")_win64.exe"
check "mismatched key says why: $(cat "$work/makensis.log")" grep -q "cannot sign" "$work/makensis.log"
SIGN_CERT=$work/sign.crt package >/dev/null
check "a certificate without its key is refused" grep -q "give both SIGN_CERT and SIGN_KEY" "$work/makensis.log"

start=$SECONDS
installer=$(SIGN_CERT=$work/sign.crt SIGN_KEY=$work/sign.key SIGN_CA=$work/sign.crt package) ||
  fail "makensis: $(cat "$work/makensis.log")"
echo "installer built and signed in $((SECONDS - start)) s"
check "installer is a Windows program" test "$(head -c 2 "$installer")" == MZ
check "installer signed" signed_by_test "$installer"
check "installer not trusted under another root" bash -c "! osslsigncode verify -CAfile '$work/other.crt' -in '$installer' >/dev/null 2>&1"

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
check "starter installed" test -f "$dir/vesk-quorvane.exe"
check "uninstaller installed" test -f "$dir/uninstall.exe"
check "installed launcher signed" signed_by_test "$dir/vesk-launcher.exe"
check "uninstaller signed" signed_by_test "$dir/uninstall.exe"
check "starter signed" signed_by_test "$dir/vesk-quorvane.exe"
# The shortcuts start the starter, which a self-update never replaces.
menu="$VESK_WINEPREFIX/drive_c/users/$(whoami)/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Vesk Quorvane.lnk"
check "the Start menu shortcut starts the starter" bash -c "{ strings -a '$menu'; strings -a -e l '$menu'; } | grep -q 'vesk-quorvane.exe'"
check "no WebView2Loader.dll needed" test ! -e "$dir/WebView2Loader.dll"

"$wine_run" "$dir/vesk-launcher.exe" -serve 127.0.0.1:0 2>"$work/serve.log" &
launcher=$!
pids+=($launcher)
retry 600 grep -q "UI: " "$work/serve.log" || fail "installed launcher gave no UI line: $(cat "$work/serve.log")"
url=$(grep -o 'http://[^ ]*' "$work/serve.log" | head -n1 | tr -d '\r')
check "installed launcher answers" grep -q '"version":"vesk-launcher/1"' <<<"$(curl -s --max-time 20 "${url}api/state")"
check "launcher.json beside the installed launcher" test -f "$dir/launcher.json"
kill "$launcher"
wait "$launcher" 2>/dev/null

# The installed launcher opens its window on a runtime installed for the user.
hold_wine_server
register_runtime HKCU "$stable" "$(install_stand_in "$work/runtime" 120.0.2210.91)"
export VESK_STAND_IN_LOG VESK_STAND_IN_ACTIONS=close
VESK_STAND_IN_LOG=$(winpath "$work/stand-in.log")
"$wine_run" "$dir/vesk-launcher.exe" 2>"$work/window.log" &
launcher=$!
pids+=("$launcher")
wait_exit "$launcher" 180
check "installed window closes from its page with 0 (got $status): $(cat "$work/window.log")" test "$status" == 0
check "installed window found the stand-in: $(tr -d '\r' <"$work/stand-in.log" 2>/dev/null)" grep -q '^page 200 ' "$work/stand-in.log"
profile="$VESK_WINEPREFIX/drive_c/users/$(whoami)/AppData/Local/Vesk Quorvane"
check "window profile made" test -d "$profile/EBWebView"
logs="$profile/logs"
check "the installed launcher keeps its log in the user's data" test -s "$logs/launcher.log"
# What older runs leave there too: a rotated log, a crash report and its note.
for leftover in launcher.1.log crash-20261218-053000-42.dmp last-crash.txt; do echo x >"$logs/$leftover"; done

# The uninstaller copies itself away and returns at once; its copy removes
# the folder shortly after, with what the launcher's update of itself leaves.
for leftover in old swap ready skip lock 2.0.0.part; do echo x >"$dir/vesk-launcher.exe.$leftover"; done
"$wine_run" "$dir/uninstall.exe" /S
retry 300 test ! -e "$dir"
check "uninstall removes the folder, launcher.json and the update's files: $(ls "$dir" 2>/dev/null | tr '\n' ' ')" test ! -e "$dir"
check "uninstall removes the logs and crash reports: $(ls "$logs" 2>/dev/null | tr '\n' ' ')" test ! -e "$logs"
check "uninstall removes the window profile" test ! -e "$profile"

echo "$passed passed, $failed failed"
test "$failed" -eq 0
