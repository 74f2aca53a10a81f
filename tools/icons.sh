#!/usr/bin/env bash
# Draws the program's icon at each size the desktop asks for from assets/icon/phonemedia.svg.
# The PNGs are committed; run this again after changing the drawing (needs librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")/../assets/icon"
for size in 16 32 48 64 128 256; do
    rsvg-convert -w "$size" -h "$size" phonemedia.svg -o "phonemedia_$size.png"
done
