#!/usr/bin/env bash
# Slow-link benchmark: tumble started over X to a far host, simulated with
# tests/slow_link (a TCP display on this machine that holds the data for
# half the round-trip time in each direction) in front of a private Xvfb.
# Every round trip of set-up and shutdown is then a wait.  Prints, for
# tumble and for tumble with Allegro's own window icon (what a program that
# sets no icon of its own costs), the median over the rounds of the time
# from launch to the window appearing, to its first frame, and from Esc to
# the end of the process; with --compare, also for another tumble binary
# (an older build, say).
#
# Usage: bench/slow_link.sh BUILD_DIR [--rtt-ms MS] [--rounds N] [--compare TUMBLE]
set -euo pipefail

build=$(realpath "$1")
shift
rtt=50 rounds=3 compare=
while (($#)); do
  case $1 in
    --rtt-ms) rtt=$2; shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    --compare) compare=$(realpath "$2"); shift 2 ;;
    *) echo "usage: bench/slow_link.sh BUILD_DIR [--rtt-ms MS] [--rounds N] [--compare TUMBLE]" >&2; exit 2 ;;
  esac
done
here=$(dirname "$(realpath "$0")")
source "$here/../scripts/xvfb.sh"
start_xvfb_until_exit
start_slow_link "$build" "$work" "$rtt"
link=$link_display

variants=("tumble|$build/tumble|" "tumble, Allegro's own icon|$build/tumble|$build/bench/tumble_stock_icon.so")
[[ -n $compare ]] && variants+=("$compare|$compare|")

# run LABEL BINARY PRELOAD: one run, its key=value lines prefixed with LABEL.
run() {
  local label=$1 bin=$2 preload=$3
  "$build/tests/drive" --display "$DISPLAY" --program-display "$link" --seconds 0.5 \
    --start-timeout 120 ${preload:+--env LD_PRELOAD="$preload"} -- "$bin" >"$work/drive.out"
  sed "s|^|$label\t|" "$work/drive.out" >>"$work/results"
}

for ((r = 0; r < rounds; r++)); do
  for v in "${variants[@]}"; do
    IFS='|' read -r label bin preload <<<"$v"
    run "$label" "$bin" "$preload"
  done
  echo "bench: round $((r + 1))/$rounds done" >&2
done

echo "Over a link of $rtt ms a round trip, median of $rounds runs (seconds):"
echo
echo "| program | window appears | first frame | end after Esc |"
echo "|---|---|---|---|"
for v in "${variants[@]}"; do
  IFS='|' read -r label _ _ <<<"$v"
  row="| $label |"
  for key in window_seen_s first_frame_seen_s end_after_esc_s; do
    median=$(awk -F'\t' -v l="$label" -v k="$key" '$1 == l { split($2, kv, "="); if (kv[1] == k) print kv[2] }' \
               "$work/results" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
    row+=" $median |"
  done
  echo "$row"
done
