#!/usr/bin/env bash
# Draws the program icon for the hicolor theme from windows/icon.mvg (a 256-unit drawing),
# so that Linux shows the same picture as Windows: one PNG per size, as
# OUTDIR/<size>x<size>/apps/qv7-render-engine.png. Deterministic like the Windows icon:
# no fonts, no timestamps in the PNGs.
# Usage: linux/make-icons.sh OUTDIR SIZE...
set -euo pipefail
out=$1
shift
here=$(cd "$(dirname "$0")" && pwd)

# ImageMagick's policy refuses "@file" drawings, so the drawing goes in as text; the
# viewbox line only documents the unit square.
drawing=$(grep -v '^ *viewbox' "$here/../windows/icon.mvg")
for size in "$@"; do
  scale=$(awk -v s="$size" 'BEGIN { printf "%.6f", s / 256 }')
  dir="$out/${size}x${size}/apps"
  mkdir -p "$dir"
  /usr/bin/convert -size "${size}x${size}" xc:none -draw "scale $scale,$scale $drawing" \
    -depth 8 -define png:exclude-chunks=date,time +set date:create +set date:modify \
    "PNG32:$dir/qv7-render-engine.png"
done
