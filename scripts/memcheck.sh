#!/usr/bin/env bash
# Runs tumble under valgrind's memcheck for a few hundred frames on a
# private Xvfb, ends it with Esc, and gives the verdict: no invalid read,
# invalid write or use of uninitialised memory may be in tumble's own code,
# the source files the build lists in BUILD_DIR/own-sources.txt
# (scripts/memcheck-verdict.awk says how that is told).  Errors inside the
# libraries alone are counted and shown, but are not tumble's to mend.
# Usage: scripts/memcheck.sh BUILD_DIR [FRAMES]
set -euo pipefail

build=$(realpath "$1")
frames=${2:-300}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

status=0
"$build/tests/drive" --counter "$work/frames" --frames "$frames" --warmup 1 --start-timeout 280 \
  --env LD_PRELOAD="$build/bench/tumble_probe.so" \
  --env TUMBLE_PROBE_COUNTER="$work/frames" --env TUMBLE_PROBE_OUT="$work/probe.json" \
  -- /usr/bin/valgrind --tool=memcheck --track-origins=yes --num-callers=40 \
     --log-file="$work/memcheck.log" "$build/tumble" >"$work/drive.out" || status=$?

awk -v own_sources="$build/own-sources.txt" -f "$(dirname "$0")/memcheck-verdict.awk" \
  "$work/memcheck.log" >"$work/verdict" || status=1

cp "$work/memcheck.log" "$build/memcheck.log"
cat "$work/verdict"
grep -E 'definitely lost|indirectly lost|ERROR SUMMARY' "$work/memcheck.log" | sed 's/^==[0-9]*== /memcheck: /'
grep -E '^(frames|status)=' "$work/drive.out" || true
if [[ $status -eq 0 ]] && grep -q '^status=exit status 0$' "$work/drive.out"; then
  echo "memcheck verdict: CLEAN (no memory error in tumble's own code)"
else
  echo "memcheck verdict: FAILED (valgrind's log: $build/memcheck.log)"
  exit 1
fi
