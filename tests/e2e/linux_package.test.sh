#!/usr/bin/env bash
# The Debian package installs with apt-get, its starter runs the launcher with
# launcher.json and the game folder in the player's own folder, its desktop
# entry validates, and it removes without leaving its files behind.
set -euo pipefail
src=${VESK_SOURCE_DIR:-$PWD}
source "$src/tests/e2e/lib/session.sh"

sudo_cmd=()
[[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo -n)
apt() { DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=900 -y -q "$@"; }

work=$(mktemp -d)
deb=$("$src/scripts/package-deb.sh" "$VESK_BUILD_DIR" "$work")
info=$(dpkg-deb --field "$deb" Package Depends)
for dep in libwebkit2gtk-4.1 libgtk-3 libcurl4 libssl3 libfmt fonts-wine; do
  grep -q "$dep" <<<"$info" || fail "Depends lacks $dep: $info"
done

# Other work trees of this machine run the same test: one at a time.
exec 9>/tmp/vesk-quorvane-package-test.lock
flock 9
removed=
remove() { [[ -n $removed ]] || apt purge vesk-quorvane >/dev/null 2>&1 || true; }
trap 'remove; cleanup' EXIT
apt install "$deb" >/dev/null || fail "apt-get install $deb failed"

[[ $(command -v vesk-launcher) == /usr/bin/vesk-launcher ]] || fail "no starter on the PATH"
desktop-file-validate /usr/share/applications/vesk-launcher.desktop
[[ -f /usr/share/icons/hicolor/256x256/apps/vesk-launcher.png ]] || fail "icon not installed"

# A player's first start: nothing is written beside the program.
export HOME=$work/player XDG_DATA_HOME=
mkdir -p "$HOME"
vesk-launcher -serve 127.0.0.1:0 2>"$work/stderr" &
launcher=$!
pids+=("$launcher")
retry 100 grep -q 'UI: http://' "$work/stderr" || fail "installed launcher did not serve: $(cat "$work/stderr")"
address=$(sed -n 's/.*UI: \(http:[^ ]*\)$/\1/p' "$work/stderr")
state=$(curl -s --max-time 5 "${address}api/state")
grep -q '"version":"vesk-launcher/1"' <<<"$state" || fail "/api/state answered: $state"
home=$HOME/.local/share/vesk-quorvane
[[ -f $home/launcher.json ]] || fail "no launcher.json in $home"
[[ ! -e /usr/lib/vesk-quorvane/launcher.json ]] || fail "launcher.json written into the system folder"

kill "$launcher"; wait "$launcher" 2>/dev/null || true
XDG_DATA_HOME=$work/xdg vesk-launcher -serve 127.0.0.1:0 2>"$work/stderr2" &
launcher=$!
pids+=("$launcher")
retry 100 grep -q 'UI: http://' "$work/stderr2" || fail "launcher with XDG_DATA_HOME did not serve"
[[ -f $work/xdg/vesk-quorvane/launcher.json ]] || fail "XDG_DATA_HOME not honoured"
kill "$launcher"; wait "$launcher" 2>/dev/null || true

apt purge vesk-quorvane >/dev/null || fail "apt-get purge failed"
removed=1
for f in /usr/bin/vesk-launcher /usr/lib/vesk-quorvane /usr/share/applications/vesk-launcher.desktop \
  /usr/share/icons/hicolor/256x256/apps/vesk-launcher.png /usr/share/doc/vesk-quorvane; do
  [[ ! -e $f ]] || fail "$f left after removal"
done
echo "ok: linux package"
