#!/usr/bin/env bash
# Fetches cpp-httplib's full single header from Debian's source package into
# DEST/include/httplib.h (Debian's -dev package has only the split header).
# apt runs with a private configuration and state under DEST, so the
# machine's own apt set-up is left as it is.
set -euo pipefail
dest=$(realpath -m "${1:?usage: fetch-httplib-source.sh DEST}")
apt_dir=$dest/apt
mkdir -p "$apt_dir/lists/partial" "$apt_dir/archives/partial" "$dest/include" "$dest/src"
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
cat >"$apt_dir/sources.list" <<LIST
deb-src [signed-by=$keyring] http://deb.debian.org/debian bookworm main
deb-src [signed-by=$keyring] http://deb.debian.org/debian-security bookworm-security main
LIST
apt_opts=(
  -o "Dir::Etc::SourceList=$apt_dir/sources.list" -o "Dir::Etc::SourceParts=$apt_dir/none"
  -o "Dir::State=$apt_dir" -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir"
  -o "Dir::Cache::archives=$apt_dir/archives" -o "Debug::NoLocking=1" -o "APT::Sandbox::User=$(id -un)"
)
apt-get "${apt_opts[@]}" -q update >/dev/null
(cd "$dest/src" && apt-get "${apt_opts[@]}" -q source cpp-httplib >/dev/null)
header=$(find "$dest/src" -maxdepth 2 -name httplib.h -path '*cpp-httplib-*' | head -n 1)
[[ -n $header ]] || { echo "no httplib.h in Debian's cpp-httplib source" >&2; exit 1; }
cp "$header" "$dest/include/httplib.h"
rm -rf "$apt_dir"
