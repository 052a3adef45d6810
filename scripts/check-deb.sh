#!/usr/bin/env bash
# Checks a .deb of tumble: the program in it is built for the architecture
# the package names, and its Depends is one that dpkg-shlibdeps worked out
# from the program's libraries.  CPack builds a package with an empty
# Depends without a word when dpkg-shlibdeps cannot tell which packages
# those libraries come from (a cross build whose sysroot does not say), and
# such a package installs where it cannot run.  (lintian is run beside it.)
# Also that it holds exactly the files every tumble package holds, whatever
# its architecture; that its program is hardened (scripts/check-hardening.sh)
# and stripped, without the compilers' .comment; that the software
# centres' catalogue made from it lists tumble; that the debug symbols
# package beside it, tumble-dbgsym_VERSION_ARCH.deb as Debian names it
# (no Ubuntu .ddeb, no Package-Type: ddeb), holds that program's debug
# information, its debug sections compressed, under its build-id, where
# gdb finds it and the lines of tumble's source, with no build folder's
# name in it; and that both packages'
# md5sums are right and their Installed-Size is the one dpkg-gencontrol
# works out from their files.
#
# Usage: scripts/check-deb.sh DEB [DEPENDS]
# With DEPENDS (the Depends of the same program built for another
# architecture), the package's must be the same.
set -euo pipefail

deb=${1:?usage: scripts/check-deb.sh DEB [DEPENDS]}
expected=${2:-}
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "check-deb: $(basename "$deb"): $*" >&2; exit 1; }
source "$(dirname "$0")/lib.sh"
temp_dir work

# Every file but the folders, in every architecture's package.
files=(
  ./usr/bin/tumble
  ./usr/share/applications/tumble.desktop
  ./usr/share/doc/tumble/changelog.gz
  ./usr/share/doc/tumble/copyright
  ./usr/share/icons/hicolor/128x128/apps/tumble.png
  ./usr/share/icons/hicolor/256x256/apps/tumble.png
  ./usr/share/icons/hicolor/48x48/apps/tumble.png
  ./usr/share/icons/hicolor/64x64/apps/tumble.png
  ./usr/share/man/man6/tumble.6.gz
  ./usr/share/metainfo/org.example.tumble.metainfo.xml
)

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

held=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ { print $6 }' | LC_ALL=C sort)
want=$(printf '%s\n' "${files[@]}" | LC_ALL=C sort)
[[ $held == "$want" ]] || fail "its files are not tumble's:"$'\n'"$(diff <(echo "$want") <(echo "$held") | grep '^[<>]')"

root=$work/root
dpkg-deb --extract "$deb" "$root"
program=$root/usr/bin/tumble
"$here/check-hardening.sh" "$program" >"$work/hardening" 2>&1 ||
  { cat "$work/hardening" >&2; fail "its program is not hardened"; }
readelf -S "$program" | grep -q '\.debug_info' && fail "its program still has its debug information"
readelf -S "$program" | grep -q '\.comment' && fail "its program still has the compilers' .comment section"

# appstreamcli compose, as a distribution's catalogue is made, offline.
appstreamcli compose --no-net --no-color --origin=tumble --result-root="$work/catalogue" "$root" \
  >"$work/compose" 2>&1 || { cat "$work/compose" >&2; fail "appstreamcli compose failed"; }
catalogue=$(find "$work/catalogue" -name 'tumble.xml.gz' | head -n1)
[[ -n $catalogue ]] && zcat "$catalogue" | grep -q '<id>org.example.tumble</id>' ||
  { cat "$work/compose" >&2; fail "the software catalogue made from it does not list tumble"; }

version=$(dpkg-deb -f "$deb" Version)
dbgsym=$(dirname "$deb")/tumble-dbgsym_${version}_$arch.deb
[[ -f $dbgsym ]] || fail "no debug symbols package $(basename "$dbgsym") beside it"
[[ -z $(dpkg-deb -f "$dbgsym" Package-Type) ]] ||
  fail "$(basename "$dbgsym") says Package-Type: $(dpkg-deb -f "$dbgsym" Package-Type), which Debian's have not"
[[ $(dpkg-deb -f "$dbgsym" Source) == tumble ]] ||
  fail "$(basename "$dbgsym") names source '$(dpkg-deb -f "$dbgsym" Source)', not tumble"
