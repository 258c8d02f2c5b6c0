#!/usr/bin/env bash
# Draws the side image of the installer's welcome and finish pages (164 x 314 px, the size
# the installer's wizard expects): the program icon on the icon's own dark background.
# Uses the 128 px image that make-icon.sh left in its work folder.
# Usage: windows/make-wizard-image.sh ICON_IMAGES_FOLDER OUTPUT.bmp
set -euo pipefail
images=$1
out=$2
/usr/bin/convert -size 164x314 xc:'#0e1012' "$images/qv7-128.png" -gravity north \
  -geometry +0+56 -composite -alpha off -type TrueColor +set date:create +set date:modify \
  "BMP3:$out"
