#!/usr/bin/env bash
# The window icon compiled into tumble (an XPM, written from the desktop
# entry's PNG by scripts/pictures.sh) must be the same picture as the PNG,
# so that the two cannot drift apart.
# Usage: tests/icon_test.sh ICON.png ICON.xpm
set -euo pipefail
png=$1 xpm=$2

# ImageMagick writes XPM with at most 256 colours, which moves some pixels
# by up to 8%; no pixel may be further than 10% from the PNG's.  A picture
# moved by one pixel differs in some 160 pixels, a slightly changed hue in
# thousands.  compare prints the number of differing pixels on stderr and
# exits with 0 when there are none, 1 when there are some, 2 on an error
# (such as a different size).
status=0
differing=$(compare -metric AE -fuzz 10% "$png" "$xpm" null: 2>&1) || status=$?
if (( status != 0 )); then
  echo "icon_test: $xpm is not the picture in $png: $differing (compare status $status)" >&2
  echo "icon_test: write it again with scripts/pictures.sh" >&2
  exit 1
fi
echo "icon_test: $xpm matches $png"
