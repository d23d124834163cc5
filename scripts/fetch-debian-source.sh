#!/usr/bin/env bash
# Unpacks the Debian (bookworm) source package PACKAGE under DEST/src/, for
# the Windows build, which compiles some libraries from their Debian source.
# apt runs with a private configuration and state under DEST, so the
# machine's own apt set-up is left as it is.
set -euo pipefail
dest=$(realpath -m "${1:?usage: fetch-debian-source.sh DEST PACKAGE}")
package=${2:?usage: fetch-debian-source.sh DEST PACKAGE}
apt_dir=$dest/apt
mkdir -p "$apt_dir/lists/partial" "$apt_dir/archives/partial" "$dest/src"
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
# The newest version first; a mirror may list a security update whose files it
# does not carry, and then an older version of the package will do.
fetched=
for version in $(apt-cache "${apt_opts[@]}" showsrc "$package" | sed -n 's/^Version: //p' | sort -r -V -u); do
  if (cd "$dest/src" && apt-get "${apt_opts[@]}" -q source "$package=$version" >/dev/null 2>&1); then
    fetched=$version
    break
  fi
done
[[ -n $fetched ]] || { echo "could not fetch the source of $package from Debian" >&2; exit 1; }
rm -rf "$apt_dir"
