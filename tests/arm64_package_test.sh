#!/usr/bin/env bash
# The arm64 package beside the amd64 one: both made by CPack from their
# builds, in a directory of the test's own; the arm64 one must pass
# scripts/check-deb.sh (lintian, its architecture, a computed Depends) with
# the same Depends as the amd64 one.
# Usage: tests/arm64_package_test.sh HOST_BUILD ARM64_BUILD
set -euo pipefail

host=$1 arm64=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

package() {  # package NAME BUILD: CPack's .deb of BUILD, in $work/NAME
  (cd "$2" && cpack -B "$work/$1") >"$work/$1.log" 2>&1 ||
    { cat "$work/$1.log" >&2; echo "arm64 package test: cpack failed in $2" >&2; exit 1; }
}
package amd64 "$host"
package arm64 "$arm64"
"$here/../scripts/check-deb.sh" "$work"/arm64/tumble_*_arm64.deb "$work"/amd64/tumble_*_amd64.deb
