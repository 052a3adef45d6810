#!/usr/bin/env bash
# Installs the Debian packages that a make target needs and that are missing.
# Usage: scripts/deps.sh GROUP...   (groups: build test package lint memcheck pictures bench windows)
# Uses sudo when not run as root; does nothing when all are present.
set -euo pipefail

declare -A group=(
  [build]="cmake make g++ pkg-config liballegro4-dev liballeggl4-dev libx11-dev libgl-dev libglu1-mesa-dev"
  [test]="googletest libgtest-dev xvfb xserver-xorg-core xserver-xorg-video-dummy libxtst-dev libxxf86vm-dev apitrace mesa-utils desktop-file-utils mandoc groff-base man-db bsdextrautils"
  [package]="dpkg-dev file lintian"
  [lint]="clang-format clang-tidy cppcheck"
  [memcheck]="valgrind"
  [pictures]="xvfb apitrace xdotool imagemagick"
  [bench]="python3 gnuplot-nox mesa-utils"
  # Cross-building tumble.exe (and GoogleTest from its sources) and running
  # it under Wine on a private Xvfb with a window manager.
  [windows]="cmake make g++-mingw-w64-x86-64-posix wine wine64 openbox xvfb apitrace googletest"
)

wanted=()
for g in "$@"; do
  [[ -n ${group[$g]+x} ]] || { echo "deps.sh: unknown group '$g'" >&2; exit 2; }
  read -r -a names <<<"${group[$g]}"
  wanted+=("${names[@]}")
done

missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null | grep -qx installed || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
echo "Installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -q -o DPkg::Lock::Timeout=600
"${sudo[@]}" apt-get install -y -q -o DPkg::Lock::Timeout=600 --no-install-recommends "${missing[@]}"
