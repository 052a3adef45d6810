#!/usr/bin/env bash
# Soak run: at least 100 000 frames of tumble on a private Xvfb, then Esc.
# Reports the frames presented, resident memory after the warm-up, every
# tenth of the way and at the end, and the exit status; fails if memory grew
# by 1 MiB or more after the warm-up, or if the program did not end with
# status 0.  The warm-up is the first tenth: the libraries' heaps (Xlib's
# buffers, the allocator arenas of llvmpipe's threads) settle in the first
# few thousand frames, in steps of half a MiB.
# Usage: scripts/soak.sh BUILD_DIR [FRAMES]
set -euo pipefail

build=$(realpath "$1")
frames=${2:-100000}
source "$(dirname "$0")/lib.sh"
temp_dir work

warmup=$((frames / 10))
"$build/tests/drive" --counter "$work/frames" --frames "$frames" --warmup "$warmup" \
  --sample-every "$warmup" \
  --env LD_PRELOAD="$build/bench/tumble_probe.so" \
  --env TUMBLE_PROBE_COUNTER="$work/frames" --env TUMBLE_PROBE_OUT="$work/probe.json" \
  -- "$build/tumble" | tee "$work/drive.out"

get() { sed -n "s/^$1=//p" "$work/drive.out"; }
presented=$(grep -o '"frames": [0-9]*' "$work/probe.json" | grep -o '[0-9]*$')
warm=$(get rss_kb_warm)
end=$(get rss_kb_end)
growth=$((end - warm))
echo "soak: frames presented $presented, resident memory $warm KiB after $warmup frames," \
     "$end KiB at the end (growth $growth KiB), $(get status)"
if (( presented < frames )) || (( growth >= 1024 )) || [[ $(get status) != "exit status 0" ]]; then
  echo "soak: FAILED"
  exit 1
fi
echo "soak: PASSED"
