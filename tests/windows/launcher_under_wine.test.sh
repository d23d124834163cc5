#!/usr/bin/env bash
# The Windows launcher under Wine, driven over HTTP as a player's page would:
# start-up and launcher.json beside the .exe in a non-ASCII folder, login
# against vesk-devserver, a patch run from the server and two mirrors killed
# and resumed, /api/check with backslash names, the game start with awkward
# arguments, signed manifests, misbehaving peers (stop, pause and the idle
# timer with a download blocked mid-body, the login and probe limits, gzip,
# many requests at once), HTTPS mirrors checked against the Wine prefix's root
# store. Window mode: window_under_wine.test.sh.
set -uo pipefail
source "$VESK_SOURCE_DIR/tests/e2e/lib/session.sh"
source "$VESK_SOURCE_DIR/tests/windows/lib/serve_mode.sh"

set_up_home "Игры/Vesk Quorvane"
# Wine shows the Linux root as drive Z:.
winpath() { printf 'Z:%s' "${1//\//\\}"; }
dated='^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} '

stop_launcher() { kill "$1" "$launcher"; wait "$launcher" 2>/dev/null; }
# Logs in, starts a patch run and waits for its end (at most 120 s); sets progress.
patch_run() {
  start_update
  wait_patch_end
}
# A launcher.json for HOME: server, patching, game folder and game; the paths
# in Windows form.
write_config() {
  local json_path='s/\\/\\\\/g'
  cat >"$1/launcher.json" <<JSON
{
  "server": "$2",
  "patch": $3,
  "game_dir": "$(winpath "$4" | sed "$json_path")",
  "game": "${5:+$(winpath "$5" | sed "$json_path")}",
  "game_args": ["with space", "quote\"inside", "trailing\\\\", "", "dir with space\\\\"],
  "save_login": false,
  "login": "",
  "lang": "en"
}
JSON
}

# The client: small files in folders, one file in 16 MiB chunks, the game.
# Every listener sends at most 6 MB/s, so a patch run can be cut short.
client="$work/client"
mkdir -p "$client/data/карты" "$client/bin"
head -c 1000 /dev/urandom >"$client/data/a.bin"
head -c 70000 /dev/urandom >"$client/data/карты/b.bin"
head -c $((48 * 1024 * 1024 + 5)) /dev/urandom >"$client/data/big.pak"
cp "$client/data/big.pak" "$work/big.pak"
cp "$VESK_RECORD_ARGS_EXE" "$client/bin/game.exe"
start_devserver "$work/devserver.log" --listen 127.0.0.1:0 --client "$client" --version w-1 --exe bin/game.exe \
  --mirror 127.0.0.1:0 --mirror 127.0.0.1:0 --rate 6000000
printf '{\n  "server": "%s",\n  "patch": true\n}' "$server" >"$home/launcher.json"

# Serve-only mode: the dated page address, then the API.
start_launcher "$home"
check "UI line dated" grep -Eq "${dated}UI: http://127\.0\.0\.1:[0-9]+/" "$work/serve.log"
check "state answers" grep -q '"version":"vesk-launcher/1"' <<<"$(api api/state)"
expected=$(printf '{\n  "server": "%s",\n  "patch": true,\n  "game_dir": "",\n  "game": "",\n  "game_args": null,\n  "save_login": false,\n  "login": "",\n  "lang": "rus"\n}' "$server")
api api/lang '{"lang":"rus"}' >/dev/null
check "launcher.json beside the .exe, exact bytes" test "$(cat "$home/launcher.json")" == "$expected"
check "ping reaches the devserver" grep -q '"ok":true' <<<"$(api api/ping)"
login=$(api api/login '{"login":"demo","password":"demo"}')
check "login against the devserver" grep -q '"ok":true' <<<"$login"