[[ $(dpkg-deb -f "$dbgsym" Depends) == "tumble (= $version)" ]] ||
  fail "$(basename "$dbgsym") depends on '$(dpkg-deb -f "$dbgsym" Depends)', not on this very tumble"
build_id=$(readelf -n "$program" | sed -n 's/^ *Build ID: *//p')
[[ -n $build_id && $(dpkg-deb -f "$dbgsym" Build-Ids) == "$build_id" ]] ||
  fail "$(basename "$dbgsym") is for build-id '$(dpkg-deb -f "$dbgsym" Build-Ids)', the program's is '$build_id'"
dpkg-deb --extract "$dbgsym" "$root"
debug=$root/usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug
[[ -f $debug ]] ||
  fail "$(basename "$dbgsym") has no usr/lib/debug/.build-id/${build_id:0:2}/${build_id:2}.debug"
# readelf -SW: "[Nr] Name Type Address Off Size ES Flg Lk Inf Al"; C in
# the flags is a compressed section.
uncompressed=$(readelf -SW "$debug" 2>/dev/null | sed 's/^ *\[ *[0-9]*\] *//' |
  awk '$1 ~ /^\.debug_/ && $3 != "NOBITS" && $7 !~ /C/ { print $1 }' | paste -sd' ')
[[ -n $(readelf -SW "$debug" 2>/dev/null | grep ' \.debug_info ') && -z $uncompressed ]] ||
  fail "$(basename "$dbgsym"): debug sections not compressed: ${uncompressed:-no .debug_info at all}"
# The compiler's working folder, the build folder, is recorded as "." in
# every compilation unit, so that the package is the same whatever that
# folder is named.
folders=$(readelf --debug-dump=info "$debug" 2>/dev/null | awk '/DW_AT_comp_dir/ { print $NF }' |
          LC_ALL=C sort -u | paste -sd' ')
[[ $folders == . ]] || fail "$(basename "$dbgsym") records the build folders '$folders', not '.'"
# Installed-Size as dpkg-gencontrol works it out from each package's files
# (a tree of its own for each, with the DEBIAN folder a package build has).
for package in "$deb" "$dbgsym"; do
  name=$(dpkg-deb -f "$package" Package)
  gen=$work/gencontrol-$name
  mkdir -p "$gen/debian" "$gen/tree/DEBIAN"
  dpkg-deb --extract "$package" "$gen/tree"
  printf 'Source: tumble\n\nPackage: %s\nArchitecture: any\nDescription: -\n -\n' "$name" \
    >"$gen/debian/control"
  want=$(cd "$gen" && dpkg-gencontrol -p"$name" -Ptree -O -f"$gen/files" \
           -l"$here/../data/changelog" 2>/dev/null | sed -n 's/^Installed-Size: //p')
  [[ -n $want && $(dpkg-deb -f "$package" Installed-Size) == "$want" ]] ||
    fail "$(basename "$package") says Installed-Size: $(dpkg-deb -f "$package" Installed-Size), dpkg-gencontrol '$want'"
done
# Each package's md5sums names exactly its files, by their paths in it,
# with their sums.
for package in "$deb" "$dbgsym"; do
  dpkg-deb --ctrl-tarfile "$package" | tar -xO ./md5sums >"$work/md5sums"
  listed=$(sed 's/^[0-9a-f]*  //' "$work/md5sums" | LC_ALL=C sort)
  held=$(dpkg-deb --contents "$package" | awk '$1 ~ /^-/ { sub(/^\.\//, "", $6); print $6 }' |
         LC_ALL=C sort)
  [[ $listed == "$held" ]] ||
    fail "the md5sums of $(basename "$package") name other files than it holds:"$'\n'"$listed"
  (cd "$root" && md5sum --quiet -c "$work/md5sums") >"$work/md5sums.log" 2>&1 ||
    { cat "$work/md5sums.log" >&2; fail "the md5sums of $(basename "$package") are wrong"; }
done
line=$(gdb -nx -batch -iex "set debug-file-directory $root/usr/lib/debug" -ex 'info line main' \
         "$program" 2>&1)
[[ $line == 'Line '*' of "./src/main.cpp"'* ]] ||
  fail "gdb with $(basename "$dbgsym") finds no source line of main: $line"
echo "check-deb: $(basename "$deb"): $arch, Depends: $depends; its ${#files[@]} files, hardened, in the catalogue"
echo "check-deb: $(basename "$dbgsym"): build-id $build_id; gdb: ${line%% starts at*}"
