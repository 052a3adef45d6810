#!/usr/bin/env bash
# Builds the Windows zip of the current commit twice, each time from a
# fresh clone in a folder of a different name and depth, Allegro included,
# and checks that the two zips, and the two tumble.exe.debug files, are the
# same byte for byte.  Prints their SHA-256 and each build's time.
# Usage: scripts/reproducible-windows.sh DOWNLOAD_CACHE
# Both builds share the download cache (make's DOWNLOAD_CACHE: Allegro's
# source, checked against its .dsc each time), so it is downloaded at most
# once.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cache=$(mkdir -p "$1" && cd "$1" && pwd)
commit=$(git -C "$repo" rev-parse HEAD)
[[ -z $(git -C "$repo" status --porcelain --untracked-files=no) ]] ||
  echo "reproducible-windows: uncommitted changes are left out; only commit ${commit:0:12} is built" >&2

work=$(mktemp -d "${TMPDIR:-/tmp}/tumble-reproducible.XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

folders=("$work/a" "$work/second/clone-with-a-longer-name")
for dir in "${folders[@]}"; do
  mkdir -p "$(dirname "$dir")"
  git clone --quiet --no-checkout "$repo" "$dir"
  git -C "$dir" checkout --quiet "$commit"
  start=$SECONDS
  if ! make -C "$dir" package-windows DOWNLOAD_CACHE="$cache" >"$dir.log" 2>&1; then
    tail -n 40 "$dir.log" >&2
    echo "reproducible-windows: the build in $dir failed" >&2
    exit 1
  fi
  echo "reproducible-windows: built in $((SECONDS - start)) s in $dir"
done

failed=0
for file in tumble-*-windows-x86_64.zip tumble.exe.debug; do
  sums=()
  for dir in "${folders[@]}"; do
    path=$(ls "$dir"/build-win/$file)
    sums+=("$(sha256sum "$path" | cut -d' ' -f1)")
    echo "${sums[-1]}  ${path#"$work"/}"
  done
  if [[ ${sums[0]} != "${sums[1]}" ]]; then
    echo "reproducible-windows: the two $(basename "$path") differ" >&2
    failed=1
  fi
done
(( failed == 0 )) && echo "reproducible-windows: both builds gave the same files"
exit $failed
