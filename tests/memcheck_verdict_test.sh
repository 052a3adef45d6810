#!/usr/bin/env bash
# The memcheck verdict on small logs: which errors are tumble's own, as the
# build's list of the program's own source files tells.
# Usage: memcheck_verdict_test.sh BUILD_DIR/own-sources.txt
set -uo pipefail
here=$(dirname "$0")
verdict="$here/../scripts/memcheck-verdict.awk"
own_sources=$1
failed=0

# Without the list there is no verdict, rather than every error the libraries'.
awk -v own_sources=/nonexistent -f "$verdict" "$here/memcheck/own-uninit.log" >/dev/null 2>&1
if [[ $? != 2 ]]; then
  echo "FAIL no list of own sources: want exit=2"
  failed=1
fi

# log  expected own  expected library-only  expected exit status
while read -r log own lib rc; do
  out=$(awk -v own_sources="$own_sources" -f "$verdict" "$here/memcheck/$log")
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
own-x11-screen-mode.log 2 0 1
CASES
exit $failed
