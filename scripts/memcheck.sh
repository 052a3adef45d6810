#!/usr/bin/env bash
# Runs tumble under valgrind's memcheck for a few hundred frames on a
# private Xvfb, ends it with Esc, and gives the verdict: no invalid read,
# invalid write or use of uninitialised memory may have tumble's own code
# on its stack.  Errors inside the libraries alone are counted and shown,
# but are not tumble's to mend.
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

# One error per record: a line naming its kind, then its stack, then a blank.
# It is tumble's own when a frame of the stack is in tumble's source files.
awk -v own_re='\\((main|camera|scene|rotazione)\\.cpp:[0-9]+\\)' '
  function flush() {
    if (kind != "") {
      if (own) { owned++; print "OWN: " kind; print stack }
      else lib[kind]++
    }
    kind = ""; own = 0; stack = ""
  }
  /^==[0-9]+== (Invalid (read|write|free)|Conditional jump|Use of uninitialised|Syscall param|Mismatched free|Source and destination overlap)/ {
    flush(); kind = $0; sub(/^==[0-9]+== /, "", kind); next
  }
  kind != "" && /^==[0-9]+== +(at|by) / { stack = stack "\n" $0; if ($0 ~ own_re) own = 1; next }
  kind != "" && /^==[0-9]+== *$/ { flush() }
  END {
    flush()
    for (k in lib) { printf "in the libraries only: %d x %s\n", lib[k], k; libs += lib[k] }
    printf "errors with tumble'"'"'s own code on the stack: %d\n", owned + 0
    printf "errors in the libraries alone: %d\n", libs + 0
    exit owned > 0
  }' "$work/memcheck.log" >"$work/verdict" || status=1

cat "$work/verdict"
grep -E 'definitely lost|indirectly lost|ERROR SUMMARY' "$work/memcheck.log" | sed 's/^==[0-9]*== /memcheck: /'
grep -E '^(frames|status)=' "$work/drive.out" || true
if [[ $status -eq 0 ]] && grep -q '^status=exit status 0$' "$work/drive.out"; then
  echo "memcheck verdict: CLEAN (no memory error in tumble's own code)"
else
  echo "memcheck verdict: FAILED"
  exit 1
fi
