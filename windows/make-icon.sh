#!/usr/bin/env bash
# Draws the program icon from icon.mvg (a 256-unit drawing) at the seven sizes Windows
# asks for and packs them into one .ico: 16 to 128 px as 32-bit images, 256 px as PNG.
# Deterministic: no fonts, no timestamps in the PNGs, fixed order.
# Usage: windows/make-icon.sh OUTPUT.ico [WORKDIR]
set -euo pipefail
out=$1
here=$(cd "$(dirname "$0")" && pwd)
work=${2:-$(dirname "$out")/icon-images}
mkdir -p "$work"

# ImageMagick's policy refuses "@file" drawings, so the drawing goes in as text; the
# viewbox line only documents the unit square.
drawing=$(grep -v '^ *viewbox' "$here/icon.mvg")
images=()
for size in 16 24 32 48 64 128 256; do
  scale=$(awk -v s="$size" 'BEGIN { printf "%.6f", s / 256 }')
  png="$work/qv7-$size.png"
  # -depth 8 keeps 8 bits a channel (else the 256 px image comes out at 64 bpp).
  /usr/bin/convert -size "${size}x${size}" xc:none -draw "scale $scale,$scale $drawing" \
    -depth 8 -define png:exclude-chunks=date,time +set date:create +set date:modify \
    "PNG32:$png"
  if [ "$size" -eq 256 ]; then images+=(-r "$png"); else images+=("$png"); fi
done
icotool -c -o "$out" "${images[@]}"
