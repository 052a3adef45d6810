#!/usr/bin/env bash
# The WM_HINTS icon compiled into tumble (an XPM, written from the desktop
# entry's PNG by scripts/icons.sh) must be the same picture as the PNG, so
# that the two cannot drift apart, and cheap to set: libXpm asks the X
# server for each of its colours with a round trip of its own, so it may
# have 16 at most.  (The _NET_WM_ICON data is compared with the PNG on the
# live window by the desktop tests.)
# Usage: tests/icon_test.sh ICON.png ICON.xpm
set -euo pipefail
png=$1 xpm=$2

# The XPM's values line: columns, rows, colours, characters per pixel.
read -r _ _ colours _ < <(grep -m1 -o '"[0-9]\+ [0-9]\+ [0-9]\+ [0-9]\+' "$xpm" | tr -d '"')
if ((colours > 16)); then
  echo "icon_test: $xpm has $colours colours, a round trip to the X server each; 16 at most" >&2
  exit 1
fi

# In 16 colours a few pixels of the shaded pyramid move by up to a quarter
# of the range: at most 16 may be further than 25% from the PNG's.  A
# picture moved by one pixel differs so in about 110 pixels, a hue changed
# by a tenth in about 400.  compare prints the number of differing pixels
# on stderr and exits with 0 when there are none, 1 when there are some, 2
# on an error (such as a different size).
status=0
differing=$(compare -metric AE -fuzz 25% "$png" "$xpm" null: 2>&1) || status=$?
if (( status > 1 )) || [[ ! $differing =~ ^[0-9]+$ ]] || (( differing > 16 )); then
  echo "icon_test: $xpm is not the picture in $png: $differing pixels differ (compare status $status)" >&2
  echo "icon_test: write it again with scripts/icons.sh (make icons)" >&2
  exit 1
fi
echo "icon_test: $xpm matches $png in $colours colours ($differing pixels off by more than 25%)"
