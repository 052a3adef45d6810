#!/usr/bin/env bash
# scripts/lib.sh's clean-up: a script's on_exit commands and temp_dir
# folders go however it ends (its end, a failure under set -e, SIGHUP,
# SIGINT, SIGTERM), last given first, each even when one before it fails,
# and the script ends with its own status (128 + n for signal n).
set -uo pipefail
lib=$(cd "$(dirname "$0")/../scripts" && pwd)/lib.sh
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
failed=0

# Runs a script that sources lib.sh, makes a folder and registers two
# commands, then does $1; wants status $2.
check() {
  local how=$1 want=$2 log=$out/order
  rm -f "$log" "$out/dir"
  # Signals at their default: a background job of a non-interactive shell
  # starts with SIGINT ignored, and bash cannot trap what it inherits ignored.
  env --default-signal=HUP,INT,TERM bash -c '
    set -euo pipefail
    source "$1"
    temp_dir dir lib-test
    echo "$dir" >"$2/dir"
    on_exit "echo first >>$2/order"
    on_exit "false; echo second >>$2/order"
    eval "$3"
    echo "after $3" >>"$2/order"' lib-test "$lib" "$out" "$how"
  local st=$? dir
  dir=$(cat "$out/dir" 2>/dev/null)
  if [[ $st -ne $want ]]; then
    echo "FAIL: $how: status $st, wanted $want"; failed=1
  fi
  if [[ -z $dir || -e $dir ]]; then
    echo "FAIL: $how: its temp_dir folder '$dir' was not removed"; failed=1
  fi
  local order
  order=$(tr '\n' ' ' <"$log" 2>/dev/null)
  local want_order="second first "
  [[ $how == true ]] && want_order="after true second first "
  if [[ $order != "$want_order" ]]; then
    echo "FAIL: $how: the commands ran as '$order', wanted '$want_order'"; failed=1
  fi
}

check true 0
check false 1
check 'exit 3' 3
check 'kill -s HUP $$' 129
check 'kill -s INT $$' 130
check 'kill -s TERM $$' 143
exit "$failed"
