# Shared by the Wine window tests: the stand-in WebView2 runtime laid out as a
# runtime folder and registered in the test prefix where the launcher looks,
# the launcher started in window mode with what the stand-in saw, and the
# launcher's message box read and answered. Source it after session.sh.

source "$VESK_SOURCE_DIR/tests/windows/lib/checks.sh"
wine_run=${VESK_WINE:?set by ctest}
stable='{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'
beta='{2CD8A007-E189-409D-A2C8-9AF4EF3C72AA}'

# Wine shows the Linux root as drive Z:.
winpath() { printf 'Z:%s' "${1//\//\\}"; }

# Wine's own tools in the test prefix (wine-run.sh has set it up by then).
wine_tool() { WINEPREFIX=$VESK_WINEPREFIX WINEDEBUG=-all WINEARCH=win64 wine "$@"; }

# A runtime folder named for version $2 under $1, holding the stand-in; prints it.
install_stand_in() {
  local folder=$1/$2
  mkdir -p "$folder/EBWebView/x64"
  cp "$VESK_STAND_IN_DLL" "$folder/EBWebView/x64/EmbeddedBrowserWebView.dll"
  printf '%s' "$folder"
}

# register_runtime HKLM|HKCU CHANNEL FOLDER: as EdgeUpdate records an install,
# in the 32-bit registry view.
register_runtime() {
  wine_tool reg add "$1\\Software\\Microsoft\\EdgeUpdate\\ClientState\\$2" /v EBWebView /t REG_SZ \
    /d "$(winpath "$3")" /f /reg:32 >/dev/null 2>&1 || fail "cannot register $3 under $1 $2"
}

unregister_runtimes() {
  local hive
  for hive in HKLM HKCU; do
    wine_tool reg delete "$hive\\Software\\Microsoft\\EdgeUpdate" /f /reg:32 >/dev/null 2>&1 || true
  done
}

# Prints the text of the launcher's message box and presses OK; fails when
# none shows within 3 minutes (a first window under Wine on a busy machine
# takes a while).
answer_message_box() { "$wine_run" "$VESK_ANSWER_BOX_EXE" "Vesk Quorvane" 180 | tr -d '\r'; }

# One Wine server for all the cases of a test, started here on this display:
# each program would otherwise start it and its services again. Ended on exit.
hold_wine_server() {
  "$wine_run" "$VESK_ANSWER_BOX_EXE" none 0 >/dev/null  # sets the prefix up
  WINEPREFIX=$VESK_WINEPREFIX wineserver -w 2>/dev/null   # that server has no display
  WINEPREFIX=$VESK_WINEPREFIX wineserver -p
  unregister_runtimes
  trap 'unregister_runtimes; WINEPREFIX=$VESK_WINEPREFIX wineserver -k 2>/dev/null; cleanup' EXIT
}

# Until the process $1 ends (at most $2 seconds); sets `status`.
wait_exit() {
  retry $(($2 * 10)) bash -c "! kill -0 $1 2>/dev/null" || { status=timeout; return; }
  status=0
  wait "$1" || status=$?
}

# The launcher in a folder of its own ($home) under a new $work, with the
# stand-in's record in $work/stand-in.log.
set_up_window_home() {
  work=$(mktemp -d)
  home="$work/Игры/Vesk Quorvane"
  mkdir -p "$home"
  cp "$VESK_LAUNCHER_EXE" "$home/vesk-launcher.exe"
  printf '{\n  "server": "127.0.0.1:9",\n  "patch": false\n}' >"$home/launcher.json"
  export VESK_STAND_IN_LOG
  VESK_STAND_IN_LOG=$(winpath "$work/stand-in.log")
}

# The launcher's own log in the test prefix.
launcher_log="$VESK_WINEPREFIX/drive_c/users/$(whoami)/AppData/Local/Vesk Quorvane/logs/launcher.log"

# Window mode with ACTIONS for the stand-in, answering the message box when
# $2 is "box"; sets status, log, err, box and early (the reason as logged
# while the box still waited).
run_window() {
  rm -f "$work/stand-in.log" "$launcher_log"
  VESK_STAND_IN_ACTIONS=$1 "$wine_run" "$home/vesk-launcher.exe" 2>"$work/stderr" &
  local launcher=$!
  pids+=("$launcher")
  box= early=
  if [[ ${2:-} == box ]]; then
    # The reason is in the log before the box waits for the player.
    retry 1800 grep -qs "WebView2 runtime is not available" "$launcher_log" &&
      early=$(grep "WebView2 runtime is not available" "$launcher_log" | tr -d '\r')
    box=$(answer_message_box)
  fi
  wait_exit "$launcher" 180
  log=$(cat "$work/stand-in.log" 2>/dev/null | tr -d '\r')
  err=$(tr -d '\r' <"$work/stderr")
}
logged() { grep -qxF -- "$1" <<<"$log"; }
logged_like() { grep -qE -- "$1" <<<"$log"; }
