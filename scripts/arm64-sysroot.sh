#!/usr/bin/env bash
# Makes a sysroot of Debian's arm64 packages for cross-building tumble and
# running it here under qemu: the libraries and headers it is built against
# and the ones it loads when it runs (Mesa's software renderer among them).
#
# Usage: scripts/arm64-sysroot.sh SYSROOT
#
# The packages come through apt with a configuration of its own (state,
# cache, sources and architecture in SYSROOT.apt/, an empty status file), so
# it needs no root, no chroot, and leaves the machine's apt setup and its
# architectures as they are; apt checks the archive's signatures and every
# package's hash as it always does.  Each package is unpacked with
# dpkg-deb, nothing of it is run.  SYSROOT/DEBIAN/symbols and shlibs are
# the packages' own, so that dpkg-shlibdeps can say which packages the
# cross-built program needs.
#
# A stamp over the package list, the release and this script keeps the
# sysroot until one of them changes.  SYSROOT/.packages records each
# package unpacked, "NAME VERSION" a line; with TUMBLE_CHECK_ARCHIVE=1 (make
# release) the archive is asked first which versions it offers now, and a
# sysroot that holds others is made again.  ARM64_MIRROR and
# ARM64_SECURITY_MIRROR pick the archive (default deb.debian.org).
set -euo pipefail

