#!/usr/bin/env bash
# Draws the launcher's icon with ImageMagick 6: a brass "V" on a dark rounded
# tile, the theme of the page. Writes packaging/linux/vesk-launcher.png
# (256 x 256) and packaging/windows/vesk-launcher.ico (16, 24, 32, 48, 64, 256).
# Re-runnable; the same machine gives the same files. Needs the URW fonts
# (Debian fonts-urw-base35, pulled in by ImageMagick).
set -euo pipefail
cd "$(dirname "$0")"

# Prefer Debian's binary over any wrapper earlier on PATH.
IM=${CONVERT:-$(command -v convert-im6.q16 || command -v convert)}
SERIF_BOLD=$(fc-match -f '%{file}' 'P052:bold')
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

BRASS='#d2ad6b'; BRASS_LIGHT='#f3dba4'; BRASS_DEEP='#8a6a36'; SOOT='#0a0709'; NIGHT='#2a1d24'
strip=(-strip -define png:exclude-chunks=date,time,gAMA,cHRM,bKGD,tEXt,zTXt)

# The tile: a night-coloured gradient in a rounded square with a brass rim.
"$IM" -size 256x256 xc:none \
  \( -size 232x232 radial-gradient:"$NIGHT"-"$SOOT" \) -geometry +12+12 -compose over -composite \
  \( -size 256x256 xc:none -fill white -draw 'roundrectangle 12,12 243,243 40,40' \) \
  -compose dst-in -composite \
  -fill none -stroke "$BRASS_DEEP" -strokewidth 10 -draw 'roundrectangle 12,12 243,243 40,40' \
  -stroke "$BRASS" -strokewidth 4 -draw 'roundrectangle 12,12 243,243 40,40' \
  "$tmp/tile.png"

# The letter: brass with a lighter top, a dark shadow under it.
"$IM" -size 256x256 xc:none -font "$SERIF_BOLD" -pointsize 196 -gravity center \
  -fill "$SOOT" -annotate +4+14 V \
  \( -size 256x256 gradient:"$BRASS_LIGHT"-"$BRASS_DEEP" \
     \( -size 256x256 xc:none -font "$SERIF_BOLD" -pointsize 196 -gravity center -fill white -annotate +0+8 V \) \
     -compose copy-opacity -composite \) -compose over -composite \
  "$tmp/letter.png"

mkdir -p linux windows
"$IM" "$tmp/tile.png" "$tmp/letter.png" -compose over -composite -depth 8 "${strip[@]}" PNG32:linux/vesk-launcher.png
"$IM" linux/vesk-launcher.png -define icon:auto-resize=256,64,48,32,24,16 "${strip[@]}" windows/vesk-launcher.ico
