#!/usr/bin/env bash
# Benchmark: tumble against its floor (the same program with a frame that
# only clears and presents), run in turn under one private Xvfb with Mesa's
# llvmpipe, over several rounds with the order rotating, so that the drift
# of a shared machine hits both alike.  Prints a table of medians with their
# spread and the ratio tumble/floor, the start-up breakdown, where the
# allocations after the warm-up come from, and the machine.
#
# The floor opens its display with Allegro's own window icon: the cost of
# tumble's icon (its colours, each a round trip to the X server) is
# tumble's own, like that of its drawing.
#
# Usage: bench/run.sh BUILD_DIR [--rounds N] [--seconds S] [--plot FILE.png]
#                               [--markdown FILE] [--tumble BINARY]
# --tumble measures another build of tumble (an older one, say) against
# this build's floor.
set -euo pipefail

build=$(realpath "$1")
shift
rounds=7 seconds=4 plot= markdown= tumble=$build/tumble
while (($#)); do
  case $1 in
    --rounds) rounds=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --plot) plot=$(realpath -m "$2"); shift 2 ;;
    --markdown) markdown=$(realpath -m "$2"); shift 2 ;;
    --tumble) tumble=$(realpath "$2"); shift 2 ;;
    *) echo "usage: bench/run.sh BUILD_DIR [--rounds N] [--seconds S] [--plot FILE] [--markdown FILE] [--tumble BINARY]" >&2; exit 2 ;;
  esac
done
here=$(dirname "$(realpath "$0")")
source "$here/../scripts/xvfb.sh"
start_xvfb_until_exit

require_llvmpipe

probes="$build/bench/tumble_probe.so $build/bench/tumble_allocprobe.so"
# run NAME BINARY ROUND [extra drive options]: one measured run, one JSON line.
run() {
  local name=$1 bin=$2 round=$3 preload=$probes
  shift 3
  [[ $name == floor ]] && preload+=" $build/bench/tumble_stock_icon.so"
  rm -f "$work/probe.json"
  "$build/tests/drive" --display "$DISPLAY" --seconds "$seconds" "$@" \
    --env LD_PRELOAD="$preload" --env TUMBLE_PROBE_OUT="$work/probe.json" \
    -- "$bin" >"$work/drive.out"
  python3 "$here/report.py" merge "$name" "$round" "$work/drive.out" "$work/probe.json" \
    >>"$work/results.jsonl"
}

for ((r = 0; r < rounds; r++)); do
  if ((r % 2 == 0)); then
    run tumble "$tumble" "$r"; run floor "$build/bench/floor" "$r"
  else
    run floor "$build/bench/floor" "$r"; run tumble "$tumble" "$r"
  fi
  echo "bench: round $((r + 1))/$rounds done" >&2
done

# Cross-check of the probe's frame rate against Mesa's own counter, once:
# the HUD itself costs frames, so these runs are not in the table.
mkdir -p "$work/hud"
rm -f "$work/hud/"*
run tumble-hud "$tumble" 0 --env GALLIUM_HUD=fps --env GALLIUM_HUD_DUMP_DIR="$work/hud"
cp "$work/hud/fps" "$work/hud-fps.txt"

python3 "$here/report.py" table "$work/results.jsonl" "$work/hud-fps.txt" \
  --machine "$(nproc) cores, $(uname -m), $renderer, $mesa" \
  --rounds "$rounds" --seconds "$seconds" ${markdown:+--markdown "$markdown"} \
  ${plot:+--series "$work/series.dat"}

if [[ -n $plot ]]; then
  gnuplot <<GP
set terminal pngcairo size 800,400
set output "$plot"
set title "Frames per second, one run of each (100 ms windows)"
set xlabel "seconds since launch"
set ylabel "frames per second"
set key bottom right
set grid
plot "$work/series.dat" index 0 using 1:2 with lines lw 2 title "tumble", \
     "$work/series.dat" index 1 using 1:2 with lines lw 2 title "floor (clear and present only)"
GP
  echo "bench: plot written to $plot" >&2
fi
