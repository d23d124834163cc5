#!/usr/bin/env bash
# The Windows resource script and application manifest compile with the MinGW
# resource compiler, and the compiled resources hold what the executable needs:
# one icon group, the US English version block with zero version numbers, and
# the manifest as resource 1 of type 24.
set -euo pipefail
src=${VESK_SOURCE_DIR:-$PWD}/packaging/windows

fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The host's C preprocessor: the script needs no Windows headers.
windres=(x86_64-w64-mingw32-windres --preprocessor=cpp -I "$src")
"${windres[@]}" "$src/vesk-launcher.rc" -O coff -o "$work/resources.o"
"${windres[@]}" "$src/vesk-launcher.rc" -O res -o "$work/resources.res"
x86_64-w64-mingw32-objdump -h "$work/resources.o" | grep -q '\.rsrc' || fail "no .rsrc section in the object"

x86_64-w64-mingw32-windres -J res -i "$work/resources.res" -O rc >"$work/decompiled.rc"
has() { grep -qF -- "$1" "$work/decompiled.rc" || fail "compiled resources lack: $1"; }
has 'LANGUAGE 9, 1'
has '/* Type: group icon'
has '"\000\000\000\000", 1, 32,'  # a 256 x 256 image in the group
has 'BLOCK "040904B0"'
has 'VALUE "FileDescription", "Vesk Quorvane Launcher"'
has 'VALUE "ProductName", "Vesk Quorvane"'
has 'VALUE "Translation", 0x409, 1200'
has '1 24 '
[[ $(grep -c '/\* Type: group icon' "$work/decompiled.rc") -eq 1 ]] || fail "more than one icon group"

# VS_FIXEDFILEINFO: signature, structure version, then file and product
# versions, all zero.
od -An -tx1 -v "$work/resources.res" | tr -d ' \n' | grep -q 'bd04effe00000100''0000000000000000''0000000000000000' ||
  fail "file and product versions are not all zero"

# The manifest: well-formed, with the settings the launcher relies on.
manifest=$src/vesk-launcher.manifest
xmllint --noout "$manifest"
value() { xmllint --xpath "$1" "$manifest"; }
[[ $(value 'count(//*[local-name()="supportedOS"])') == 4 ]] || fail "supportedOS entries"
for id in 35138b9a-5d96-4fbd-8e2d-a2440225f93a 4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38 \
          1f676c76-80e1-4239-95bb-83d0f6d0da78 8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a; do
  [[ $(value "count(//*[local-name()='supportedOS'][@Id='{$id}'])") == 1 ]] || fail "supportedOS {$id} missing"
done
[[ $(value 'string(//*[local-name()="dpiAware"])') == true ]] || fail "dpiAware"
[[ $(value 'string(//*[local-name()="dpiAwareness"])') == system ]] || fail "dpiAwareness"
[[ $(value 'string(//*[local-name()="requestedExecutionLevel"]/@level)') == asInvoker ]] || fail "execution level"
[[ $(value 'string(//*[local-name()="requestedExecutionLevel"]/@uiAccess)') == false ]] || fail "uiAccess"
echo "ok: windows resources"
