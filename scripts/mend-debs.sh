#!/usr/bin/env bash
# Mends the two packages CPack makes (CPack runs this after it builds them:
# cmake/MendDebs.cmake), tumble's .deb and its debug symbols, into the
# packages Debian's own tools (dh_strip, dh_gencontrol, dh_md5sums) would
# make:
#   - the debug symbols package is tumble-dbgsym_VERSION_ARCH.deb, without
#     CPack's Package-Type: ddeb (the .ddeb name and that field are
#     Ubuntu's), and with Debian's Source field;
#   - its .debug file has its debug sections compressed (objcopy
#     --compress-debug-sections, as dh_strip makes it), and is data, mode
#     0644; the program in the .deb has no .comment section (the
#     compilers' names and versions, which dh_strip removes) and its
#     .gnu_debuglink names the compressed .debug file by its checksum;
#   - each package's Installed-Size is worked out from its files' sizes as
#     dpkg-gencontrol does (CPack measures the staging folder's disk
#     blocks, which differ by filesystem): every file and symlink its size
#     in KiB rounded up, every folder, DEBIAN among them, one;
#   - every folder is 0755, as dpkg-deb's own checks and Debian ask
#     (CPack's take the umask it runs with);
#   - their md5sums name each file by its path in the package (CMake 3.25
#     writes the absolute path of its staging folder, so debsums and dpkg
#     --verify find nothing) and hold the mended program's sum;
#   - usr/share/doc/tumble-dbgsym is a link to tumble's own folder, with its
#     copyright and changelog, as dh_installdocs makes it for a package that
#     depends on the very version of the one it comes from.
# Both are built again with dpkg-deb, which lists the files in sorted
# order and takes SOURCE_DATE_EPOCH for the archive's times, so the same
# input gives the same packages on any filesystem.
# Usage: scripts/mend-debs.sh DEB DDEB OBJCOPY OUTPUT_DIR
#   DDEB is mended in place (CPack copies it to OUTPUT_DIR, where the
#   caller removes it); the debug symbols package under its Debian name is
#   written into OUTPUT_DIR.
set -euo pipefail
deb=$1 ddeb=$2 objcopy=$3 output=$4
source "$(dirname "$0")/lib.sh"
temp_dir work
umask 022

# The Installed-Size dpkg-gencontrol gives the package whose tree is ROOT:
# DEBIAN/control and md5sums are written after it is measured.
installed_size() {
  local root=$1
  find "$root" \( -path "$root/DEBIAN/control" -o -path "$root/DEBIAN/md5sums" \) -prune -o \
       -printf '%y %s %D:%i %n\n' |
    awk '$1 == "f" || $1 == "l" { if ($4 > 1 && seen[$3]++) next; total += int(($2 + 1023) / 1024); next }
         { total += 1 }
         END { print total }'
}

# rebuild ROOT PACKAGE: md5sums and Installed-Size of ROOT, then the package.
rebuild() {
  local root=$1 package=$2
  find "$root" -type d -exec chmod 0755 {} +
  (cd "$root" && find . -path ./DEBIAN -prune -o -type f -printf '%P\n' | LC_ALL=C sort |
     xargs -r md5sum) >"$root/DEBIAN/md5sums"
  sed -i "s/^Installed-Size: .*/Installed-Size: $(installed_size "$root")/" "$root/DEBIAN/control"
  chmod 0644 "$root/DEBIAN/md5sums" "$root/DEBIAN/control"
  dpkg-deb --root-owner-group -Zxz --build "$root" "$work/package.deb" >/dev/null
  mv "$work/package.deb" "$package"
}

main=$work/main dbg=$work/dbgsym
dpkg-deb --raw-extract "$deb" "$main"
dpkg-deb --raw-extract "$ddeb" "$dbg"
package=$(dpkg-deb --field "$ddeb" Package)
source=${package%-dbgsym}

# Each program's .debug file, found by its build-id.
while IFS= read -r -d '' program; do
  [[ $(head -c4 "$program") == $'\x7fELF' ]] || continue
  id=$(readelf -n "$program" | sed -n 's/^ *Build ID: *//p')
  debug=$dbg/usr/lib/debug/.build-id/${id:0:2}/${id:2}.debug
  [[ -n $id && -f $debug ]] || { echo "mend-debs: no .debug file for ${program#"$main"}" >&2; exit 1; }
  "$objcopy" --compress-debug-sections "$debug" "$work/compressed"
  mv "$work/compressed" "$debug"
  "$objcopy" --remove-section=.comment --remove-section=.gnu_debuglink "$program"
  "$objcopy" --add-gnu-debuglink="$debug" "$program"
done < <(find "$main" -path "$main/DEBIAN" -prune -o -type f -perm -u+x -print0)

find "$dbg/usr/lib/debug" -type f -name '*.debug' -exec chmod 0644 {} +
mkdir -p "$dbg/usr/share/doc"
ln -sfn "$source" "$dbg/usr/share/doc/$package"
sed -i -e '/^Package-Type: /d' -e "s/^Package: .*/&\nSource: $source/" "$dbg/DEBIAN/control"

rebuild "$main" "$deb"
rebuild "$dbg" "$ddeb"
version=$(dpkg-deb --field "$ddeb" Version) arch=$(dpkg-deb --field "$ddeb" Architecture)
cp "$ddeb" "$output/${package}_${version}_$arch.deb"