# A patch run killed once a chunk of the big file is recorded, then resumed.
# The recorded chunk is then changed on the server: only a launcher that
# keeps what it already has ends with the original bytes.
api api/update '{}' >/dev/null
state="$home/game/data/big.pak.part.json"
retry 600 grep -q true "$state" 2>/dev/null || fail "no chunk recorded within 60 s: $(api api/progress)"
kill -KILL "$launcher"
wait "$launcher" 2>/dev/null
chunks=$(grep -o '"chunks":\[[^]]*\]' "$state" | tr -d '"chunks:[]' | tr ',' ' ')
i=0
for c in $chunks; do [[ $c == true ]] && break; i=$((i + 1)); done
printf 'X' | dd of="$client/data/big.pak" bs=1 seek=$((i * 16 * 1024 * 1024 + 100)) conv=notrunc status=none
start_launcher "$home"
patch_run
check "resumed patch run done: $progress" grep -q '"phase":"done"' <<<"$progress"
check "resumed chunk kept" cmp -s "$work/big.pak" "$home/game/data/big.pak"
for f in data/a.bin data/карты/b.bin bin/game.exe; do
  check "fetched $f" cmp -s "$client/$f" "$home/game/$f"
done
check "no partial files left" test -z "$(find "$home/game" -name '*.part*')"
check "mirrors served" grep -q 'mirror' "$work/devserver.log"
stop_launcher -TERM

# Patching off: /api/check lists the game folder with Windows names, and the
# game starts with arguments with blanks, quotes and trailing backslashes
# arriving exactly, in the game's own folder.
write_config "$home" "$server" false "$home/game" "$home/game/bin/game.exe"
start_launcher "$home"
checked=$(api api/check)
check "check lists backslash names: $checked" grep -q '"name":"data\\\\карты\\\\b.bin"' <<<"$checked"
check "check ok" grep -q '"ok":true' <<<"$checked"
api api/login '{"login":"demo","password":"demo"}' >/dev/null
played=$(api api/play '{"world":7}')
check "play answers ok: $played" grep -q '"ok":true' <<<"$played"
retry 300 test -s "$home/game/bin/args.txt" || true
want=$(printf '%s\n' "[with space]" '[quote"inside]' '[trailing\]' "[]" '[dir with space\]' "[--]" \
  "[--server=$server]")
check "game arguments arrive exactly" test "$(head -n 7 "$home/game/bin/args.txt" 2>/dev/null)" == "$want"
check "game got the world" grep -qx '\[--world=7\]' "$home/game/bin/args.txt"
stop_launcher -TERM

# A signed manifest: refused under another key beside the .exe, believed
# under the operator's.
signed="$work/Подпись"
mkdir -p "$signed/client"
head -c 5000 /dev/urandom >"$signed/client/data.bin"
"$VESK_DEVSERVER" keygen "$work/operator.key" 2>/dev/null
"$VESK_DEVSERVER" keygen "$work/other.key" 2>/dev/null
start_devserver "$work/signed.log" --listen 127.0.0.1:0 --client "$signed/client" --version s-1 --exe data.bin \
  --sign "$work/operator.key" --serial 3
signing_server=$devserver signed_server=$server
cp "$VESK_LAUNCHER_EXE" "$signed/vesk-launcher.exe"
write_config "$signed" "$signed_server" true "$signed/game"
cp "$work/other.key.pub" "$signed/manifest-key.pem"
start_launcher "$signed"
patch_run
check "manifest under another key refused: $progress" grep -q 'signature does not verify' <<<"$progress"
check "nothing fetched under another key" test ! -e "$signed/game/data.bin"
stop_launcher -TERM
cp "$work/operator.key.pub" "$signed/manifest-key.pem"
start_launcher "$signed"
patch_run
check "manifest under the operator's key believed: $progress" grep -q '"phase":"done"' <<<"$progress"
check "signed client fetched" cmp -s "$signed/client/data.bin" "$signed/game/data.bin"
check "serial floor kept beside launcher.json" grep -q "\"$signed_server\":3" "$signed/trust.json"
# The same server (address) replaying an older signed release.
kill "$signing_server"
wait "$signing_server" 2>/dev/null
start_devserver "$work/replay.log" --listen "$signed_server" --client "$signed/client" --version s-1 --exe data.bin \
  --sign "$work/operator.key" --serial 2
