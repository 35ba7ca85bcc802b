#!/usr/bin/env bash
# Draws Brimtick's icon (a calendar page with a clock hand over it) at the
# sizes a desktop wants, the 32 by 32 one in 16 colours, and a Windows .ico.
# Its output is committed under resources/icons; run again after a change.
set -euo pipefail
cd "$(dirname "$0")/../resources/icons"
big=brimtick-256.png
convert -size 256x256 xc:none \
  -fill '#1d4e89' -draw 'roundrectangle 20,36 236,236 24,24' \
  -fill '#ffffff' -draw 'roundrectangle 36,84 220,220 12,12' \
  -fill '#c0392b' -draw 'roundrectangle 20,36 236,96 24,24' -draw 'rectangle 20,72 236,96' \
  -fill '#f2f2f2' -draw 'roundrectangle 64,16 84,60 8,8' -draw 'roundrectangle 172,16 192,60 8,8' \
  -fill '#f5b700' -stroke '#1d4e89' -strokewidth 8 -draw 'circle 128,156 128,100' \
  -stroke '#1d4e89' -strokewidth 10 -draw 'line 128,156 128,116' -draw 'line 128,156 156,170' \
  "$big"
for size in 16 24 48 64 128; do
  convert "$big" -resize ${size}x${size} brimtick-$size.png
done
# The classic 32 by 32, 16-colour icon.
convert "$big" -resize 32x32 -colors 16 PNG8:brimtick-32.png
convert brimtick-16.png brimtick-32.png brimtick-48.png brimtick-256.png brimtick.ico
# Windows wants the 16-colour 32 by 32 image first, as a 4-bit bitmap with a mask.
tmp=$(mktemp -d)
convert brimtick-32.png -background white -alpha remove -colors 16 -type Palette -depth 4 BMP3:"$tmp/32.bmp"
convert brimtick-32.png -alpha extract -depth 8 gray:"$tmp/32.mask"
python3 ../../tools/make_ico.py "$tmp/32.bmp" "$tmp/32.mask" brimtick.ico brimtick.ico
rm -rf "$tmp"
