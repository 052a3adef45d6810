#!/usr/bin/env bash
# Start-up benchmark against the toolkits people pick instead: tumble and
# the same scene drawn through GLFW 3, SDL2 and freeglut (bench/*_tumble.cpp,
# tumble's own frame functions), run in turn under one private Xvfb with
# Mesa's llvmpipe, over several rounds with the order rotating, so that the
# drift of a shared machine hits all alike.  Prints, for each program, the
# median time from launch to its first frame and its frame rate with their
# ranges, each as a ratio to tumble's, and tumble's start-up steps.
#
# With --rtt-ms the programs reach the server over tests/slow_link, a TCP
# display holding the data half that time in each direction (ssh -X to a
# far host): every round trip of start-up is then a wait.
#
# Usage: bench/toolkits.sh BUILD_DIR [--rounds N] [--seconds S] [--rtt-ms MS]
#                          [--before TUMBLE] [--markdown FILE] [--results FILE]
# --before adds another build of tumble (an older one, say) to the rounds;
# --results keeps every run's figures, one JSON line each.
set -euo pipefail

build=$(realpath "$1")
shift
rounds=7 seconds=3 rtt=0 before= markdown= results=
while (($#)); do
  case $1 in
    --rounds) rounds=$2; shift 2 ;;
    --seconds) seconds=$2; shift 2 ;;
    --rtt-ms) rtt=$2; shift 2 ;;
    --before) before=$(realpath "$2"); shift 2 ;;
    --markdown) markdown=$(realpath -m "$2"); shift 2 ;;
    --results) results=$(realpath -m "$2"); shift 2 ;;
    *) echo "usage: bench/toolkits.sh BUILD_DIR [--rounds N] [--seconds S] [--rtt-ms MS] [--before TUMBLE] [--markdown FILE] [--results FILE]" >&2; exit 2 ;;
  esac
done
here=$(dirname "$(realpath "$0")")
source "$here/../scripts/xvfb.sh"
start_xvfb_until_exit
require_llvmpipe
reach=()
if ((rtt > 0)); then
  start_slow_link "$build" "$work" "$rtt"
  # Over the link only start-up is measured: each frame is the whole
  # 640x480 picture sent through it.
  reach=(--program-display "$link_display" --start-timeout 120)
  seconds=0.5
fi

programs=("tumble|$build/tumble")
[[ -n $before ]] && programs+=("tumble before|$before")
programs+=("GLFW 3|$build/bench/glfw_tumble" "SDL2|$build/bench/sdl2_tumble"
           "freeglut|$build/bench/glut_tumble")

# run NAME BINARY ROUND: one measured run, one JSON line.
run() {
  local name=$1 bin=$2 round=$3
  rm -f "$work/probe.json"
  if ! "$build/tests/drive" --display "$DISPLAY" "${reach[@]}" --seconds "$seconds" \
      --env LD_PRELOAD="$build/bench/tumble_probe.so" --env TUMBLE_PROBE_OUT="$work/probe.json" \
      -- "$bin" >"$work/drive.out" 2>"$work/drive.err"; then
    echo "bench: $name, round $((round + 1)): $(tr '\n' ' ' <"$work/drive.err")" >&2
    return 0
  fi
  python3 "$here/report.py" merge "$name" "$round" "$work/drive.out" "$work/probe.json" \
    >>"$work/results.jsonl"
}

n=${#programs[@]}
for ((r = 0; r < rounds; r++)); do
  for ((i = 0; i < n; i++)); do
    IFS='|' read -r name bin <<<"${programs[(i + r) % n]}"
    run "$name" "$bin" "$r"
  done
  echo "bench: round $((r + 1))/$rounds done" >&2
done

[[ -n $results ]] && cp "$work/results.jsonl" "$results"
python3 "$here/report.py" toolkits "$work/results.jsonl" --rtt-ms "$rtt" \
  --machine "$(nproc) cores, $(uname -m), $renderer" --rounds "$rounds" --seconds "$seconds" \
  ${markdown:+--markdown "$markdown"}
