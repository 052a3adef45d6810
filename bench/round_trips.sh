#!/usr/bin/env bash
# Round trips to the first frame: each program is started over
# tests/slow_link (RTT ms a round trip, default 50) in front of a private
# Xvfb, under strace, and every system call of its main thread that waited
# at least 0.8 of a round trip before the first frame (the frame probe,
# preloaded, makes a mark file then) is counted: each is a reply, or an
# event, the program could not go on without.  Prints, per program, that
# count and the time waited in all.
#
# Usage: bench/round_trips.sh BUILD_DIR [--rtt-ms MS] PROGRAM...
set -euo pipefail

build=$(realpath "$1")
shift
rtt=50
[[ ${1:-} == --rtt-ms ]] && { rtt=$2; shift 2; }
(($#)) || { echo "usage: bench/round_trips.sh BUILD_DIR [--rtt-ms MS] PROGRAM..." >&2; exit 2; }
here=$(dirname "$(realpath "$0")")
source "$here/../scripts/xvfb.sh"
start_xvfb_until_exit
start_slow_link "$build" "$work" "$rtt"

echo "| program | waits of a round trip or more, main thread, to the first frame | time waited (s) |"
echo "|---|---|---|"
for program in "$@"; do
  "$build/tests/drive" --display "$DISPLAY" --program-display "$link_display" --seconds 0.3 \
    --start-timeout 120 --env LD_PRELOAD="$build/bench/tumble_probe.so" \
    --env TUMBLE_PROBE_OUT=/dev/null --env TUMBLE_PROBE_MARK="$work/first-frame" \
    -- strace -f -T -qq -e trace=poll,ppoll,recvmsg,recvfrom,read,nanosleep,clock_nanosleep,openat \
    -e signal=none -o "$work/strace.log" "$(realpath "$program")" >/dev/null
  # Lines are "PID call(...) = N <SECONDS>"; the first PID is the main thread.
  awk -v min="$(awk -v r="$rtt" 'BEGIN { print 0.8 * r / 1000 }')" '
    NR == 1 { main = $1 }
    $1 != main { next }
    index($0, mark) { exit }
    match($0, /<[0-9.]+>$/) {
      t = substr($0, RSTART + 1, RLENGTH - 2) + 0
      if (t >= min) { waits++; waited += t }
    }
    END { printf "| %s | %d | %.2f |\n", prog, waits, waited }' prog="$program" mark="$work/first-frame" \
    "$work/strace.log"
done
