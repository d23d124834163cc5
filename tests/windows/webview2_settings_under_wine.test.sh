#!/usr/bin/env bash
# The machine's WebView2 settings under Wine, against the stand-in runtime:
# each setting, given as an environment variable, as a policy or as both (an
# empty one counting as absent), either reaches the runtime's environment or
# changes which runtime is started. Then a failed creation of the environment
# tried once more, and the runtime library never unloaded.
set -uo pipefail
if [[ -z ${VESK_XVFB:-} ]]; then
  exec env VESK_XVFB=1 xvfb-run -a -s "-screen 0 1280x800x24" bash "$0" "$@"
fi
source "$VESK_SOURCE_DIR/tests/e2e/lib/session.sh"
source "$VESK_SOURCE_DIR/tests/windows/lib/stand_in.sh"

set_up_window_home
hold_wine_server
trap 'clear_policies; unregister_runtimes; WINEPREFIX=$VESK_WINEPREFIX wineserver -k 2>/dev/null; cleanup' EXIT

policies='Software\Policies\Microsoft\Edge\WebView2'
# policy HKLM|HKCU SETTING NAME TYPE VALUE
policy() {
  wine_tool reg add "$1\\$policies\\$2" /v "$3" /t "$4" /d "$5" /f >/dev/null 2>&1 || fail "cannot set the policy $*"
}
clear_policies() {
  local hive
  for hive in HKLM HKCU; do wine_tool reg delete "$hive\\Software\\Policies\\Microsoft\\Edge" /f >/dev/null 2>&1 || true; done
}

# A stable runtime machine-wide and a Beta one for the user: the search finds
# the stable one unless a setting says otherwise.
stable_folder=$(install_stand_in "$work/stable" 120.0.2210.91)
beta_folder=$(install_stand_in "$work/beta" 122.0.1.0)
fixed_folder=$(install_stand_in "$home" fixed)
register_runtime HKLM "$stable" "$stable_folder"
register_runtime HKCU "$beta" "$beta_folder"
loads() { printf 'loaded %s\\EBWebView\\x64\\EmbeddedBrowserWebView.dll' "$(winpath "$1")"; }
home_win=$(winpath "$home")
default_data="C:\\users\\$(whoami)\\AppData\\Local\\Vesk Quorvane"

# NAME | VARIABLES (NAME=VALUE;...) | POLICIES (HIVE SETTING NAME TYPE VALUE;...) | RUNTIME FOLDER | what the environment's creation was given
cases=(
  "nothing set|||$stable_folder|type=0 options=none data=$default_data"
  "data folder, variable (relative)|WEBVIEW2_USER_DATA_FOLDER=profile||$stable_folder|type=0 options=none data=$home_win\\profile"
  "data folder, policy for the launcher||HKCU UserDataFolder vesk-launcher.exe REG_SZ D:\\policy-profile|$stable_folder|type=0 options=none data=D:\\policy-profile"
  "data folder, both: the variable|WEBVIEW2_USER_DATA_FOLDER=D:\\variable-profile|HKLM UserDataFolder vesk-launcher.exe REG_SZ D:\\policy-profile|$stable_folder|type=0 options=none data=D:\\variable-profile"
  "data folder, empty variable: the policy|WEBVIEW2_USER_DATA_FOLDER=|HKLM UserDataFolder vesk-launcher.exe REG_SZ D:\\policy-profile|$stable_folder|type=0 options=none data=D:\\policy-profile"
  "data folder, * policy: not for this||HKLM UserDataFolder * REG_SZ D:\\shared|$stable_folder|type=0 options=none data=$default_data"
  "arguments, variable|WEBVIEW2_ADDITIONAL_BROWSER_ARGUMENTS=--remote-debugging-port=9222||$stable_folder|type=0 options=args:--remote-debugging-port=9222 data=$default_data"
  "arguments, * policy, machine over user||HKLM AdditionalBrowserArguments * REG_SZ --lang=de;HKCU AdditionalBrowserArguments vesk-launcher.exe REG_SZ --lang=fr|$stable_folder|type=0 options=args:--lang=de data=$default_data"
  "channels, variable: Beta only|WEBVIEW2_RELEASE_CHANNELS=1||$beta_folder|type=0 options=none data=$default_data"
  "channels, policy: Canary only; a fixed folder comes first|WEBVIEW2_BROWSER_EXECUTABLE_FOLDER=fixed|HKLM ReleaseChannels vesk-launcher.exe REG_SZ 3|$fixed_folder|type=1 options=none data=$default_data"
  "search kind, policy number: least stable first||HKCU ChannelSearchKind vesk-launcher.exe REG_DWORD 1|$beta_folder|type=0 options=none data=$default_data"
  "search kind, empty variable: the policy|WEBVIEW2_CHANNEL_SEARCH_KIND=|HKLM ChannelSearchKind * REG_SZ 1|$beta_folder|type=0 options=none data=$default_data"
  "search kind, both: the variable|WEBVIEW2_CHANNEL_SEARCH_KIND=0|HKLM ChannelSearchKind * REG_SZ 1|$stable_folder|type=0 options=none data=$default_data"
  "fixed folder, policy (relative)||HKCU BrowserExecutableFolder * REG_SZ fixed|$fixed_folder|type=1 options=none data=$default_data"
  "fixed folder, both: the variable|WEBVIEW2_BROWSER_EXECUTABLE_FOLDER=$(winpath "$beta_folder")|HKLM BrowserExecutableFolder vesk-launcher.exe REG_SZ fixed|$beta_folder|type=1 options=none data=$default_data"
)
for row in "${cases[@]}"; do
  IFS='|' read -r name variables settings runtime given <<<"$row"
  clear_policies
  IFS=';' read -ra entries <<<"$settings"
  for entry in "${entries[@]}"; do
    read -r hive setting value_name type value <<<"$entry"
    policy "$hive" "$setting" "$value_name" "$type" "$value"
  done
  IFS=';' read -ra assignments <<<"$variables"
  names=()
  for assignment in "${assignments[@]}"; do
    export "${assignment?}"
    names+=("${assignment%%=*}")
  done
  run_window "close"
  ((${#names[@]} == 0)) || unset "${names[@]}"
  check "$name: status 0 (got $status): $err" test "$status" == 0
  check "$name: runtime from $runtime: $log" logged "$(loads "$runtime")"
  check "$name: created with $given" logged "environment check=1 $given"
done
clear_policies

# A channel set with none of its channels installed: the reason names the setting.
WEBVIEW2_RELEASE_CHANNELS=2,3 run_window "" box
check "no runtime in the channels: status 2 (got $status)" test "$status" == 2
check "no runtime in the channels: says which setting: $err" \
  grep -q 'in the channels that WEBVIEW2_RELEASE_CHANNELS allows (2,3)' <<<"$err"

# A failed creation is tried once more; a second failure is the reason shown.
run_window "fail-once close"
check "failed once: status 0 (got $status): $err" test "$status" == 0
check "failed once: created twice" test "$(grep -c '^environment ' <<<"$log")" == 2
check "failed once: the page served after the second" logged_like '^page 200 '
run_window "refuse" box
check "refused: status 2 (got $status)" test "$status" == 2
check "refused: tried twice" test "$(grep -c '^environment ' <<<"$log")" == 2
check "refused: the runtime's reason shown: $box" grep -q 'WebView2 runtime is not available: .*(0x80070005)' <<<"$box"

# The runtime library stays loaded whatever frees it.
run_window "unload close"
check "unload: status 0 (got $status): $err" test "$status" == 0
check "unload: still loaded" logged "still loaded"
check "unload: the page served" logged_like '^page 200 '

report_checks