root=${1:?usage: scripts/arm64-sysroot.sh SYSROOT}
root=$(realpath -m "$root")
apt=$root.apt
mirror=${ARM64_MIRROR:-http://deb.debian.org/debian}
security=${ARM64_SECURITY_MIRROR:-http://deb.debian.org/debian-security}
keyring=/usr/share/keyrings/debian-archive-keyring.gpg

codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
[[ -n $codename ]] || { echo "arm64-sysroot: no VERSION_CODENAME in /etc/os-release" >&2; exit 1; }
# The C++ library's headers go with the cross compiler's version.
cxx=$(aarch64-linux-gnu-g++ -dumpversion | cut -d. -f1)

# The libraries tumble is built against are the build group's -dev packages.
mapfile -t build_libraries < <("$(dirname "$0")/deps.sh" --list build | grep -x 'lib.*-dev')
packages=(
  # to build tumble and the test tools
  libc6-dev "libstdc++-$cxx-dev" "${build_libraries[@]}"
  # to run it: GLX and Mesa's drivers, llvmpipe among them, and lavapipe
  # for the tests that run it on zink
  libglx-mesa0 libgl1-mesa-dri mesa-vulkan-drivers
)

stamp=$(printf '%s\n' "$codename" "$mirror" "$security" "${packages[@]}" | cat - "$0" |
  sha256sum | cut -d' ' -f1)
log=$apt/apt.log
run_apt() {
  APT_CONFIG=$apt/apt.conf apt-get -q -y "$@" >>"$log" 2>&1 ||
    { tail -n 30 "$log" >&2; echo "arm64-sysroot: apt-get $1 failed (log: $log)" >&2; exit 1; }
}
if [[ -f $root/.stamp && $(<"$root/.stamp") == "$stamp" ]]; then
  [[ ${TUMBLE_CHECK_ARCHIVE:-} == 1 ]] || exit 0
  # What apt would unpack today: "Inst NAME (VERSION ..." for each package.
  run_apt update
  offered=$(APT_CONFIG=$apt/apt.conf apt-get -q -s install "${packages[@]}" 2>>"$log" |
            sed -n 's/^Inst \([^ ]*\) (\([^ ]*\) .*/\1 \2/p' | LC_ALL=C sort)
  [[ -n $offered ]] || { tail -n 30 "$log" >&2; echo "arm64-sysroot: apt offers no packages" >&2; exit 1; }
  if [[ -f $root/.packages && $offered == "$(<"$root/.packages")" ]]; then
    echo "arm64-sysroot: $root holds the versions the archive offers" >&2
    exit 0
  fi
  changed=$(diff <(cat "$root/.packages" 2>/dev/null) <(echo "$offered") | grep -c '^>' || true)
  echo "arm64-sysroot: the archive offers $changed packages in other versions than $root holds" >&2
fi

# Deletes a directory of ours; never across a mount point.
remove() {
  if awk -v d="$1/" 'index($2 "/", d) == 1 { found = 1 } END { exit !found }' /proc/mounts; then
    echo "arm64-sysroot: something is mounted under $1; not deleting it" >&2
    exit 1
  fi
  rm -rf --one-file-system "$1"
}

echo "arm64-sysroot: making an arm64 sysroot of Debian $codename in $root" >&2
SECONDS=0
remove "$root"
remove "$apt"
mkdir -p "$apt"/{state/lists/partial,cache/archives/partial,sources.list.d,apt.conf.d,preferences.d,trusted.gpg.d,log}
: >"$apt/state/status"
cat >"$apt/sources.list.d/debian.sources" <<EOF
Types: deb
URIs: $mirror
Suites: $codename $codename-updates
Components: main
Signed-By: $keyring

Types: deb
URIs: $security
Suites: $codename-security
Components: main
Signed-By: $keyring
EOF

# Nothing of the machine's apt configuration is read but its proxy.
proxy=$(apt-config dump --no-empty --format '%v%n' Acquire::http::Proxy 2>/dev/null | head -n1)
cat >"$apt/apt.conf" <<EOF
Dir::State "$apt/state";
Dir::State::status "$apt/state/status";
Dir::Cache "$apt/cache";
Dir::Log "$apt/log";
Dir::Etc::SourceList "$apt/sources.list";
Dir::Etc::SourceParts "$apt/sources.list.d";
Dir::Etc::Parts "$apt/apt.conf.d";
Dir::Etc::Preferences "$apt/preferences";
Dir::Etc::PreferencesParts "$apt/preferences.d";
Dir::Etc::Trusted "$apt/trusted.gpg";
Dir::Etc::TrustedParts "$apt/trusted.gpg.d";
APT::Architecture "arm64";
APT::Architectures { "arm64"; };
APT::Install-Recommends "false";
Acquire::Languages "none";
// Downloads run as whoever runs this, into a tree of theirs; the hashes
// are checked against the signed release files all the same.
APT::Sandbox::User "$(id -un)";
EOF
[[ -n $proxy ]] && echo "Acquire::http::Proxy \"$proxy\";" >>"$apt/apt.conf"

run_apt update
run_apt install --download-only "${packages[@]}"

# Debian's merged /usr: lib, bin and sbin are links into usr/, as on the
# machine the package is for.
mkdir -p "$root"/usr/{lib,bin,sbin} "$root/DEBIAN"
for d in lib bin sbin; do ln -s "usr/$d" "$root/$d"; done
# Each package's files go into the sysroot, its control files into a
# directory of its own; a few at a time, as the machine has cores.
control=$apt/control
unpack() {
  set -eo pipefail
  dpkg-deb --fsys-tarfile "$1" | tar -x -C "$root" --keep-directory-symlink --no-same-owner
  mkdir "$control/${1##*/}"
  dpkg-deb --ctrl-tarfile "$1" | tar -x -C "$control/${1##*/}"
}
export -f unpack
export root control
mkdir "$control"
debs=("$apt"/cache/archives/*.deb)
for deb in "${debs[@]}"; do
  dpkg-deb --show --showformat='${Package} ${Version}\n' "$deb"
done | LC_ALL=C sort >"$root/.packages.new"
printf '%s\0' "${debs[@]}" | xargs -0 -n 1 -P "$(nproc)" bash -c 'unpack "$1"' unpack ||
  { echo "arm64-sysroot: unpacking the packages failed" >&2; exit 1; }
shopt -s nullglob
for part in symbols shlibs; do
  cat "$control"/*/"$part" >"$root/DEBIAN/$part"
done
rm -rf "$control"

# Absolute links (libm.so -> /lib/aarch64-linux-gnu/libm.so.6) would point
# into the machine's own root: make them relative, inside the sysroot.
find "$root" -type l -lname '/*' -print0 | while IFS= read -r -d '' link; do
  target=$(readlink "$link")
  ln -sfn "$(realpath -s -m --relative-to="$(dirname "$link")" "$root$target")" "$link"
done

# The archives are not needed once unpacked; the package lists stay.
run_apt clean
mv "$root/.packages.new" "$root/.packages"
echo "$stamp" >"$root/.stamp"
echo "arm64-sysroot: ${#debs[@]} packages, $(du -sh "$root" | cut -f1), in $SECONDS s" >&2