rm "$signed/game/data.bin"
patch_run
check "older serial refused: $progress" grep -q 'offered an older release (serial 2)' <<<"$progress"
check "nothing fetched for an older serial" test ! -e "$signed/game/data.bin"
stop_launcher -TERM

# Misbehaving peers (vesk-fault-peer): one file whose next request stalls
# half-way when the test says so, a mirror whose probe never answers, a login
# that never answers and one in gzip. Every wait below is for something the
# peer would hold back for two minutes.
# A launcher in HOME whose server is a fault peer logging to HOME/peer.log and
# writing its file to HOME/peer, with HTTPS mirrors when given CERT_DIR; sets
# peer.
start_with_fault_peer() {  # start_with_fault_peer HOME [CERT_DIR]
  mkdir -p "$1/peer"
  "$VESK_FAULT_PEER" "$1/peer" ${2:+"$2"} 2>"$1/peer.log" &
  pids+=($!)
  retry 300 grep -qs 'fault peer on http://' "$1/peer.log" || fail "fault peer did not start"
  peer=$(grep -o 'http://[0-9.:]*' "$1/peer.log" | head -n1)
  cp "$VESK_LAUNCHER_EXE" "$1/vesk-launcher.exe"
  write_config "$1" "${peer#http://}" true "$1/game"
  start_launcher "$1"
}
faults="$work/Сбои"
start_with_fault_peer "$faults"

seq 40 | xargs -P 40 -I{} curl -s --max-time 20 -o "$work/state.{}" "${url}api/state"
answered=$(grep -l '"version":"vesk-launcher/1"' "$work"/state.* | wc -l)
check "40 requests at once all answered (got $answered)" test "$answered" -eq 40

api api/login '{"login":"silent","password":"x"}' >"$work/silent.json" &
silent=$!
gzip_login=$(api api/login '{"login":"gzip","password":"x"}')
check "gzip login reply undone: $gzip_login" grep -q '"account":"gzip".*"Packed"' <<<"$gzip_login"

# Counters never pass their totals, at any poll.
overcounted=
watch_progress() {  # watch_progress PATTERN TENTHS: polls until the progress matches
  local n=$2 p
  while ((n-- > 0)); do
    progress=$(api api/progress)
    p=$progress
    if (($(number fileDone "$p") + 0 > $(number fileSize "$p") + 0 || $(number got "$p") + 0 > $(number need "$p") + 0)); then
      overcounted=$p
    fi
    grep -q "$1" <<<"$p" && return 0
    sleep 0.1
  done
  return 1
}
# Starts a run whose data.bin request stalls after half of what it asks for,
# and waits until that half is in.
stalled_run() {
  curl -s --max-time 5 -d "" "$peer/control/stall" >/dev/null
  api api/update '{}' >/dev/null
  watch_progress '"fileDone":'"$1"',' 300
}
check "stalled at 32000, past the silent mirror: $progress" stalled_run 32000
api api/window '{"action":"close"}' >/dev/null
check "stop ends a blocked download: $progress" watch_progress '"phase":"error"' 100
check "stalled again at 48000: $progress" stalled_run 48000
api api/pause '{}' >/dev/null
check "pause ends a blocked download: $(api api/progress)" grep -q '"phase":"paused"' <<<"$(api api/progress)"
check "stalled again at 56000: $progress" stalled_run 56000
check "the idle timer retries the stalled download to the end: $progress" watch_progress '"phase":"\(done\|error\)"' 600
check "run done: $progress" grep -q '"phase":"done"' <<<"$progress"
check "the stalled file arrives whole" cmp -s "$faults/peer/data.bin" "$faults/game/data.bin"
check "counters never pass their totals: $overcounted" test -z "$overcounted"
wait "$silent"
check "a silent login ends at its limit: $(cat "$work/silent.json")" grep -q 'timeout: no complete reply.*"ok":false' "$work/silent.json"
stop_launcher -TERM

