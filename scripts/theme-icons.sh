#!/usr/bin/env bash
# Writes the desktop's icons of tumble (the hicolor theme: launchers, menus,
# software centres) in the smaller sizes from the largest, their one source,
# THEME_DIR/256x256/apps/tumble.png: the pyramid and the cube on a
# transparent background, which scripts/pictures.sh renders from the real
# program.  Each is a PNG with an alpha channel and no time stamps, so that
# writing them again gives the same files.  tests/theme_icons_test.sh checks
# that they are the source's picture.
# Usage: scripts/theme-icons.sh THEME_DIR     (make icons)
set -euo pipefail
theme=$1
source=$theme/256x256/apps/tumble.png
[[ -f $source ]] || { echo "theme-icons: no $source" >&2; exit 1; }
for size in 48 64 128; do
  mkdir -p "$theme/${size}x${size}/apps"
  convert "$source" -resize "${size}x${size}" -strip -define png:exclude-chunks=date,time \
    "PNG32:$theme/${size}x${size}/apps/tumble.png"
done
echo "wrote the 48, 64 and 128 pixel icons in $theme from $source"
