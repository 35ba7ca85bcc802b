#!/usr/bin/env bash
# Draws Brimtick's icon (a calendar page with a clock hand over it) at the
# sizes a desktop wants, as 8-bit RGBA PNGs, and the Windows .ico: the
# classic 32 by 32 image in 16 colours first, then 32-bit images from 16 to
# 256 pixels. Its output is committed under resources/icons; run again after
# a change.
set -euo pipefail
cd "$(dirname "$0")/../resources/icons"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
# Drawn at 16 bits a channel, from which every smaller image is made.
drawing=$tmp/drawing.png
convert -size 256x256 xc:none \
  -fill '#1d4e89' -draw 'roundrectangle 20,36 236,236 24,24' \
  -fill '#ffffff' -draw 'roundrectangle 36,84 220,220 12,12' \
  -fill '#c0392b' -draw 'roundrectangle 20,36 236,96 24,24' -draw 'rectangle 20,72 236,96' \
  -fill '#f2f2f2' -draw 'roundrectangle 64,16 84,60 8,8' -draw 'roundrectangle 172,16 192,60 8,8' \
  -fill '#f5b700' -stroke '#1d4e89' -strokewidth 8 -draw 'circle 128,156 128,100' \
  -stroke '#1d4e89' -strokewidth 10 -draw 'line 128,156 128,116' -draw 'line 128,156 156,170' \
  "$drawing"
big=brimtick-256.png
convert "$drawing" -depth 8 PNG32:"$big"
sizes="16 24 32 48 64"
for size in $sizes 128; do
  convert "$drawing" -resize ${size}x${size} -depth 8 PNG32:brimtick-$size.png
done
# The classic 32 by 32 icon in 16 colours: a 4-bit bitmap with a 1-bit mask.
convert "$drawing" -resize 32x32 -colors 16 PNG8:"$tmp/16-colours.png"
convert "$tmp/16-colours.png" -background white -alpha remove -colors 16 -type Palette -depth 4 BMP3:"$tmp/32.bmp"
convert "$tmp/16-colours.png" -alpha extract -depth 8 gray:"$tmp/32.mask"
images=()
for size in $sizes; do
  convert brimtick-$size.png -depth 8 BGRA:"$tmp/$size.bgra"
  images+=("$tmp/$size.bgra")
done
python3 ../../tools/make_ico.py brimtick.ico "$tmp/32.bmp" "$tmp/32.mask" "${images[@]}" "$big"
