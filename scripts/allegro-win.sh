#!/usr/bin/env bash
# Builds Allegro 4.4 and AllegroGL as static libraries for 64-bit Windows,
# from Debian's own source package, with the project's patches applied.
# Usage: scripts/allegro-win.sh DIR CACHE    (installs into DIR/prefix)
#
# Debian ships no MinGW build of Allegro 4.  The source comes through apt's
# ordinary source download from a private deb-src list (the machine's own
# apt configuration is left alone) into CACHE, which outlives the build
# tree, so that a clean build does not download it again; before every
# build the tarball is checked against the hash in the .dsc.  Only the
# upstream tarball is needed: Debian's packaging is not applied.  A
# finished build is kept, and a second run does nothing unless a patch,
# the toolchain file or this script changed.  DIR/prefix/.source records
# the source package it was built from ("allegro4.4 VERSION SHA256" of the
# tarball); with TUMBLE_CHECK_ARCHIVE=1 (make release) the archive is
# asked first which version it offers now, and a cached source or a build
# of another version is replaced.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
dir=$(mkdir -p "$1" && cd "$1" && pwd)
cache=$(mkdir -p "$2" && cd "$2" && pwd)
toolchain=$here/cmake/mingw-w64-x86_64.cmake
version=4.4.3.1
patch_files=("$here/patches/allegro-$version-"*.patch)

stamp=$dir/prefix/.built-$(cat "$0" "${patch_files[@]}" "$toolchain" | sha256sum | cut -c1-16)
check=${TUMBLE_CHECK_ARCHIVE:-}
if [[ -f $stamp && $check != 1 ]]; then
  exit 0
fi
start=$SECONDS

# ---- The source package -----------------------------------------------------
# Builds started together (two clones sharing a cache) download it once.
exec {lock}>"$cache/.lock"
flock "$lock"
mkdir -p "$cache/apt/lists/partial" "$cache/apt/cache/archives/partial" "$cache/download"
cat >"$cache/apt/sources.list" <<LIST
deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm main
LIST
apt_private=(-o "Dir::Etc::SourceList=$cache/apt/sources.list" -o "Dir::Etc::SourceParts=-"
  -o "Dir::State::Lists=$cache/apt/lists" -o "Dir::Cache=$cache/apt/cache"
  -o "APT::Sandbox::User=root" -o "Acquire::Retries=3")
orig=allegro4.4_$version.orig.tar.gz
# dsc_version: the Version of the cached .dsc (empty without one).
dsc_version() {
  local dsc
  dsc=$(ls "$cache"/download/allegro4.4_*.dsc 2>/dev/null | head -n1 || true)
  [[ -z $dsc ]] || sed -n 's/^Version: //p' "$dsc"
}
if [[ $check == 1 ]]; then
  apt-get -q "${apt_private[@]}" update >"$cache/update.log" 2>&1 ||
    { cat "$cache/update.log" >&2; echo "allegro-win.sh: apt-get update failed" >&2; exit 1; }
  offered=$(apt-cache "${apt_private[@]}" showsrc allegro4.4 2>/dev/null | sed -n 's/^Version: //p' |
            sort -V | tail -n1)
  [[ -n $offered ]] || { echo "allegro-win.sh: the archive offers no allegro4.4 source" >&2; exit 1; }
  if [[ $(dsc_version) != "$offered" ]]; then
    echo "allegro-win.sh: the archive offers allegro4.4 $offered, the cache holds" \
         "'$(dsc_version)'; downloading it" >&2
    rm -f "$cache"/download/allegro4.4_*
  fi
fi
if [[ ! -f $cache/download/$orig ]]; then
  echo "allegro-win.sh: downloading Debian's source of Allegro $version into $cache" >&2
  # The Debian part (debian.tar.xz) is not needed, and the mirror may not
  # have it: apt then ends non-zero although the .dsc and the tarball came,
  # so what counts is whether they are there.
  { apt-get -q "${apt_private[@]}" update &&
    (cd "$cache/download" && apt-get -q "${apt_private[@]}" source --download-only allegro4.4)
  } >"$cache/download.log" 2>&1 || true
