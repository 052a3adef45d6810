#!/usr/bin/env bash
# Builds the release's artefacts of the current commit twice, each time
# from a fresh clone in a folder of a different name and depth, a few
# minutes apart, with a different time zone, umask and language, and checks
# that every artefact of the two is the same byte for byte; where two
# differ, diffoscope says how.  Prints each artefact's SHA-256 and each
# build's time.
# Usage: scripts/reproducible.sh DOWNLOAD_CACHE [TARGET...]
#   TARGET: package, package-arm64, package-windows (default: all three)
# Both builds share the download cache (make's DOWNLOAD_CACHE: Allegro's
# source for the Windows build, checked against its .dsc each time), so it
# is downloaded at most once; the arm64 build's sysroot of Debian packages,
# when this checkout has one, is copied into each clone rather than
# downloaded again (it is an input of the build, not an artefact).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cache=$(mkdir -p "$1" && cd "$1" && pwd)
shift
targets=("$@")
((${#targets[@]})) || targets=(package package-arm64 package-windows)
commit=$(git -C "$repo" rev-parse HEAD)
[[ -z $(git -C "$repo" status --porcelain --untracked-files=no) ]] ||
  echo "reproducible: uncommitted changes are left out; only commit ${commit:0:12} is built" >&2

# The artefacts of each target, relative to its clone.
declare -A artefacts=(
  [package]="build/tumble_*.deb build/tumble-dbgsym_*.deb"
  [package-arm64]="build-arm64/tumble_*_arm64.deb build-arm64/tumble-dbgsym_*_arm64.deb"
  [package-windows]="build-win/tumble-*-windows-x86_64.zip build-win/tumble.exe.debug"
)
for target in "${targets[@]}"; do
  [[ -n ${artefacts[$target]+x} ]] || { echo "reproducible: no target '$target'" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/tumble-reproducible.XXXXXX")
# Each build runs in a session of its own, waited for in the background, so
# that a signal to this script ends the whole build at once, here.
build_pid=
cleanup() {
  set +e  # clean up as far as possible, whatever fails
  if [[ -n $build_pid ]]; then
    kill -- "-$build_pid" 2>/dev/null
    wait "$build_pid" 2>/dev/null
  fi
  rm -rf "$work"
}
source "$(dirname "$0")/lib.sh"
on_exit cleanup

# Folder, time zone, umask and language of each build.
folders=("$work/a" "$work/second/clone-with-a-longer-name")
zones=(UTC Pacific/Kiritimati)
umasks=(022 002)
languages=(C.UTF-8 C)
for i in 0 1; do
  dir=${folders[i]}
  mkdir -p "$(dirname "$dir")"
  git clone --quiet --no-checkout "$repo" "$dir"
  git -C "$dir" checkout --quiet "$commit"
  if [[ " ${targets[*]} " == *" package-arm64 "* && -f $repo/build-arm64/sysroot/.stamp ]]; then
    mkdir -p "$dir/build-arm64"
    cp -a --reflink=auto "$repo/build-arm64/sysroot" "$repo/build-arm64/sysroot.apt" "$dir/build-arm64/"
  fi
  start=$SECONDS
  # Each clone works out its own SOURCE_DATE_EPOCH, as a checkout does.
  umask "${umasks[i]}"
  TZ=${zones[i]} LC_ALL=${languages[i]} setsid env -u TUMBLE_SOURCE_DATE_EPOCH make -C "$dir" "${targets[@]}" DOWNLOAD_CACHE="$cache" \
    >"$dir.log" 2>&1 </dev/null &
  build_pid=$!
  umask 022
  status=0
  wait "$build_pid" || status=$?
  build_pid=
  if ((status != 0)); then
    tail -n 40 "$dir.log" >&2
    echo "reproducible: the build in $dir failed" >&2
    exit 1
  fi
  echo "reproducible: built in $((SECONDS - start)) s in $dir" \
       "(TZ=${zones[i]}, umask ${umasks[i]}, LC_ALL=${languages[i]}, $(date -u +%H:%M:%S) UTC)"
done

failed=0
for target in "${targets[@]}"; do
  for pattern in ${artefacts[$target]}; do
    paths=() sums=()
    for dir in "${folders[@]}"; do
      path=$(compgen -G "$dir/$pattern" | head -n1) ||
        { echo "reproducible: make $target made no $pattern in $dir" >&2; exit 1; }
      paths+=("$path")
      sums+=("$(sha256sum "$path" | cut -d' ' -f1)")
      echo "${sums[-1]}  ${path#"$work"/}"
    done
    if [[ ${sums[0]} != "${sums[1]}" ]]; then
      echo "reproducible: the two $(basename "${paths[0]}") differ:" >&2
      diffoscope --no-progress "${paths[@]}" 2>&1 | head -n 80 >&2 || true
      failed=1
    fi
  done
done
((failed == 0)) && echo "reproducible: both builds gave the same files"
exit $failed
