#!/usr/bin/env bash
# Draws the launcher page's pictures into ui/img with ImageMagick 6.
# Re-runnable: the same machine gives the same files (fixed seeds, no dates).
#
#   scripts/draw-art.sh            # writes ui/img/*
#   scripts/draw-art.sh OUTDIR     # writes elsewhere, e.g. to compare
#
# PNGs are written as 8-bit RGBA without interlacing, the JPEG as baseline:
# the page's nine-slice borders and the WebView both expect exactly that.
set -euo pipefail
cd "$(dirname "$0")/.."

out=${1:-ui/img}
mkdir -p "$out"
# Prefer Debian's binary over any wrapper earlier on PATH.
IM=${CONVERT:-$(command -v convert-im6.q16 || command -v convert)}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

fontfile() { fc-match -f '%{file}' "$1"; }
SERIF_BOLD=$(fontfile 'P052:bold')
SERIF=$(fontfile 'P052')

# Palette of the theme.
BRASS='#d2ad6b'; BRASS_DEEP='#8a6a36'; BRASS_LIGHT='#f3dba4'; BRASS_DARK='#5b4220'
SOOT='#0a0709'

# `png ARGS... FILE`: the last argument is the output; run convert with the
# output replaced by the PNG32 form.
png() {
  local n=$#; local dst=${!n}
  "$IM" "${@:1:n-1}" -strip -depth 8 -interlace none \
    -define png:exclude-chunks=date,time,gAMA,cHRM,bKGD,tEXt,zTXt "PNG32:$dst"
}

# Mountain ridge as a closed polygon: midpoint displacement with a fixed seed,
# plus one gaussian peak so each range has a recognisable shape.
ridge() { # seed base amplitude roughness peak_x peak_h peak_w
  awk -v seed="$1" -v base="$2" -v amp="$3" -v rough="$4" \
      -v px="$5" -v ph="$6" -v pw="$7" -v W=1024 -v H=768 'BEGIN {
    srand(seed); n = 256
    y[0] = base + (rand() - .5) * amp; y[n] = base + (rand() - .5) * amp
    a = amp
    for (step = n; step > 1; step /= 2) {
      half = step / 2
      for (i = half; i < n; i += step) y[i] = (y[i-half] + y[i+half]) / 2 + (rand() - .5) * a
      a *= rough
    }
    printf "polygon 0,%d", H
    for (i = 0; i <= n; i++) {
      x = i * W / n; d = (x - px) / pw
      printf " %.1f,%.1f", x, y[i] - ph * exp(-d * d)
    }
    printf " %d,%d", W, H
  }'
}

# Stars: small points, brighter and rarer towards the horizon.
stars() {
  awk -v seed=11 'BEGIN {
    srand(seed)
    for (i = 0; i < 420; i++) {
      x = rand() * 1024; y = rand() * rand() * 420; a = 0.25 + rand() * 0.6
      printf "fill rgba(255,240,215,%.2f) point %.0f,%.0f\n", a, x, y
    }
    for (i = 0; i < 34; i++) {
      x = rand() * 1024; y = rand() * 300; r = 0.8 + rand() * 0.7
      printf "fill rgba(255,236,200,0.85) circle %.1f,%.1f %.1f,%.1f\n", x, y, x + r, y
    }
  }'
}

