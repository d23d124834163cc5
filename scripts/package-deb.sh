#!/usr/bin/env bash
# Builds the Debian package of the launcher from a built tree with Debian's own
# tools (dpkg-shlibdeps for the library dependencies, dpkg-deb to pack).
# Usage: scripts/package-deb.sh BUILD_DIR [OUT_DIR]; prints the package's path.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: package-deb.sh BUILD_DIR [OUT_DIR]}" && pwd)
out=$(mkdir -p "${2:-$build}" && cd "${2:-$build}" && pwd)
launcher=$build/bin/vesk-launcher
[[ -x $launcher ]] || { echo "package-deb: $launcher is missing; run make build first" >&2; exit 1; }

name=vesk-quorvane
version=$(<"$src/packaging/VERSION")
arch=$(dpkg --print-architecture)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root

install -d "$root/DEBIAN" "$root/usr/lib/$name" "$root/usr/bin" "$root/usr/share/applications" \
  "$root/usr/share/icons/hicolor/256x256/apps" "$root/usr/share/doc/$name"
install -m 0755 "$launcher" "$root/usr/lib/$name/vesk-launcher"
strip --strip-unneeded --remove-section=.comment --remove-section=.note "$root/usr/lib/$name/vesk-launcher"
install -m 0755 "$src/packaging/linux/vesk-launcher.sh" "$root/usr/bin/vesk-launcher"
install -m 0644 "$src/packaging/linux/vesk-launcher.desktop" "$root/usr/share/applications/"
install -m 0644 "$src/packaging/linux/vesk-launcher.png" "$root/usr/share/icons/hicolor/256x256/apps/"
install -m 0644 "$src/packaging/linux/copyright" "$root/usr/share/doc/$name/"

# Library packages as dpkg-shlibdeps finds them from the linked libraries of the
# launcher and of the window module it carries inside (GTK and WebKitGTK are
# loaded only with a window); it wants a source package around it, so give it
# a minimal one.
mkdir -p "$work/debian"
printf 'Source: %s\n\nPackage: %s\nArchitecture: any\n' "$name" "$name" >"$work/debian/control"
libs=$(cd "$work" && dpkg-shlibdeps -O "$root/usr/lib/$name/vesk-launcher" "$build/modules/vesk-window.so" 2>/dev/null |
  sed -n 's/^shlibs:Depends=//p')
[[ -n $libs ]] || { echo "package-deb: dpkg-shlibdeps found no library dependencies" >&2; exit 1; }

# The page's body text needs the Tahoma-compatible face of fonts-wine.
cat >"$root/DEBIAN/control" <<EOF
Package: $name
Version: $version
Architecture: $arch
Maintainer: Vesk Quorvane developers <launcher@vesk-quorvane.invalid>
Installed-Size: $(du -sk --exclude=DEBIAN "$root" | cut -f1)
Depends: $libs, fonts-wine
Section: games
Priority: optional
Homepage: https://vesk-quorvane.invalid/
Description: game launcher of Vesk Quorvane
 Logs the player in to the game's account service, brings the game client up
 to date from the patch server and its mirrors, and starts the game. Settings
 and the game client live in ~/.local/share/vesk-quorvane.
EOF

deb=$out/${name}_${version}_${arch}.deb
dpkg-deb --root-owner-group -Zxz --build "$root" "$deb" >/dev/null
echo "$deb"
