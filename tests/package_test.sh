#!/usr/bin/env bash
# The .deb and its debug symbols package, made by CPack from the build as
# `make package` makes them, in a folder of the test's own, pass
# scripts/check-deb.sh: the program's libraries' packages in Depends,
# exactly tumble's files (the metainfo and the icons in every size among
# them), a hardened and stripped program, the software catalogue listing
# tumble, Debian's name and compressed sections for the debug symbols,
# which gdb finds by the program's build-id, and Installed-Size as dpkg
# computes it.  Made again on a tmpfs with umask 077 (whose folders take
# other disk blocks and list their files in another order), both packages
# are the same byte for byte.  (lintian runs in make package.)
# Usage: tests/package_test.sh BUILD_DIR
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$(dirname "$0")/../scripts/lib.sh"
temp_dir work

# pack DIR: the packages, as make package makes them, into DIR.
pack() {
  (cd "$build" && SOURCE_DATE_EPOCH=1700000000 TZ=UTC0 cpack -B "$1") >"$work/log" 2>&1 ||
    { cat "$work/log" >&2; echo "package test: cpack failed in $build" >&2; exit 1; }
}
(umask 022 && pack "$work/deb")
"$here/../scripts/check-deb.sh" "$work"/deb/tumble_*.deb
if [[ $(stat -f -c %T /dev/shm 2>/dev/null) == tmpfs && $(stat -f -c %T "$work") != tmpfs ]]; then
  TMPDIR=/dev/shm temp_dir shm tumble-deb
  (umask 077 && pack "$shm")
  for package in "$work"/deb/*.deb; do
    cmp -s "$package" "$shm/$(basename "$package")" ||
      { echo "package test: $(basename "$package") made on a tmpfs with umask 077 differs" >&2; exit 1; }
  done
  echo "package test: the same packages made on a tmpfs with umask 077"
else
  echo "package test: no tmpfs beside $work: the packages are made on one filesystem only"
fi
