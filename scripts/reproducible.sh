#!/usr/bin/env bash
# Builds the release's artefacts of the current commit four times, each the
# way another rebuilder's machine would, and checks that every artefact of
# the four is the same byte for byte; where one differs from the first,
# diffoscope says how.  Prints each artefact's SHA-256 in each build and
# each build's time.  The four builds, each in a folder of another name and
# depth, a few minutes apart, with another time zone, umask and language:
#   ext4     a fresh clone on this machine's disk (TMPDIR);
#   tmpfs    a fresh clone on a tmpfs (/dev/shm; Debian 13's /tmp), umask 077,
#            its build folders named otherwise (out/amd64, out/arm64,
#            out/windows: make's BUILD, ARM64_BUILD and WIN_BUILD);
#   user     a fresh clone built by another user (nobody, through setpriv,
#            in a folder of its own) with one job (JOBS=1);
#   tarball  the source tarball's tree (git archive, no .git), as a
#            rebuilder starting from the published tarball has it.
# The source tarball itself (made as make release makes it) is compared
# between the clones too.
# Usage: scripts/reproducible.sh DOWNLOAD_CACHE [TARGET...]
#   TARGET: package, package-arm64, package-windows (default: all three)
# The builds share the download cache (make's DOWNLOAD_CACHE: Allegro's
# source for the Windows build, checked against its .dsc each time), so it
# is downloaded at most once (the other user gets a copy of it); the arm64
# build's sysroot of Debian packages, when this checkout has one, is copied
# into each build rather than downloaded again (it is an input of the
# build, not an artefact).  Not run as root, the user build is this user's
# and says so.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
cache=$(mkdir -p "$1" && cd "$1" && pwd)
shift
targets=("$@")
((${#targets[@]})) || targets=(package package-arm64 package-windows)
commit=$(git -C "$repo" rev-parse HEAD)
version=$(awk '/^project/ { print $3; exit }' "$repo/CMakeLists.txt")
[[ -z $(git -C "$repo" status --porcelain --untracked-files=no) ]] ||
  echo "reproducible: uncommitted changes are left out; only commit ${commit:0:12} is built" >&2

# The artefacts of each target, relative to its build folder (make's
# BUILD, ARM64_BUILD, WIN_BUILD), which is named first.
declare -A artefacts=(
  [package]="amd64:tumble_*.deb amd64:tumble-dbgsym_*.deb"
  [package-arm64]="arm64:tumble_*_arm64.deb arm64:tumble-dbgsym_*_arm64.deb"
  [package-windows]="windows:tumble-*-windows-x86_64.zip windows:tumble.exe.debug"
)
for target in "${targets[@]}"; do
  [[ -n ${artefacts[$target]+x} ]] || { echo "reproducible: no target '$target'" >&2; exit 2; }
done
[[ $(stat -f -c %T /dev/shm 2>/dev/null) == tmpfs ]] ||
  { echo "reproducible: /dev/shm is no tmpfs: the tmpfs build has nowhere to go" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tumble-reproducible.XXXXXX")
shm=$(mktemp -d /dev/shm/tumble-reproducible.XXXXXX)
# Each build runs in a session of its own, waited for in the background, so
# that a signal to this script ends the whole build at once, here.
build_pid=
cleanup() {
  set +e  # clean up as far as possible, whatever fails
  if [[ -n $build_pid ]]; then
    kill -- "-$build_pid" 2>/dev/null
    wait "$build_pid" 2>/dev/null
  fi
  rm -rf "$work" "$shm"
}
source "$(dirname "$0")/lib.sh"
on_exit cleanup
chmod 0755 "$work" "$shm"

# The other user: nobody, when this runs as root.
as_user=()
if (($(id -u) == 0)); then
  as_user=(setpriv --reuid="$(id -u nobody)" --regid="$(id -g nobody)" --clear-groups)
fi

# Name, folder, time zone, umask, language and jobs of each build.
names=(ext4 tmpfs user tarball)
declare -A folder=([ext4]=$work/a [tmpfs]=$shm/second/clone-with-a-longer-name
                   [user]=$work/other-user/c [tarball]=$work/from/the/tarball/tumble-$version)
declare -A zone=([ext4]=UTC [tmpfs]=Pacific/Kiritimati [user]=America/St_Johns [tarball]=Asia/Kathmandu)
declare -A mask=([ext4]=022 [tmpfs]=077 [user]=002 [tarball]=027)
declare -A language=([ext4]=C.UTF-8 [tmpfs]=C [user]=C.UTF-8 [tarball]=C)
declare -A jobs=([ext4]="" [tmpfs]="" [user]=1 [tarball]=3)
# Each build's build folders: amd64, arm64 and windows.
declare -A build_dirs=([ext4]="build build-arm64 build-win" [tmpfs]="out/amd64 out/arm64 out/windows"
                       [user]="build build-arm64 build-win" [tarball]="build build-arm64 build-win")
# build_dir BUILD KIND: the folder of KIND (amd64, arm64, windows) in BUILD.
build_dir() {
  local dirs
  read -r -a dirs <<<"${build_dirs[$1]}"
  case $2 in amd64) echo "${dirs[0]}" ;; arm64) echo "${dirs[1]}" ;; windows) echo "${dirs[2]}" ;; esac
}

for name in "${names[@]}"; do
  dir=${folder[$name]}
  mkdir -p "$(dirname "$dir")"
  if [[ $name == tarball ]]; then
    mkdir "$dir"
    git -C "$repo" archive "$commit" | tar -x -C "$dir"
  else
    (umask "${mask[$name]}" && git clone --quiet --no-checkout "$repo" "$dir" &&
       git -C "$dir" checkout --quiet "$commit")
  fi
  if [[ " ${targets[*]} " == *" package-arm64 "* && -f $repo/build-arm64/sysroot/.stamp ]]; then
    mkdir -p "$dir/$(build_dir "$name" arm64)"
    cp -a --reflink=auto "$repo/build-arm64/sysroot" "$repo/build-arm64/sysroot.apt" \
      "$dir/$(build_dir "$name" arm64)/"
  fi
  run=() build_cache=$cache
  if [[ $name == user ]]; then
    if ((${#as_user[@]})); then
      # A folder of its own: the clone, a home and a copy of the cache.
      build_cache=$work/other-user/cache
      cp -a "$cache" "$build_cache"
      mkdir "$work/other-user/home"
      chown -R nobody: "$work/other-user"
      run=("${as_user[@]}" env HOME="$work/other-user/home" USER=nobody LOGNAME=nobody)
    else
      echo "reproducible: not root: the user build is $(id -un)'s own" >&2
    fi
  fi
  start=$SECONDS
  # Each tree works out its own SOURCE_DATE_EPOCH, as a checkout does.
  umask "${mask[$name]}"
  TZ=${zone[$name]} LC_ALL=${language[$name]} setsid "${run[@]}" env -u TUMBLE_SOURCE_DATE_EPOCH \
    -u MAKEFLAGS -u MAKELEVEL make -C "$dir" "${targets[@]}" DOWNLOAD_CACHE="$build_cache" \
    BUILD="$(build_dir "$name" amd64)" ARM64_BUILD="$(build_dir "$name" arm64)" \
    WIN_BUILD="$(build_dir "$name" windows)" \
    ${jobs[$name]:+JOBS=${jobs[$name]}} >"$work/$name.log" 2>&1 </dev/null &
  build_pid=$!
  umask 022
  status=0
  wait "$build_pid" || status=$?
  build_pid=
  if ((status != 0)); then
    tail -n 40 "$work/$name.log" >&2
    echo "reproducible: the $name build in $dir failed" >&2
    exit 1
  fi
  user=$(id -un)
  ((${#run[@]} == 0)) || user=nobody
  echo "reproducible: $name: built in $((SECONDS - start)) s in $dir ($(df --output=fstype "$dir" | tail -n1), user $user," \
       "JOBS=${jobs[$name]:-default}, folders ${build_dirs[$name]// /, }, TZ=${zone[$name]}, umask ${mask[$name]}, LC_ALL=${language[$name]}," \
       "$(date -u +%H:%M:%S) UTC; $(grep -m1 -o 'SOURCE_DATE_EPOCH=[0-9]*: .*' "$work/$name.log" || true))"
done

# The source tarball of each clone, as make release makes it.
tarball_pattern=tumble-$version.tar.gz
for name in ext4 tmpfs user; do
  git -c safe.directory='*' -C "${folder[$name]}" archive --format=tar.gz --prefix="tumble-$version/" \
    -o "${folder[$name]}/$tarball_pattern" HEAD
done

failed=0
# compare KIND:PATTERN BUILD...: the artefact PATTERN in the KIND build
# folder of each BUILD (no KIND: at the top of its tree), the same.
compare() {
  local kind=${1%%:*} pattern=${1#*:} name path first='' first_sum='' sum where
  shift
  for name in "$@"; do
    where=${folder[$name]}
    [[ $kind == "$pattern" ]] || where=$where/$(build_dir "$name" "$kind")
    path=$(compgen -G "$where/$pattern" | head -n1) ||
      { echo "reproducible: the $name build made no $pattern" >&2; failed=1; continue; }
    sum=$(sha256sum "$path" | cut -d' ' -f1)
    printf '%s  %-8s %s\n' "$sum" "$name" "${path#"${folder[$name]}"/}"
    if [[ -z $first ]]; then
      first=$path first_sum=$sum
    elif [[ $sum != "$first_sum" ]]; then
      echo "reproducible: $(basename "$path") of the $name build differs from the ${names[0]} build's:" >&2
      diffoscope --no-progress "$first" "$path" 2>&1 | head -n 80 >&2 || true
      failed=1
    fi
  done
}
for target in "${targets[@]}"; do
  for pattern in ${artefacts[$target]}; do
    compare "$pattern" "${names[@]}"
  done
done
compare "$tarball_pattern" ext4 tmpfs user
((failed == 0)) && echo "reproducible: all ${#names[@]} builds gave the same files"
exit $failed