fi
dsc=$(ls "$cache"/download/allegro4.4_*.dsc 2>/dev/null | head -n1 || true)
[[ -n $dsc && -f $cache/download/$orig ]] ||
  { cat "$cache/download.log" >&2
    echo "allegro-win.sh: could not download $orig and its .dsc" >&2; exit 1; }
# The .dsc's Checksums-Sha256 field lists "HASH SIZE NAME" for each file.
want=$(awk -v f="$orig" '/^Checksums-Sha256:/ {on=1; next} /^[^ ]/ {on=0}
                         on && $3 == f {print $1}' "$dsc")
got=$(sha256sum "$cache/download/$orig" | cut -d' ' -f1)
if [[ -z $want || $want != "$got" ]]; then
  echo "allegro-win.sh: $orig does not match $dsc (want '${want}', got '$got')" >&2
  rm -f "$cache/download/$orig"
  exit 1
fi
source_line="allegro4.4 $(dsc_version) $got"
if [[ -f $stamp && $(cat "$dir/prefix/.source" 2>/dev/null) == "$source_line" ]]; then
  exit 0
fi

# What an earlier build left, also the source it once downloaded here.
rm -rf "$dir/prefix" "$dir/src" "$dir/build" "$dir/apt" "$dir/download" "$dir"/*.log
mkdir -p "$dir/src"
tar -xzf "$cache/download/$orig" -C "$dir/src" --strip-components=1
exec {lock}>&-
for p in "${patch_files[@]}"; do
  patch -d "$dir/src" -p1 --forward --quiet <"$p"
done

# ---- The build ----------------------------------------------------------------
# Allegro's CMake finds MinGW-w64's DirectX headers and dxguid by itself.
# Only the libraries are wanted: no examples, demos, tools, tests or docs,
# and of the add-ons only AllegroGL.  Built hardened and with debug
# information, as tumble's own code is (cmake/WindowsProgram.cmake), with
# the build's folders left out of that information, so that the same
# source gives the same libraries wherever it is built.
cflags=(-w -g -fstack-protector-strong -D_FORTIFY_SOURCE=2
  "-ffile-prefix-map=$dir/src=allegro-$version" "-ffile-prefix-map=$dir/build=allegro-$version")
cmake -S "$dir/src" -B "$dir/build" -G "Unix Makefiles" \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$dir/prefix" -DCMAKE_C_FLAGS="${cflags[*]}" \
  -DSHARED=OFF -DWANT_ALLEGROGL=ON -DWANT_LOADPNG=OFF -DWANT_LOGG=OFF -DWANT_JPGALLEG=OFF \
  -DWANT_EXAMPLES=OFF -DWANT_TOOLS=OFF -DWANT_TESTS=OFF -DWANT_DOCS=OFF -Wno-dev \
  >"$dir/configure.log" 2>&1 ||
  { cat "$dir/configure.log" >&2; exit 1; }
jobs=$(nproc)
cmake --build "$dir/build" -j "$jobs" >"$dir/build.log" 2>&1 ||
  { tail -n 50 "$dir/build.log" >&2; exit 1; }
cmake --install "$dir/build" >"$dir/install.log"
# Their licences go with every program they are linked into.
mkdir -p "$dir/prefix/share/doc/allegro"
cp "$dir/src/docs/txt/license.txt" "$dir/prefix/share/doc/allegro/allegro-license.txt"
cp "$dir/src/addons/allegrogl/zlib.txt" "$dir/prefix/share/doc/allegro/allegrogl-zlib.txt"
echo "$source_line" >"$dir/prefix/.source"
touch "$stamp"
echo "allegro-win.sh: Allegro $version for Windows built in $((SECONDS - start)) s" >&2
