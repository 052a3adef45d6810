#!/usr/bin/env bash
# The memcheck verdict on small logs: which errors are tumble's own.
set -uo pipefail
here=$(dirname "$0")
verdict="$here/../scripts/memcheck-verdict.awk"
failed=0

# log  expected own  expected library-only  expected exit status
while read -r log own lib rc; do
  out=$(awk -f "$verdict" "$here/memcheck/$log")
  got_rc=$?
  got_own=$(sed -n "s/^errors in tumble's own code: //p" <<<"$out")
  got_lib=$(sed -n "s/^errors in the libraries alone: //p" <<<"$out")
  if [[ $got_own != "$own" || $got_lib != "$lib" || $got_rc != "$rc" ]]; then
    echo "FAIL $log: want own=$own lib=$lib exit=$rc, got own=$got_own lib=$got_lib exit=$got_rc"
    echo "$out"
    failed=1
  else
    echo "ok   $log"
  fi
done <<'CASES'
library-under-main.log 0 2 0
own-uninit.log 1 0 1
libc-from-own.log 1 0 1
CASES
exit $failed
