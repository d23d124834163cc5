#!/usr/bin/env bash
# A crash of the Windows launcher under Wine: an unhandled exception leaves a
# minidump and a log line in %LOCALAPPDATA%\Vesk Quorvane\logs, at most three
# dumps stay, and the next start of the launcher says, once, where the report is.
set -uo pipefail
source "$VESK_SOURCE_DIR/tests/e2e/lib/session.sh"
source "$VESK_SOURCE_DIR/tests/windows/lib/serve_mode.sh"
dated='[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} '

set_up_home "Vesk Quorvane"
logs="$VESK_WINEPREFIX/drive_c/users/$(whoami)/AppData/Local/Vesk Quorvane/logs"
rm -rf "$logs"
# Older reports: with the crash's own, only the newest three are kept.
mkdir -p "$logs"
for old in crash-20260101-000000-1.dmp crash-20260102-000000-2.dmp crash-20260103-000000-3.dmp; do echo x >"$logs/$old"; done

"$wine_run" "$VESK_CRASH_EXE" >/dev/null 2>&1
status=$?
check "the crash ends the program (status $status)" test "$status" -ne 0
dumps=$(cd "$logs" && ls crash-*.dmp 2>/dev/null)
new=$(grep -v '^crash-2026010' <<<"$dumps")
check "three dumps kept, the oldest gone: $(tr '\n' ' ' <<<"$dumps")" \
  test "$(wc -l <<<"$dumps")" -eq 3 -a ! -e "$logs/crash-20260101-000000-1.dmp"
check "a minidump of its own: $new" test "$(head -c 4 "$logs/$new" 2>/dev/null)" == MDMP
line=$(tr -d '\r' <"$logs/launcher.log" | grep -E "^${dated}the launcher crashed: exception 0xC0000005 at ")
check "the log names the exception and the dump: $(cat "$logs/launcher.log")" grep -qF "its report: " <<<"$line"
report=${line##*its report: }
check "the report named is the dump ($report)" test "${report##*\\}" == "$new"

# The next start of the launcher says so, once.
stop_launcher() { kill "$launcher"; wait "$launcher" 2>/dev/null; }
said="the last run of the launcher crashed; its report: $report"
start_launcher
check "start-up line names the system: $(tr -d '\r' <"$logs/launcher.log" | tail -n 2)" \
  grep -Eq "^${dated}vesk-launcher [0-9.]+ starts on Windows [0-9.]+ \(Wine [^)]+\); settings .*launcher.json; game folder " \
  <(tr -d '\r' <"$logs/launcher.log")
check "the next start says where the report is" grep -qF "$said" "$logs/launcher.log"
stop_launcher
start_launcher
check "said once only" test "$(grep -cF "$said" "$logs/launcher.log")" -eq 1
stop_launcher
rm -rf "$logs"

report_checks
