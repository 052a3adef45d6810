#!/usr/bin/env bash
# Builds everything a release publishes into RELEASE_DIR (make release):
# the .debs for amd64 and arm64 with their debug symbols packages, the
# Windows zip with tumble.exe.debug, the source tarball (git archive),
# SHA256SUMS over them all, and beside it tumble-VERSION.buildinfo, the
# record of what they were built from and with.
#
# Only what the commit and the project's own flags make goes out:
#   - it refuses, in one line, to run with a compiler, its flags or a
#     build type given in the environment (or on make's command line),
#     which would build other bytes than the commit's: CPPFLAGS, CFLAGS,
#     CXXFLAGS, LDFLAGS, CXX, CMAKE_BUILD_TYPE;
#   - it refuses a tree with uncommitted changes or untracked files (they
#     would be built but not be in the source tarball);
#   - it builds in fresh folders of its own (BUILD_DIR, emptied first),
#     never in a build/ that was configured before;
#   - the inputs kept between builds are checked against Debian's archive
#     first, and made again when the archive offers other versions: the
#     arm64 sysroot (ARM64_SYSROOT, the checkout's build-arm64/sysroot) and
#     Allegro's source for the Windows build (in DOWNLOAD_CACHE).
# Usage: scripts/release.sh RELEASE_DIR BUILD_DIR DOWNLOAD_CACHE ARM64_SYSROOT
# (the Makefile gives them; MAKE is the make that runs the builds)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
say() { echo "release: $*" >&2; }

given=()
for name in CPPFLAGS CFLAGS CXXFLAGS LDFLAGS CXX CMAKE_BUILD_TYPE; do
  [[ -n ${!name:-} ]] && given+=("$name='${!name}'")
done
if ((${#given[@]})); then
  say "refusing to build with ${given[*]} from outside: a release is built with the project's own flags only; unset it and run make release again"
  exit 1
fi
[[ $# -eq 4 ]] || { say "usage: scripts/release.sh RELEASE_DIR BUILD_DIR DOWNLOAD_CACHE ARM64_SYSROOT"; exit 2; }
dist=$1 builds=$2 cache=$3 sysroot=$4
cd "$repo"
if ! git rev-parse --git-dir >/dev/null 2>&1; then
  say "not a git checkout: the source tarball is made with git archive"
  exit 1
fi
if [[ -n $(git status --porcelain) ]]; then
  say "the tree has uncommitted changes; commit or remove them first:"
  git status --short >&2
  exit 1
fi

version=$(awk '/^project/ { print $3; exit }' CMakeLists.txt)
commit=$(git rev-parse HEAD)
# One date for every build of the release (the Makefile's, or the caller's).
epoch=${TUMBLE_SOURCE_DATE_EPOCH:-$(scripts/source-date-epoch.sh)}
rm -rf "$builds"
mkdir -p "$builds"
builds=$(cd "$builds" && pwd)
"${MAKE:-make}" package package-arm64 package-windows TUMBLE_SOURCE_DATE_EPOCH="$epoch" \
  BUILD="$builds/amd64" ARM64_BUILD="$builds/arm64" WIN_BUILD="$builds/windows" \
  ARM64_SYSROOT="$sysroot" DOWNLOAD_CACHE="$cache" TUMBLE_CHECK_ARCHIVE=1

rm -rf "$dist"
mkdir -p "$dist"
cp "$builds/amd64/tumble_${version}_amd64.deb" "$builds/amd64/tumble-dbgsym_${version}_amd64.deb" \
   "$builds/arm64/tumble_${version}_arm64.deb" "$builds/arm64/tumble-dbgsym_${version}_arm64.deb" \
   "$builds/windows/tumble-$version-windows-x86_64.zip" "$builds/windows/tumble.exe.debug" "$dist/"
chmod 0644 "$dist"/*
git archive --format=tar.gz --prefix="tumble-$version/" -o "$dist/tumble-$version.tar.gz" HEAD
(cd "$dist" && ls | LC_ALL=C sort | xargs sha256sum >"$builds/SHA256SUMS")
mv "$builds/SHA256SUMS" "$dist/SHA256SUMS"

# ---- The build record, in the manner of a Debian .buildinfo ------------------
# first_line COMMAND...: the first line COMMAND prints (a tool's version).
first_line() { "$@" 2>&1 | head -n1; }
# The Debian packages the builds used on this machine: those of make's
# groups and everything they depend on, each with its version.
mapfile -t groups < <(for g in build package windows arm64; do scripts/deps.sh --list "$g"; done |
                      LC_ALL=C sort -u)
host_packages=$(apt-cache depends --recurse --installed --no-recommends --no-suggests --no-conflicts \
                  --no-breaks --no-replaces --no-enhances "${groups[@]}" 2>/dev/null |
                grep -v '^ ' | sed 's/:.*//' | LC_ALL=C sort -u |
                { xargs dpkg-query -W -f='${db:Status-Status} ${Package} (= ${Version}) [${Architecture}]\n' \
                    2>/dev/null || true; } | sed -n 's/^installed //p' | LC_ALL=C sort -u)
record=$dist/tumble-$version.buildinfo
{
  echo "Format: 1.0 (tumble's own, after Debian's .buildinfo)"
  echo "Source: tumble"
  echo "Version: $version"
  echo "Commit: $commit"
  echo "Source-Date-Epoch: $epoch"
  echo "Build-Origin: $(. /etc/os-release && echo "$PRETTY_NAME")"
  echo "Build-Architecture: $(dpkg --print-architecture)"
  echo "Build-Date: $(date -u -R)"
  echo "Build-Path: $builds"
  echo "Tools:"
  for tool in g++ aarch64-linux-gnu-g++ x86_64-w64-mingw32-g++-posix ld aarch64-linux-gnu-ld \
              x86_64-w64-mingw32-ld cmake dpkg-deb zip; do
    case $tool in
      zip) echo " zip: $(zip -v | sed -n 2p | sed 's/^ *//')" ;;
      *) echo " $tool: $(first_line "$tool" --version)" ;;
    esac
  done
  echo "Checksums-Sha256:"
  sed 's/^/ /' "$dist/SHA256SUMS"
  echo "Installed-Build-Depends:"
  sed 's/^/ /; $!s/$/,/' <<<"$host_packages"
  echo "Arm64-Sysroot-Packages:"
  sed 's/^\([^ ]*\) \(.*\)$/ \1 (= \2)/; $!s/$/,/' "$sysroot/.packages"
  echo "Windows-Allegro-Source:"
  sed 's/^/ /' "$builds/windows/allegro/prefix/.source"
} >"$record"
chmod 0644 "$record"
(cd "$dist" && ls -l && cat SHA256SUMS)
