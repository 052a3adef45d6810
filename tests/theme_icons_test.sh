#!/usr/bin/env bash
# The desktop's icons (the hicolor theme, installed and in the .deb): a PNG
# with an alpha channel in each of 48, 64, 128 and 256 pixels, whose
# background (the corners) is transparent and whose shapes are opaque, each
# the 256-pixel one's picture, from which scripts/theme-icons.sh writes the
# others (make icons).
# Usage: tests/theme_icons_test.sh THEME_DIR
set -euo pipefail
theme=$1
fail() { echo "theme icons test: $*" >&2; exit 1; }
source "$(dirname "$0")/../scripts/lib.sh"
temp_dir work

source=$theme/256x256/apps/tumble.png
for size in 48 64 128 256; do
  icon=$theme/${size}x${size}/apps/tumble.png
  [[ -f $icon ]] || fail "no ${size}x${size} icon ($icon)"
  [[ $(file -b "$icon") == "PNG image data, $size x $size, 8-bit/color RGBA"* ]] ||
    fail "$icon is not a ${size}x${size} PNG with alpha: $(file -b "$icon")"
  # The corners' alpha, and the share of opaque pixels.
  read -r corners opaque < <(convert "$icon" -format \
    '%[fx:p{0,0}.a+p{w-1,0}.a+p{0,h-1}.a+p{w-1,h-1}.a] %[fx:mean.a]\n' info:)
  [[ $corners == 0 ]] || fail "$icon: the background is not transparent (corners' alpha $corners)"
  awk -v o="$opaque" 'BEGIN { exit !(o > 0.1) }' || fail "$icon: almost nothing is drawn (mean alpha $opaque)"
  # Within what scaling and re-encoding move, alpha included.
  convert "$source" -resize "${size}x${size}" "PNG32:$work/want.png"
  status=0
  differing=$(compare -metric AE -fuzz 3% "$work/want.png" "$icon" null: 2>&1) || status=$?
  if (( status > 1 )) || [[ ! $differing =~ ^[0-9]+$ ]] || (( differing > size * size / 100 )); then
    fail "$icon is not $source's picture: $differing pixels differ; write it again with make icons"
  fi
done
echo "theme icons test: 48, 64, 128 and 256 pixels, transparent, all of one picture"
