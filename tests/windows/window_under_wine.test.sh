#!/usr/bin/env bash
# The launcher window under Wine, against a stand-in WebView2 runtime found
# where the real one is recorded: no runtime (message box, standard error,
# status 2), the stable channel machine-wide, a per-user install with an older
# machine-wide one skipped, a fixed-version folder named by the environment,
# and a window closed while the view starts. Wine draws its windows on X, so
# the test runs on a virtual display of its own.
set -uo pipefail
if [[ -z ${VESK_XVFB:-} ]]; then
  exec env VESK_XVFB=1 xvfb-run -a -s "-screen 0 1280x800x24" bash "$0" "$@"
fi
source "$VESK_SOURCE_DIR/tests/e2e/lib/session.sh"
source "$VESK_SOURCE_DIR/tests/windows/lib/stand_in.sh"

set_up_window_home
hold_wine_server

# No runtime: the reason in a message box and on standard error, status 2.
run_window "" box
check "no runtime: status 2 (got $status)" test "$status" == 2
check "no runtime: message on standard error: $err" grep -q "WebView2 runtime is not available: no WebView2 runtime" <<<"$err"
check "no runtime: the same text in a message box: $box" test -n "$box" -a "${err#* * }" == "$box"
check "no runtime: logged before the box waited: $early" test -n "$early" -a "$early" == "$err"

# The stable channel, machine-wide; a Beta install for the user comes later
# in the search order. The page is served, the settings applied, the view
# follows the window's size and place, and the page's close ends with 0.
runtimes="$work/Microsoft/EdgeWebView/Application"
stable_folder=$(install_stand_in "$runtimes" 120.0.2210.91)
beta_folder=$(install_stand_in "$work/beta" 122.0.1.0)
register_runtime HKLM "$stable" "$stable_folder"
register_runtime HKCU "$beta" "$beta_folder"
run_window "resize move close"
check "stable: status 0 (got $status): $err" test "$status" == 0
check "stable: loaded from the stable folder" logged "loaded $(winpath "$stable_folder")\\EBWebView\\x64\\EmbeddedBrowserWebView.dll"
check "stable: installed runtime, user data under LOCALAPPDATA" \
  logged_like '^environment check=1 type=0 options=none data=C:\\users\\[^\\]+\\AppData\\Local\\Vesk Quorvane$'
check "stable: a controller for the launcher window" logged "controller for a window: yes"
for setting in dev-tools=0 context-menus=0 status-bar=0 zoom-control=0; do
  check "stable: setting $setting" logged "setting $setting"
done
check "stable: view visible" logged "visible 1"
check "stable: navigated to the launcher's own page" logged_like '^navigate http://127\.0\.0\.1:[0-9]+/$'
check "stable: page served" logged_like '^page 200 [0-9]+ .*<title>Vesk Quorvane'
check "stable: state served" logged_like '^state 200 [0-9]+ .*"version":"vesk-launcher/1"'
resized=$(grep -oP '^resized client \K.*' <<<"$log")
check "stable: view fills the window after a resize ($resized)" \
  test -n "$resized" -a "$(grep '^bounds' <<<"$log" | tail -n1)" == "bounds $resized"
check "stable: view told that the window moved" logged "position-changed"
check "stable: the page's close answered" logged_like '^close 200 '
check "stable: controller closed at the end" logged "controller closed"
check "stable: user data folder made" test -d "$VESK_WINEPREFIX/drive_c/users/$(whoami)/AppData/Local/Vesk Quorvane"

# Per user: a machine-wide runtime older than 86.0.616.0 is passed over.
unregister_runtimes
old_folder=$(install_stand_in "$work/old" 85.0.564.40)
user_folder=$(install_stand_in "$work/user" 121.0.2277.83)
register_runtime HKLM "$stable" "$old_folder"
register_runtime HKCU "$stable" "$user_folder"
run_window "close"
check "per-user: status 0 (got $status): $err" test "$status" == 0
check "per-user: loaded from the user's folder" logged "loaded $(winpath "$user_folder")\\EBWebView\\x64\\EmbeddedBrowserWebView.dll"
check "per-user: page served" logged_like '^page 200 '

# A fixed-version folder, relative to the launcher's own, before any registration.
fixed=$(install_stand_in "$home" runtime)
WEBVIEW2_BROWSER_EXECUTABLE_FOLDER=runtime run_window "close"
check "fixed folder: status 0 (got $status): $err" test "$status" == 0
check "fixed folder: loaded from it" logged "loaded $(winpath "$fixed")\\EBWebView\\x64\\EmbeddedBrowserWebView.dll"
check "fixed folder: fixed-version runtime type" logged_like '^environment check=1 type=1 '
WEBVIEW2_BROWSER_EXECUTABLE_FOLDER=missing run_window "" box
check "fixed folder missing: status 2 (got $status)" test "$status" == 2
check "fixed folder missing: says which: $err" grep -q 'WEBVIEW2_BROWSER_EXECUTABLE_FOLDER names .*missing' <<<"$err"

# The user closes the window while the view is still being created.
run_window "start-close"
check "closed while starting: status 0 (got $status): $err" test "$status" == 0
check "closed while starting: no runtime message" test -z "$err"
check "closed while starting: the close came from the controller's creation" logged "controller for a window: yes"

report_checks
