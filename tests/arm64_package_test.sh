#!/usr/bin/env bash
# The arm64 package: made by CPack from the arm64 build in a directory of
# the test's own, it must pass scripts/check-deb.sh (an aarch64 program, a
# Depends that dpkg-shlibdeps computed) with the Depends that dpkg-shlibdeps
# gives the amd64 program of the host build, as CPack's amd64 package has;
# and `apt install` of it on an arm64 Debian with nothing installed, as apt
# of the sysroot simulates it, must find every package it needs.
# Usage: tests/arm64_package_test.sh HOST_BUILD ARM64_BUILD
set -euo pipefail

host=$1 arm64=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$(dirname "$0")/../scripts/lib.sh"
temp_dir work
fail() { cat "$work/log" >&2; echo "arm64 package test: $*" >&2; exit 1; }

(cd "$arm64" && cpack -B "$work/deb") >"$work/log" 2>&1 || fail "cpack failed in $arm64"

# dpkg-shlibdeps wants to be run where a package is built.
mkdir -p "$work/amd64/debian"
touch "$work/amd64/debian/control"
amd64=$(cd "$work/amd64" && dpkg-shlibdeps -O "$host/tumble" 2>>"$work/log") ||
  fail "dpkg-shlibdeps failed on $host/tumble"
[[ $amd64 == shlibs:Depends=?* ]] || fail "dpkg-shlibdeps said: $amd64"

"$here/../scripts/check-deb.sh" "$work"/deb/tumble_*_arm64.deb "${amd64#shlibs:Depends=}"

deb=$(echo "$work"/deb/tumble_*_arm64.deb)
APT_CONFIG=$arm64/sysroot.apt/apt.conf apt-get install -s -q "$deb" >"$work/log" 2>&1 ||
  fail "apt cannot install $(basename "$deb") on Debian for arm64"
grep -q '^Inst tumble .*\[arm64\]' "$work/log" || fail "apt's simulation installs no tumble"
echo "arm64 package test: apt on Debian for arm64 installs it with $(grep -c '^Inst ' "$work/log") packages"
