#!/usr/bin/env bash
# Mends the tumble-dbgsym .ddeb that CPack makes (CPack runs this after it
# builds the packages: cmake/MendDdeb.cmake) into the package Debian's own
# tools would make:
#   - its md5sums name each file by its path in the package (CMake 3.25
#     writes the absolute path of its staging folder, so debsums and dpkg
#     --verify find nothing);
#   - the .debug files are data, mode 0644, as dh_strip leaves them;
#   - usr/share/doc/tumble-dbgsym is a link to tumble's own folder, with its
#     copyright and changelog, as dh_installdocs makes it for a package that
#     depends on the very version of the one it comes from.
# It is built again with dpkg-deb, which takes SOURCE_DATE_EPOCH for the
# archive's times, so the same input gives the same package.
# Usage: scripts/mend-ddeb.sh DDEB
set -euo pipefail
ddeb=$1
source "$(dirname "$0")/lib.sh"
temp_dir work
umask 022

root=$work/root
dpkg-deb --raw-extract "$ddeb" "$root"
package=$(dpkg-deb --field "$ddeb" Package)
main=${package%-dbgsym}
find "$root/usr/lib/debug" -type f -name '*.debug' -exec chmod 0644 {} +
mkdir -p "$root/usr/share/doc"
ln -sfn "$main" "$root/usr/share/doc/$package"
(cd "$root" && find usr -type f | LC_ALL=C sort | xargs md5sum) >"$root/DEBIAN/md5sums"
chmod 0644 "$root/DEBIAN/md5sums"
dpkg-deb --root-owner-group -Zxz --build "$root" "$work/package.ddeb" >/dev/null
mv "$work/package.ddeb" "$ddeb"
