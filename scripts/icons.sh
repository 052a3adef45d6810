#!/usr/bin/env bash
# Writes the two forms of tumble's window icon from the desktop entry's
# picture (data/tumble.png), their one source:
#   ICON.xpm      the WM_HINTS icon that Allegro sets through libXpm, in at
#                 most 16 colours: libXpm asks the X server for each colour
#                 with a round trip of its own, a wait each over a slow link
#   ICON_ARGB.inc   the _NET_WM_ICON data that desktops (GNOME Shell, KDE)
#                 show: the picture at 64x64, 32x32 and 16x16, each as width,
#                 height and its 0xAARRGGBB pixels, row by row
# scripts/pictures.sh calls it after rendering the picture; run it alone
# (make icons) after changing the picture by hand.  tests/icon_test.sh
# and the desktop tests check that both are the picture.
# Usage: scripts/icons.sh ICON.png ICON.xpm ICON_ARGB.inc
set -euo pipefail

png=$1 xpm=$2 argb=$3
source "$(dirname "$0")/lib.sh"
temp_dir work

# ImageMagick names the array after the output file ("_" for a pipe); tumble
# includes it as a constant array named tumble_icon.  No dithering: flat
# areas of few colours stay flat instead of speckled.
convert "$png" +dither -colors 16 xpm:- |
  sed -e "1s|.*|/* tumble's window icon: data/tumble.png in 16 colours, written by scripts/icons.sh. */|" \
      -e '2s|.*|static const char *const tumble_icon[] = {|' >"$work/icon.xpm"

{
  echo "// tumble's window icon for _NET_WM_ICON: data/tumble.png at 64x64, 32x32 and"
  echo "// 16x16, written by scripts/icons.sh.  Each size is its width, its height and"
  echo "// its pixels as 0xAARRGGBB, row by row; X11 hands format-32 data as longs."
  echo "static const unsigned long tumble_icon_argb[] = {"
  for size in 64 32 16; do
    echo "    $size, $size,"
    convert "$png" -resize "${size}x${size}" -depth 8 rgba:- | od -An -v -tu1 |
      awk '{ for (i = 1; i <= NF; i++) b[n++] = $i }
           END { for (p = 0; p < n; p += 4) {
                   printf "%s0x%02x%02x%02x%02x,", (p % 32 == 0 ? "    " : " "),
                          b[p + 3], b[p], b[p + 1], b[p + 2]
                   if (p % 32 == 28) printf "\n" } }'
  done
  echo "};"
} >"$work/icon_argb.h"

mv "$work/icon.xpm" "$xpm"
mv "$work/icon_argb.h" "$argb"
echo "wrote $xpm ($(sed -n 4p "$xpm" | awk '{print $3}') colours) and $argb"
