#!/usr/bin/env bash
# The .deb and its tumble-dbgsym .ddeb, made by CPack from the build as
# `make package` makes them, in a folder of the test's own, pass
# scripts/check-deb.sh: the program's libraries' packages in Depends,
# exactly tumble's files (the metainfo and the icons in every size among
# them), a hardened and stripped program, the software catalogue listing
# tumble, and debug symbols that gdb finds by the program's build-id.
# (lintian runs in make package.)
# Usage: tests/package_test.sh BUILD_DIR
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

(cd "$build" && cpack -B "$work/deb") >"$work/log" 2>&1 ||
  { cat "$work/log" >&2; echo "package test: cpack failed in $build" >&2; exit 1; }
"$here/../scripts/check-deb.sh" "$work"/deb/tumble_*.deb
