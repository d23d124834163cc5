#!/usr/bin/env bash
# Builds the Windows installer of the launcher with NSIS (makensis) from the
# Windows build. Usage: scripts/package-windows.sh WINDOWS_BUILD_DIR [OUT_DIR];
# MANIFEST_KEY=file.pem adds the patch manifest's public key; SIGN_CERT and
# SIGN_KEY sign the launcher, the uninstaller and the installer with
# Authenticode (see sign-windows.sh). Prints the installer's path.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:?usage: package-windows.sh WINDOWS_BUILD_DIR [OUT_DIR]}" && pwd)
out=$(mkdir -p "${2:-$build}" && cd "${2:-$build}" && pwd)
exe=$build/bin/vesk-launcher.exe starter=$build/bin/vesk-quorvane.exe
for built in "$exe" "$starter"; do
  [[ -f $built ]] || { echo "package-windows: $built is missing; run make windows first" >&2; exit 1; }
done

# The build keeps its debug information; the player gets the program alone.
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
x86_64-w64-mingw32-strip -o "$stage/vesk-launcher.exe" "$exe"
x86_64-w64-mingw32-strip -o "$stage/vesk-quorvane.exe" "$starter"
exe=$stage/vesk-launcher.exe starter=$stage/vesk-quorvane.exe
signing=
if [[ -n ${SIGN_CERT:-}${SIGN_KEY:-} ]]; then
  [[ -n ${SIGN_CERT:-} && -n ${SIGN_KEY:-} ]] || {
    echo "package-windows: give both SIGN_CERT and SIGN_KEY to sign, or neither" >&2
    exit 1
  }
  signing=$src/scripts/sign-windows.sh
  "$signing" "$exe"
  "$signing" "$starter"
fi

version=$(<"$src/packaging/VERSION")
installer=$out/vesk-quorvane_${version}_win64.exe
defines=(-DVERSION="$version" -DEXE="$exe" -DSTARTER="$starter" -DOUTFILE="$installer")
[[ ! -f $build/bin/WebView2Loader.dll ]] || defines+=(-DWEBVIEW2LOADER="$build/bin/WebView2Loader.dll")
if [[ -n ${MANIFEST_KEY:-} ]]; then
  [[ -f $MANIFEST_KEY ]] || { echo "package-windows: MANIFEST_KEY $MANIFEST_KEY is not a file" >&2; exit 1; }
  defines+=(-DMANIFEST_KEY="$(realpath "$MANIFEST_KEY")")
fi
[[ -z $signing ]] || defines+=(-DSIGN="$signing")
rm -f "$installer"
makensis -V2 -WX "${defines[@]}" "$src/packaging/windows/installer.nsi" >&2
[[ -z $signing ]] || "$signing" "$installer"
echo "$installer"
