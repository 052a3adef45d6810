#!/usr/bin/env bash
# Installs the Debian packages that a make target needs and that are missing.
# Usage: scripts/deps.sh GROUP...   (groups: build test package lint memcheck pictures bench fresh windows reproducible arm64)
#        scripts/deps.sh --list GROUP   prints the group's packages, one a line
# Uses sudo when not run as root; does nothing when all are present.
set -euo pipefail

declare -A group=(
  [build]="cmake make g++ pkg-config liballegro4-dev liballeggl4-dev libx11-dev libxxf86vm-dev libxrandr-dev libxfixes-dev libgl-dev libglu1-mesa-dev"
  # mesa-vulkan-drivers brings lavapipe, for Mesa's zink driver: a GL driver
  # whose shutdown hangs when it is left to the end of the process.
  # The package checks (make package and the package tests): hardening-check
  # (devscripts), appstreamcli validate and compose (appstream,
  # appstream-compose), gdb for the debug symbols, dpkg-buildflags and
  # dpkg-parsechangelog (dpkg-dev), xmllint (libxml2-utils).
  [test]="googletest libgtest-dev xvfb xserver-xorg-core xserver-xorg-video-dummy libxtst-dev libxxf86vm-dev apitrace mesa-utils mesa-vulkan-drivers desktop-file-utils mandoc groff-base man-db bsdextrautils libxfixes-dev openbox wmctrl weston xwayland imagemagick xcompmgr mutter dbus-daemon sway i3lock xsecurelock x11-xserver-utils x11-xkb-utils strace devscripts dpkg-dev appstream appstream-compose gdb libxml2-utils file"
  [package]="dpkg-dev file lintian devscripts appstream appstream-compose gdb"
  [lint]="clang-format clang-tidy cppcheck"
  [memcheck]="valgrind"
  # montage draws with ImageMagick's default font, which Debian 12's
  # imagemagick brings along and Debian 13's (7.1) no longer does.
  [pictures]="xvfb apitrace xdotool imagemagick fonts-urw-base35"
  # The toolkits tumble's start-up is measured against (make bench-toolkits).
  [bench]="python3 gnuplot-nox mesa-utils libglfw3-dev libsdl2-dev libglut-dev"
  [fresh]="debootstrap xvfb xdotool git"
  # Cross-building tumble.exe (and GoogleTest from its sources), its icon
  # (ImageMagick, icoutils), and running it under Wine on a private Xvfb with
  # a window manager; icoutils and xmllint also read its resources back;
  # zip writes the zip (cmake/SortedZip.cmake).
  [windows]="cmake make patch zip unzip g++-mingw-w64-x86-64-posix wine wine64 openbox xvfb apitrace googletest imagemagick icoutils libxml2-utils"
  # Cross-building for 64-bit ARM against a sysroot of Debian's arm64
  # packages (scripts/arm64-sysroot.sh: apt and dpkg-deb, the archive's
  # keys), running the arm64 build here under qemu's user-mode emulation,
  # and checking its package (dpkg-shlibdeps, file).
  # Comparing two builds of every artefact (make reproducible): clones of
  # the commit, and diffoscope where two differ.
  [reproducible]="git diffoscope-minimal"
  [arm64]="cmake make pkg-config crossbuild-essential-arm64 apt dpkg debian-archive-keyring qemu-user dpkg-dev file"
)

# Why each group is wanted, for the one line said when it installs something.
declare -A purpose=(
  [build]="to build tumble"
  [test]="for the test suite (GoogleTest, private X servers, apitrace, page, entry and package checkers)"
  [package]="to build and check the .deb"
  [lint]="for the static checks"
  [memcheck]="for the memcheck run"
  [pictures]="to render the pictures"
  [bench]="for the benchmarks' report, plot and toolkit programs"
  [fresh]="to bootstrap and drive a fresh Debian chroot"
  [windows]="to cross-build tumble.exe and run it under Wine"
  [reproducible]="to compare two builds of the release"
  [arm64]="to cross-build tumble for arm64 and run it under qemu"
)

if [[ ${1:-} == --list ]]; then
  [[ -n ${2:-} && -n ${group[$2]+x} ]] || { echo "deps.sh: unknown group '${2:-}'" >&2; exit 2; }
  read -r -a names <<<"${group[$2]}"
  printf '%s\n' "${names[@]}"
  exit 0
fi

missing=() lines=()
for g in "$@"; do
  [[ -n ${group[$g]+x} ]] || { echo "deps.sh: unknown group '$g'" >&2; exit 2; }
  read -r -a names <<<"${group[$g]}"
  absent=()
  for p in "${names[@]}"; do
    [[ " ${missing[*]} " == *" $p "* ]] && continue
    dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null | grep -qx installed || absent+=("$p")
  done
  ((${#absent[@]})) || continue
  missing+=("${absent[@]}")
  lines+=("deps.sh: installing ${absent[*]} ${purpose[$g]:-for the $g group}")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
printf '%s\n' "${lines[@]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q -o DPkg::Lock::Timeout=600
"${sudo[@]}" apt-get install -y -q -o DPkg::Lock::Timeout=600 --no-install-recommends "${missing[@]}"