# ---------------------------------------------------------------------------
# bg.jpg 1024 x 768: a moonlit keep on a crag above layered mountains.
# The right column of the page (below the login panel) shows the keep; the
# top strip behind the title bar shows sky and stars.
# ---------------------------------------------------------------------------
draw_bg() {
  local W=1024 H=768
  # Sky: violet night above, warm haze at the horizon.
  "$IM" -size 1x300 gradient:'#07050b-#1b1222' \
        -size 1x220 gradient:'#1b1222-#4a2c2a' \
        -size 1x248 gradient:'#4a2c2a-#1c120f' -append \
        -scale ${W}x${H}! "$tmp/sky.png"
  # Clouds: a fractal field, kept to soft bands of warm grey.
  "$IM" -seed 5 -size 512x384 plasma:fractal -colorspace gray -blur 0x6 \
        -resize ${W}x${H}! -level 45%,85% \
        \( -size ${W}x${H} gradient:white-black -level 0,70% \) -compose multiply -composite \
        "$tmp/cloudmask.png"
  "$IM" -size ${W}x${H} xc:'#8a6a5a' "$tmp/cloudmask.png" -alpha off -compose copy-opacity -composite \
        -channel A -evaluate multiply 0.45 +channel "$tmp/clouds.png"
  # Moon with its halo, low over the crag.
  "$IM" -size ${W}x${H} xc:none \
        \( -size 700x700 radial-gradient:'rgba(236,190,120,0.42)-rgba(236,190,120,0)' \) -geometry +520+40 -compose over -composite \
        \( -size 260x260 radial-gradient:'rgba(255,226,170,0.55)-rgba(255,226,170,0)' \) -geometry +740+260 -composite \
        -fill '#f4e2b6' -draw 'circle 870,390 870,328' \
        -fill 'rgba(196,160,110,0.35)' -draw 'circle 846,372 846,360' -draw 'circle 892,410 892,402' \
        -draw 'circle 880,360 880,355' -draw 'circle 850,415 850,409' \
        "$tmp/moon.png"
  # Three mountain ranges, hazier the further away.
  "$IM" -size ${W}x${H} xc:none \
        -fill '#3a2a36' -draw "$(ridge 3 470 230 0.62 260 150 110)" \
        "$tmp/far.png"
  "$IM" -size ${W}x${H} xc:none \
        -fill '#21161f' -draw "$(ridge 8 548 170 0.6 120 100 150)" \
        "$tmp/mid.png"
  # Near crag with the keep on it.
  local keep='
    polygon 640,768 700,600 742,548 770,522 800,512 930,508 960,522 990,548 1024,560 1024,768
    rectangle 772,470 936,512
    rectangle 796,372 818,512
    polygon 790,372 807,318 824,372
    rectangle 826,410 874,512
    polygon 822,410 850,366 878,410
    rectangle 846,338 856,366
    polygon 843,338 851,300 859,338
    rectangle 884,430 904,512
    polygon 879,430 894,396 909,430
    rectangle 914,452 930,512
  '
  local merlons=''
  for x in 772 784 928; do merlons+=" rectangle $x,462 $((x + 6)),470"; done
  for x in 826 838 850 862 868; do merlons+=" rectangle $x,402 $((x + 5)),410"; done
  "$IM" -size ${W}x${H} xc:none -fill "$SOOT" -draw "$keep $merlons" \
        -fill '#0d090c' -draw "$(ridge 21 642 90 0.58 60 40 200)" "$tmp/near.png"
  # Lit windows and their glow.
  local windows='
    rectangle 804,396 808,404  rectangle 804,430 808,438
    rectangle 836,430 840,438  rectangle 858,430 862,438
    rectangle 849,372 852,378  rectangle 891,446 895,453
    rectangle 806,470 810,478  rectangle 920,470 923,476
  '
  "$IM" -size ${W}x${H} xc:none -fill '#ffc46b' -draw "$windows" "$tmp/win.png"
  "$IM" "$tmp/win.png" -channel RGBA -blur 0x5 -channel A -evaluate multiply 2.2 +channel "$tmp/winglow.png"
  # Mist between the ranges.
  "$IM" -size ${W}x${H} xc:none \
        -fill 'rgba(150,120,120,0.22)' -draw 'ellipse 300,520 420,26 0,360' -draw 'ellipse 760,575 380,22 0,360' \
        -fill 'rgba(190,150,120,0.16)' -draw 'ellipse 540,612 520,30 0,360' \
        -channel RGBA -blur 0x18 "$tmp/mist.png"
  # Dark corners keep the eye on the panels.
  "$IM" -size ${W}x${H} radial-gradient:'rgba(0,0,0,0)-rgba(0,0,0,0.75)' "$tmp/vignette.png"

  "$IM" "$tmp/sky.png" "$tmp/clouds.png" -compose over -composite \
        -draw "$(stars)" \
        "$tmp/moon.png" -composite \
        "$tmp/far.png" -composite "$tmp/mist.png" -composite \
        "$tmp/mid.png" -composite \
        "$tmp/near.png" -composite "$tmp/winglow.png" -composite "$tmp/win.png" -composite \
        "$tmp/vignette.png" -composite \
        -seed 17 -attenuate 0.25 +noise Gaussian \
        -alpha off -strip -interlace none -sampling-factor 2x2 -quality 88 \
        "JPEG:$out/bg.jpg"
}