# HTTPS mirrors through WinHTTP, whose trust comes from the Wine prefix's root
# store, never the host's. Three mirrors at localhost, the only sources of
# data.bin: "trusted" certified by a private authority for localhost,
# "misnamed" by the same authority for another name, "rogue" self-signed for
# localhost. The authority goes into the current user's Root store the way
# Windows keeps it (a serialized certificate under its SHA-1 thumbprint).
tls="$work/tls"
mkdir -p "$tls/certs"
(
  cd "$tls/certs" || exit 1
  new_key=(-newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes)
  openssl req -x509 "${new_key[@]}" -keyout ca.key -out ca.pem -days 2 -subj /CN=VeskWineTestCA
  for cert in trusted:localhost misnamed:mirror.invalid; do
    name=${cert%%:*} host=${cert#*:}
    openssl req "${new_key[@]}" -keyout "$name.key" -out "$name.csr" -subj "/CN=$host"
    openssl x509 -req -in "$name.csr" -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
      -extfile <(printf 'subjectAltName=DNS:%s\n' "$host") -out "$name.pem"
  done
  openssl req -x509 "${new_key[@]}" -keyout rogue.key -out rogue.pem -days 2 -subj /CN=localhost \
    -addext subjectAltName=DNS:localhost
) >/dev/null 2>&1 || fail "could not make the test certificates"
le32() { printf '%02x%02x%02x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255)); }
der=$(openssl x509 -in "$tls/certs/ca.pem" -outform DER | od -An -v -tx1 | tr -d ' \n')
thumb=$(openssl x509 -in "$tls/certs/ca.pem" -noout -fingerprint -sha1 | sed 's/.*=//; s/://g')
root_key="HKCU\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\$thumb"
wine_reg() { WINEPREFIX=$VESK_WINEPREFIX WINEDEBUG=-all wine reg "$@" >/dev/null 2>&1; }
# Property 32 (the encoded certificate), flags 1, length, then the DER.
wine_reg add "$root_key" /v Blob /t REG_BINARY /d "$(le32 32)$(le32 1)$(le32 $((${#der} / 2)))$der" /f ||
  fail "could not import the test authority into the prefix"
start_with_fault_peer "$tls" "$tls/certs"
patch_run
check "patch run over the trusted HTTPS mirror done: $progress" grep -q '"phase":"done"' <<<"$progress"
check "fetched over HTTPS, whole" cmp -s "$tls/peer/data.bin" "$tls/game/data.bin"
check "the trusted mirror served the file" grep -q '^trusted mirror: data.bin' "$tls/peer.log"
check "misnamed and self-signed mirrors refused before any request" \
  test -z "$(grep '^\(misnamed\|rogue\) mirror' "$tls/peer.log")"
stop_launcher -TERM
# Without the authority in the prefix the trusted mirror is refused as well:
# the server has no data.bin of its own, so the run ends with its error.
wine_reg delete "$root_key" /f || fail "could not remove the test authority from the prefix"
rm -rf "$tls/game"
asked=$(grep -c '^trusted mirror' "$tls/peer.log")
start_launcher "$tls"
patch_run
check "without the authority the run ends with an error: $progress" grep -q '"phase":"error".*data.bin' <<<"$progress"
check "nothing fetched without the authority" test ! -e "$tls/game/data.bin"
check "the mirror was refused before any request" test "$(grep -c '^trusted mirror' "$tls/peer.log")" -eq "$asked"
stop_launcher -TERM

report_checks
