#!/usr/bin/env bash
# The Linux desktop entry is valid and names an icon that exists.
set -euo pipefail
src=${VESK_SOURCE_DIR:-$PWD}/packaging/linux
desktop-file-validate "$src/vesk-launcher.desktop"
icon=$(sed -n 's/^Icon=//p' "$src/vesk-launcher.desktop")
[[ $(identify -format '%m %w %h' "$src/$icon.png") == "PNG 256 256" ]] || { echo "FAIL: $icon.png is not a 256 x 256 PNG" >&2; exit 1; }
echo "ok: desktop entry"