# ---------------------------------------------------------------------------
# A brass moulding: nested one-pixel rectangles from the outside in. Each
# argument is a colour; the first is drawn at the edge.
# ---------------------------------------------------------------------------
moulding() { # x0 y0 x1 y1 colours...
  local x0=$1 y0=$2 x1=$3 y1=$4 i=0; shift 4
  for c in "$@"; do
    printf "stroke '%s' fill none rectangle %d.5,%d.5 %d.5,%d.5 " "$c" \
      $((x0 + i)) $((y0 + i)) $((x1 - i - 1)) $((y1 - i - 1))
    i=$((i + 1))
  done
}

# Round the outermost corner pixels of a picture to transparency.
round_corners() { # file w h r
  "$IM" "$1" \( -size "$2x$3" xc:none -fill white -draw "roundrectangle 0,0 $(($2 - 1)),$(($3 - 1)) $4,$4" \) \
        -compose dst-in -composite "$1"
}

# ---------------------------------------------------------------------------
# panel.png 318 x 192: news and world frames. Sliced 38/16/14/16: the top 38
# rows are the heading plate (stretched sideways, so only horizontal detail),
# the sides carry only vertical lines, the centre is one flat tone.
# ---------------------------------------------------------------------------
draw_panel() {
  local W=318 H=192
  "$IM" -size 312x32 gradient:'#3a2b1e-#17100d' "$tmp/plate.png"
  "$IM" -size 300x60 radial-gradient:'rgba(226,186,116,0.30)-rgba(226,186,116,0)' -crop 300x30+0+15 +repage "$tmp/plateglow.png"
  "$IM" -size ${W}x${H} xc:none \
        -fill 'rgba(13,10,13,0.86)' -draw "rectangle 1,1 $((W - 2)),$((H - 2))" \
        "$tmp/plate.png" -geometry +3+3 -compose over -composite \
        "$tmp/plateglow.png" -geometry +9+5 -composite \
        -draw "stroke '#1c140b' line 3,34.5 $((W - 4)),34.5 stroke '$BRASS' line 3,35.5 $((W - 4)),35.5 stroke '$BRASS_DARK' line 3,36.5 $((W - 4)),36.5 stroke 'rgba(0,0,0,0.7)' line 3,37.5 $((W - 4)),37.5" \
        -draw "$(moulding 0 0 $W $H 'rgba(0,0,0,0.9)' "$BRASS_LIGHT" "$BRASS" "$BRASS_DEEP" 'rgba(20,13,6,0.95)')" \
        -draw "stroke 'rgba(210,173,107,0.30)' fill none line 7.5,38 7.5,$((H - 7)).5 line $((W - 8)).5,38 $((W - 8)).5,$((H - 7)).5 line 7.5,$((H - 7)).5 $((W - 8)).5,$((H - 7)).5" \
        "$tmp/panel.png"
  # Rivets in the four corners of the plate and the foot.
  local rivets=''
  for p in "9,10" "$((W - 10)),10" "9,27" "$((W - 10)),27"; do
    local x=${p%,*} y=${p#*,}
    rivets+="fill '$BRASS_DARK' circle $x,$((y + 1)) $x,$((y + 4)) fill '$BRASS' circle $x,$y $x,$((y + 2)).6 fill '$BRASS_LIGHT' point $((x - 1)),$((y - 1)) "
  done
  "$IM" "$tmp/panel.png" -draw "$rivets" "$tmp/panel.png"
  round_corners "$tmp/panel.png" $W $H 3
  png "$tmp/panel.png" "$out/panel.png"
}

# ---------------------------------------------------------------------------
# win.png 178 x 166: the dialog. Sliced 34 at the top and 10 elsewhere, but
# every border is drawn 34 px wide, so the side and foot slices are stretched
# 3.4 times: their detail is drawn at that fraction (1 px rim here is 3.4 px on
# screen), while the heading plate is drawn at full size.
# ---------------------------------------------------------------------------
draw_win() {
  local W=178 H=166
  "$IM" -size $((W - 4))x24 gradient:'#3d2d1f-#1a120e' "$tmp/wplate.png"
  "$IM" -size ${W}x${H} xc:none \
        -fill 'rgba(16,12,15,0.97)' -draw "rectangle 0,0 $((W - 1)),$((H - 1))" \
        "$tmp/wplate.png" -geometry +2+8 -compose over -composite \
        -draw "fill '$SOOT' rectangle 0,0 $((W - 1)),2" \
        -draw "fill '$BRASS_LIGHT' rectangle 0,3 $((W - 1)),4 fill '$BRASS' rectangle 0,5 $((W - 1)),6 fill '$BRASS_DEEP' rectangle 0,7 $((W - 1)),7" \
        -draw "fill '#1c140b' rectangle 0,30 $((W - 1)),30 fill '$BRASS' rectangle 0,31 $((W - 1)),32 fill '$BRASS_DARK' rectangle 0,33 $((W - 1)),33" \
        -draw "fill '$SOOT' rectangle 0,0 0,$((H - 1)) rectangle $((W - 1)),0 $((W - 1)),$((H - 1)) rectangle 0,$((H - 1)) $((W - 1)),$((H - 1))" \
        -draw "fill '$BRASS' rectangle 1,8 1,$((H - 2)) rectangle $((W - 2)),8 $((W - 2)),$((H - 2)) rectangle 1,$((H - 2)) $((W - 2)),$((H - 2))" \
        -draw "fill '$BRASS_DEEP' rectangle 2,8 2,$((H - 3)) rectangle $((W - 3)),8 $((W - 3)),$((H - 3)) rectangle 2,$((H - 3)) $((W - 3)),$((H - 3))" \
        -draw "fill 'rgba(210,173,107,0.22)' rectangle 6,34 6,$((H - 7)) rectangle $((W - 7)),34 $((W - 7)),$((H - 7)) rectangle 6,$((H - 7)) $((W - 7)),$((H - 7))" \
        "$tmp/win.png"
  png "$tmp/win.png" "$out/win.png"
}

# ---------------------------------------------------------------------------
# btn0.png / btn1.png 124 x 27: world buttons (6 px slices) and, for btn1,
# the large buttons (7 px slices over their own gold gradient). The centre of
# btn1 is a translucent gloss so the large buttons keep their gold.
# ---------------------------------------------------------------------------
draw_buttons() {
  local W=124 H=27
  # Not chosen: tarnished bronze rim, smoked-glass centre.
  "$IM" -size $((W - 10))x$((H - 10)) gradient:'rgba(44,34,30,0.82)-rgba(18,13,12,0.9)' "$tmp/b0c.png"
  "$IM" -size ${W}x${H} xc:none \
        "$tmp/b0c.png" -geometry +5+5 -compose over -composite \
        -draw "$(moulding 0 0 $W $H '#0b0807' '#9c8160' '#6e5a40' '#46382a' 'rgba(10,7,6,0.9)')" \
        -draw "stroke 'rgba(255,230,190,0.10)' line 5,5.5 $((W - 6)),5.5" \
        "$tmp/btn0.png"
  round_corners "$tmp/btn0.png" $W $H 3
  png "$tmp/btn0.png" "$out/btn0.png"

  # Chosen / large: bright brass rim, gloss over whatever lies behind.
  "$IM" -size $((W - 12))x$(((H - 12) / 2)) gradient:'rgba(255,236,196,0.13)-rgba(226,186,116,0.06)' \
        -size $((W - 12))x$((H - 12 - (H - 12) / 2)) gradient:'rgba(160,112,48,0.06)-rgba(40,24,6,0.18)' -append "$tmp/b1c.png"
  "$IM" -size ${W}x${H} xc:none \
        "$tmp/b1c.png" -geometry +6+6 -compose over -composite \
        -draw "$(moulding 0 0 $W $H '#1c1206' "$BRASS_LIGHT" "$BRASS" '#b08544' "$BRASS_DEEP" '#3b2a12')" \
        -draw "stroke 'rgba(255,246,222,0.30)' line 6,6.5 $((W - 7)),6.5" \
        "$tmp/btn1.png"
  round_corners "$tmp/btn1.png" $W $H 3
  png "$tmp/btn1.png" "$out/btn1.png"
}

# ---------------------------------------------------------------------------
# login_panel.png 333 x 155: the client's login window. The page places the
# labels at (20,51) and (20,80), 44 x 17; the fields at (67,51) and (67,80),
# 134 x 17; the remember box at (215,50); the OK button at (215,77), 82 x 23.
# The picture draws their plates and wells but no words.
# ---------------------------------------------------------------------------
draw_login_panel() {
  local W=333 H=155
  "$IM" -size $((W - 6))x$((H - 6)) gradient:'#2a1f19-#0f0b0b' "$tmp/lbody.png"
  "$IM" -size $((W - 8))x34 gradient:'#46341f-#1d1510' "$tmp/lhead.png"
  "$IM" -size 260x70 radial-gradient:'rgba(230,190,120,0.35)-rgba(230,190,120,0)' -crop 260x35+0+0 +repage "$tmp/lglow.png"
  "$IM" -seed 23 -size ${W}x${H} xc:'gray50' -attenuate 0.6 +noise Gaussian -colorspace gray \
        -motion-blur 0x12+0 -level 40%,60% -alpha set -channel A -evaluate set 8% +channel "$tmp/brush.png"
  local wells='' plates=''
  for y in 51 80; do
    # Field wells sit one pixel outside the input so its focus ring lands on the rim.
    wells+="fill '#070506' stroke '#4a3a28' roundrectangle 65.5,$((y - 2)).5 202.5,$((y + 18)).5 2,2 "
    wells+="stroke 'rgba(0,0,0,0.9)' line 67,$((y - 1)).5 201,$((y - 1)).5 "
    wells+="stroke 'rgba(210,173,107,0.18)' line 66,$((y + 19)).5 202,$((y + 19)).5 "
    plates+="fill 'rgba(0,0,0,0.32)' stroke 'rgba(210,173,107,0.22)' roundrectangle 19.5,$((y - 1)).5 64.5,$((y + 17)).5 2,2 "
  done
  "$IM" -size ${W}x${H} xc:none \
        "$tmp/lbody.png" -geometry +3+3 -compose over -composite \
        "$tmp/brush.png" -compose soft-light -composite -compose over \
        "$tmp/lhead.png" -geometry +4+4 -composite \
        "$tmp/lglow.png" -geometry +36+4 -composite \
        -draw "stroke '#1c140b' line 4,37.5 $((W - 5)),37.5 stroke '$BRASS' line 4,38.5 $((W - 5)),38.5 stroke '$BRASS_DARK' line 4,39.5 $((W - 5)),39.5" \
        -draw "$(moulding 0 0 $W $H 'rgba(0,0,0,0.95)' "$BRASS_LIGHT" "$BRASS" "$BRASS_DEEP" '#2a1d0c')" \
        -draw "stroke 'rgba(210,173,107,0.28)' fill none roundrectangle 8.5,44.5 $((W - 9)).5,$((H - 9)).5 3,3" \
        -draw "$plates $wells" \
        -draw "fill '#070506' stroke '#4a3a28' roundrectangle 213.5,75.5 297.5,100.5 3,3" \
        -draw "stroke 'rgba(210,173,107,0.25)' line 208.5,48 208.5,104" \
        "$tmp/login.png"
  # Title plate: the game's name in the brass of the logo, with a soft shadow.
  "$IM" "$tmp/login.png" \
        -font "$SERIF_BOLD" -pointsize 15 -kerning 4 -gravity north \
        -fill 'rgba(0,0,0,0.8)' -annotate +0+13 'VESK QUORVANE' \
        -fill "$BRASS" -annotate +0+12 'VESK QUORVANE' \
        -gravity northwest \
        "$tmp/login.png"
  # Foot ornament: two fading lines and a diamond, under the fields.
  local cx=$((W / 2)) fy=124
  "$IM" -size 1x110 gradient:'rgba(210,173,107,0)-rgba(210,173,107,0.6)' -rotate -90 "$tmp/fade.png"
  "$IM" "$tmp/login.png" \
        "$tmp/fade.png" -geometry +$((cx - 120))+$fy -compose over -composite \
        \( "$tmp/fade.png" -flop \) -geometry +$((cx + 10))+$fy -composite \
        -draw "fill '$BRASS' stroke '#2a1d0c' polygon $cx,$((fy - 6)) $((cx + 6)),$fy $cx,$((fy + 6)) $((cx - 6)),$fy" \
        -draw "fill '$BRASS_LIGHT' stroke none polygon $cx,$((fy - 3)) $((cx + 2)),$fy $cx,$((fy + 3)) $((cx - 2)),$fy" \
        -draw "fill '$BRASS_DEEP' circle $((cx - 14)),$fy $((cx - 12)),$fy circle $((cx + 14)),$fy $((cx + 16)),$fy" \
        "$tmp/login.png"
  # Corner rivets.
  local rivets=''
  for p in "10,10" "$((W - 11)),10" "10,$((H - 11))" "$((W - 11)),$((H - 11))"; do
    local x=${p%,*} y=${p#*,}
    rivets+="fill '$BRASS_DARK' circle $x,$((y + 1)) $x,$((y + 4)) fill '$BRASS' circle $x,$y $x,$((y + 2)).6 fill '$BRASS_LIGHT' point $((x - 1)),$((y - 1)) "
  done
  "$IM" "$tmp/login.png" -draw "$rivets" "$tmp/login.png"
  round_corners "$tmp/login.png" $W $H 4
  png "$tmp/login.png" "$out/login_panel.png"
}

# A brass button face with an optional engraved word.
brass_face() { # w h word pointsize file
  local w=$1 h=$2 word=$3 pt=$4 dst=$5
  "$IM" -size $((w - 2))x$(((h - 2) * 6 / 10)) gradient:'#f6e0ad-#c99b52' \
        -size $((w - 2))x$((h - 2 - (h - 2) * 6 / 10)) gradient:'#c99b52-#8a6430' -append "$tmp/face.png"
  "$IM" -size ${w}x${h} xc:none "$tmp/face.png" -geometry +1+1 -compose over -composite \
        -draw "stroke '#2a1c0a' fill none roundrectangle 0.5,0.5 $((w - 1)).5,$((h - 1)).5 3,3" \
        -draw "stroke 'rgba(255,248,225,0.75)' line 2,1.5 $((w - 3)),1.5" \
        -draw "stroke 'rgba(60,38,10,0.55)' line 2,$((h - 2)).5 $((w - 3)),$((h - 2)).5" \
        "$tmp/btn.png"
  if [[ -n $word ]]; then
    "$IM" "$tmp/btn.png" -font "$SERIF_BOLD" -pointsize "$pt" -kerning 2 -gravity center \
          -fill 'rgba(255,246,222,0.6)' -annotate +0+1 "$word" \
          -fill '#24180a' -annotate +0+0 "$word" "$tmp/btn.png"
  fi
  round_corners "$tmp/btn.png" "$w" "$h" 3
  png "$tmp/btn.png" "$dst"
}

draw_checks() {
  # Unticked box: a dark well in a brass rim, 15 x 15 in the 18 x 19 picture.
  "$IM" -size 13x13 gradient:'#020102-#1b1417' "$tmp/well.png"
  "$IM" -size 18x19 xc:none \
        -draw "fill 'rgba(0,0,0,0.6)' roundrectangle 1,3 17,18 2,2" \
        -draw "fill '$BRASS_DEEP' stroke '#2a1d0c' roundrectangle 1.5,2.5 15.5,16.5 2,2" \
        "$tmp/well.png" -geometry +2+3 -compose over -composite \
        -draw "stroke 'rgba(243,219,164,0.55)' line 3,2.5 14,2.5" \
        "$tmp/check.png"
  png "$tmp/check.png" "$out/check.png"
  # The tick alone, drawn over the box: light brass with a dark edge.
  "$IM" -size 18x19 xc:none -fill none \
        -draw "stroke-linecap round stroke-linejoin round stroke 'rgba(0,0,0,0.75)' stroke-width 3.2 polyline 4.5,10.5 7.5,14 14.5,4.5" \
        -draw "stroke-linecap round stroke-linejoin round stroke '$BRASS_LIGHT' stroke-width 2 polyline 4.5,9.5 7.5,13 14.5,3.5" \
        "$tmp/check2.png"
  png "$tmp/check2.png" "$out/check2.png"
}

draw_bg
draw_panel
draw_win
draw_buttons
draw_login_panel
brass_face 82 23 'OK' 12 "$out/login_ok.png"
brass_face 65 20 '' 0 "$out/login_btn.png"
draw_checks
ls -l "$out"
