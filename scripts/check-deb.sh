#!/usr/bin/env bash
# Checks a .deb of tumble: the program in it is built for the architecture
# the package names, and its Depends is one that dpkg-shlibdeps worked out
# from the program's libraries.  CPack builds a package with an empty
# Depends without a word when dpkg-shlibdeps cannot tell which packages
# those libraries come from (a cross build whose sysroot does not say), and
# such a package installs where it cannot run.  (lintian is run beside it.)
#
# Usage: scripts/check-deb.sh DEB [DEPENDS]
# With DEPENDS (the Depends of the same program built for another
# architecture), the package's must be the same.
set -euo pipefail

deb=${1:?usage: scripts/check-deb.sh DEB [DEPENDS]}
expected=${2:-}
fail() { echo "check-deb: $(basename "$deb"): $*" >&2; exit 1; }

arch=$(dpkg-deb -f "$deb" Architecture)
declare -A machine=([amd64]="x86-64" [arm64]="ARM aarch64")
[[ -n ${machine[$arch]+x} ]] || fail "architecture '$arch' is none that tumble is built for"
built=$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/bin/tumble | file -b -)
[[ $built == *"${machine[$arch]}"* ]] || fail "an $arch package holding a program for: $built"

depends=$(dpkg-deb -f "$deb" Depends)
[[ -n $depends ]] || fail "empty Depends: dpkg-shlibdeps found no package for the program's libraries"
# Every program here is linked with the C library, so a Depends that
# dpkg-shlibdeps made always names it.
[[ ", $depends," == *", libc6 ("* ]] || fail "Depends does not name the C library: $depends"

if [[ -n $expected && $depends != "$expected" ]]; then
  fail "Depends differs from the other architecture's:"$'\n'"  $depends"$'\n'"  $expected"
fi
echo "check-deb: $(basename "$deb"): $arch, Depends: $depends"
