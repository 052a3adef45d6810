#!/usr/bin/env bash
# Renders pictures of the real program for the README: a strip of the
# frames at 0, 90, 180 and 270 degrees, and an animated GIF of one turn.
# The program is recorded with apitrace under a private Xvfb and the frames
# are replayed with glretrace; the first turn is skipped, because the replay
# of the very first frame is not reliable.
# Also renders the 64x64 icon of the desktop entry from the first frame,
# and writes from it the window icons that tumble compiles in (with
# scripts/icons.sh; tests/icon_test.sh checks that they agree), and the
# desktop's icons (the hicolor theme) from the same frame: the 256x256 one
# with a transparent background, and from it the smaller sizes (with
# scripts/theme-icons.sh).
# Usage: scripts/pictures.sh TUMBLE_BINARY OUTPUT_DIR [ICON.png [ICON.xpm ICON_ARGB.inc [THEME_DIR]]]
set -euo pipefail

tumble=$(realpath "$1")
out=$(realpath "$2")
icon=${3:+$(realpath -m "$3")}
icon_xpm=${4:+$(realpath -m "$4")}
icon_argb=${5:+$(realpath -m "$5")}
theme=${6:+$(realpath -m "$6")}
source "$(dirname "$0")/xvfb.sh"
work=$(mktemp -d)
demo_pid=

cleanup() {
  # apitrace runs the program as its child: end both.
  [[ -n $demo_pid ]] && { pkill -9 -P "$demo_pid" 2>/dev/null; kill -9 "$demo_pid" 2>/dev/null; } || true
  stop_xvfb
  rm -rf "$work"
}
source "$(dirname "$0")/lib.sh"
on_exit cleanup

start_xvfb "$work"

apitrace trace -o "$work/tumble.trace" "$tumble" >"$work/trace.log" 2>&1 &
demo_pid=$!
win=$(timeout 30 xdotool search --sync --onlyvisible --name '^tumble$' | head -n1)
sleep 2  # a few hundred frames: well over two turns
# Focus follows the pointer without a window manager; then Esc ends it.
xdotool mousemove --window "$win" 320 240 keydown Escape sleep 0.15 keyup Escape
wait "$demo_pid"
demo_pid=

# Call numbers of the presentations of frames 72 to 143: one full turn.
mapfile -t swaps < <(apitrace dump --color=never --grep='^glXSwapBuffers$' "$work/tumble.trace" |
                     awk '/^[0-9]+ glXSwapBuffers/ {print $1}')
(( ${#swaps[@]} >= 144 )) || { echo "pictures: only ${#swaps[@]} frames recorded" >&2; exit 1; }
calls=$(IFS=,; echo "${swaps[*]:72:72}")
glretrace -s "$work/frame-" --call-nos=no -S "$calls" "$work/tumble.trace" >"$work/retrace.log" 2>&1
ls "$work"/frame-*.png >/dev/null

mkdir -p "$out"
frames=("$work"/frame-*.png)
# Frame k of the turn shows 5k degrees.
montage "${frames[0]}" "${frames[18]}" "${frames[36]}" "${frames[54]}" \
  -tile 4x1 -geometry 320x240+4+4 -background white "$out/frames.png"
convert -delay 4 -loop 0 "${frames[@]}" -resize 320x240 -layers Optimize "$out/turn.gif"
echo "wrote $out/frames.png and $out/turn.gif"
if [[ -n $icon ]]; then
  # Both shapes at angle 0, cut square around the middle of the picture
  # (the 640x480 display of src/scene_constants.h: 140 = (640 - 360) / 2,
  # 60 = (480 - 360) / 2).
  convert "${frames[0]}" -crop 360x360+140+60 +repage -resize 64x64 -strip "$icon"
  echo "wrote $icon"
fi
if [[ -n $icon && -n $icon_xpm && -n $icon_argb ]]; then
  "$(dirname "$0")/icons.sh" "$icon" "$icon_xpm" "$icon_argb"
fi
if [[ -n $theme ]]; then
  # The same square, the background (the clear colour of
  # src/scene_constants.h, exactly (0, 128, 0): no shape is drawn in it)
  # made transparent before scaling, so that the shapes' edges blend into
  # nothing rather than into green.
  mkdir -p "$theme/256x256/apps"
  convert "${frames[0]}" -crop 360x360+140+60 +repage -transparent 'rgb(0,128,0)' \
    -resize 256x256 -strip -define png:exclude-chunks=date,time "PNG32:$theme/256x256/apps/tumble.png"
  "$(dirname "$0")/theme-icons.sh" "$theme"
fi
