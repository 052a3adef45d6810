#!/usr/bin/env bash
# Runs a Windows program under Wine in a Wine prefix of its own, made for
# this run and removed after it; its status is the program's.  The Windows
# build's CTest runs its tests through this (CMAKE_CROSSCOMPILING_EMULATOR).
# Usage: scripts/wine-run.sh PROGRAM.exe [ARG...]
#
# Wine's helper processes (wineserver and the services it starts) live
# outside the caller's process group; `wineserver -k` for this prefix ends
# them, also when the run fails or is interrupted.
set -uo pipefail
prefix=$(mktemp -d "${TMPDIR:-/tmp}/tumble-wine.XXXXXX")
export WINEPREFIX=$prefix
# Debian's wine wrapper prints a hint about 32-bit Wine unless WINEDEBUG
# says -all; nothing of Wine's own belongs in a test's output.
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
end_prefix() {
  wineserver -k >/dev/null 2>&1
  wineserver -w >/dev/null 2>&1
  rm -rf "$prefix"
}
source "$(dirname "$0")/lib.sh"
on_exit end_prefix
# Making the prefix prints what it did on stderr: do it first, quietly,
# and end what it started, so that the program's run starts Wine afresh.
wine wineboot.exe --init >/dev/null 2>&1
wineserver -k >/dev/null 2>&1
wineserver -w >/dev/null 2>&1
wine "$@"
