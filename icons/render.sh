#!/usr/bin/env bash
# Renders the application icon's PNG sizes from icon.svg (rsvg-convert, Debian's librsvg2-bin).
# The PNGs are committed; run this after changing the drawing.
set -euo pipefail
cd "$(dirname "$0")"
rsvg-convert -w 32 -h 32 icon.svg -o 32x32.png
rsvg-convert -w 128 -h 128 icon.svg -o 128x128.png
rsvg-convert -w 256 -h 256 icon.svg -o 128x128@2x.png
