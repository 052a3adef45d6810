#!/usr/bin/env bash
# Tries one README command as the very first command on a brand-new Debian
# machine: a minbase chroot made by debootstrap with only make, git,
# ca-certificates and sudo added, a clone of the current commit in it, and
# `make CMD` run there as root with no display and no standard input.  For
# `run` and `run-arm64` the chroot borrows a private Xvfb of the host (its
# socket directory is bind-mounted in), and a held Esc sent from the host
# ends the demo.
#
# Usage: scripts/test-fresh.sh DIST CMD
#   DIST: bookworm, trixie; CMD: run, test, package, package-arm64, test-arm64, run-arm64, ...
# Needs root (debootstrap, chroot, mount).  The bootstrapped system is kept
# as a tarball in $FRESH_CACHE (default /var/tmp/tumble-fresh), so only the
# first run for a release downloads it; each run unpacks a new copy and
# deletes it at the end.  FRESH_TIMEOUT (seconds, default 5400, CI's limit)
# bounds the make; FRESH_MIRROR picks the Debian mirror.
set -euo pipefail

# The whole script is one block, read before any of it runs, so that a
# change to this file (an edit, a checkout) during a long run cannot alter
# the run.
{
dist=${1:?usage: scripts/test-fresh.sh DIST CMD}
cmd=${2:?usage: scripts/test-fresh.sh DIST CMD}
case $dist in
  bookworm | trixie) ;;
  *) echo "test-fresh: DIST is bookworm or trixie, not '$dist'" >&2; exit 2 ;;
esac
[[ $(id -u) -eq 0 ]] || { echo "test-fresh: needs root (debootstrap, chroot, mount)" >&2; exit 2; }

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
commit=$(git -C "$repo" rev-parse HEAD)
[[ -z $(git -C "$repo" status --porcelain --untracked-files=no) ]] ||
  echo "test-fresh: the work tree has uncommitted changes; only commit ${commit:0:12} is tried" >&2

# A signal ends the script through its EXIT trap, which cleans up.
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP

"$here/deps.sh" fresh
cache=${FRESH_CACHE:-/var/tmp/tumble-fresh}
mirror=${FRESH_MIRROR:-http://deb.debian.org/debian}
tarball=$cache/$dist-minbase.tar.gz
mkdir -p "$cache"

# The bootstrap, once per release; runs started together wait for each
# other here rather than bootstrap twice.
exec {lock}>"$cache/$dist.lock"
flock "$lock"
if [[ ! -s $tarball ]]; then
  echo "test-fresh: bootstrapping a minbase $dist (once; kept in $tarball)" >&2
  boot=$(mktemp -d "$cache/boot-$dist.XXXXXX")
  # debootstrap mounts /proc and /sys in the new system while it works;
  # unmount anything it left before deleting.
  boot_pid=
  cleanup_boot() {
    local m
    set +e  # clean up as far as possible, whatever fails
    if [[ -n $boot_pid ]]; then
      kill -- "-$boot_pid" 2>/dev/null
      wait "$boot_pid" 2>/dev/null
    fi
    for m in $(awk -v d="$boot/" 'index($2, d) == 1 { print $2 }' /proc/mounts | sort -r); do
      umount "$m" || umount -l "$m"
    done
    if awk -v d="$boot/" 'index($2, d) == 1 { found = 1 } END { exit !found }' /proc/mounts; then
      echo "test-fresh: $boot still has mounts inside; left in place" >&2
    else
      rm -rf --one-file-system "$boot"
    fi
    rm -f "$tarball.part"
  }
  trap cleanup_boot EXIT
  # In a session of its own, waited for in the background, so that a
  # signal to this script ends the whole bootstrap at once.
  setsid debootstrap --variant=minbase --include=make,git,ca-certificates,sudo \
    "$dist" "$boot/root" "$mirror" >"$boot/debootstrap.log" 2>&1 &
  boot_pid=$!
  wait "$boot_pid" ||
    { tail -n 30 "$boot/debootstrap.log" >&2; echo "test-fresh: debootstrap failed" >&2; exit 1; }
  boot_pid=
  chroot "$boot/root" apt-get clean
  tar --numeric-owner -C "$boot/root" -czf "$tarball.part" .
  mv "$tarball.part" "$tarball"
  cleanup_boot
  trap - EXIT
fi
flock -u "$lock"

work=$(mktemp -d "$cache/run-$dist-$cmd.XXXXXX")
root=$work/root
mounted=()
xvfb_pid=
make_pid=
limit=${FRESH_TIMEOUT:-5400}
log=$cache/$dist-$cmd-${commit:0:12}.log

# Whatever happens: stop what was started, unmount everything under the
# chroot (innermost first), and delete the copy only when nothing is
# mounted inside it any more.
cleanup() {
  local status=$? pid m
  set +e  # clean up as far as possible, whatever fails
  trap - EXIT INT TERM HUP
  [[ -n $make_pid ]] && kill -- "-$make_pid" 2>/dev/null
  # Processes still running inside the chroot (a server a test left, a
  # daemon apt started) would keep its mounts busy.
  for pid in $(ls /proc | grep -E '^[0-9]+$'); do
    [[ $(readlink "/proc/$pid/root" 2>/dev/null) == "$root" ]] && kill -9 "$pid" 2>/dev/null
  done
  stop_xvfb
  sleep 0.2
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount "${mounted[i]}" 2>/dev/null || umount -l "${mounted[i]}" ||
      echo "test-fresh: could not unmount ${mounted[i]}" >&2
  done
  # Anything else mounted below the chroot (by the tests inside, say).
  for m in $(awk -v d="$root/" 'index($2, d) == 1 { print $2 }' /proc/mounts | sort -r); do
    umount "$m" 2>/dev/null || umount -l "$m" || true
  done
  if awk -v d="$work/" 'index($2, d) == 1 { found = 1 } END { exit !found }' /proc/mounts; then
    echo "test-fresh: $work still has mounts inside; not deleting it" >&2
  else
    rm -rf --one-file-system "$work"
  fi
  exit "$status"
}
trap cleanup EXIT

source "$here/xvfb.sh"

mount_in() {  # mount_in TARGET MOUNT-ARGS...: mounts and remembers it for the cleanup
  local target=$1
  shift
  mkdir -p "$target"
  mount "$@" "$target"
  mounted+=("$target")
}

mkdir -p "$root"
tar --numeric-owner -C "$root" -xzf "$tarball"
cp /etc/resolv.conf "$root/etc/resolv.conf"
git clone -q --no-hardlinks "$repo" "$root/root/tumble"
git -C "$root/root/tumble" checkout -q --detach "$commit"

mount_in "$root/proc" -t proc proc
mount_in "$root/sys" --bind /sys
mount_in "$root/dev" --bind /dev
mount_in "$root/dev/pts" --bind /dev/pts
mount_in "$root/dev/shm" -t tmpfs -o mode=1777 shm
mount_in "$root/tmp" -t tmpfs -o mode=1777 tmp

display_env=()
if [[ $cmd == run || $cmd == run-arm64 ]]; then
  start_xvfb "$work"
  mount_in "$root/tmp/.X11-unix" --bind /tmp/.X11-unix
  display_env=("DISPLAY=$DISPLAY")
fi

echo "test-fresh: $dist, commit ${commit:0:12}: make $cmd (log in $log)" >&2
start=$(date +%s)
# A new session, so that the whole make can be ended at once, and past the
# limit (CI's own, by default) timeout ends its whole process group; a clean
# environment as a new root login has, and no terminal.  A background job
# of a script starts with SIGINT and SIGQUIT ignored, which its children
# would keep: perl puts them back first.
perl -e '$SIG{$_} = "DEFAULT" for qw(INT QUIT); exec @ARGV or die "exec: $!"' -- setsid timeout --kill-after=30 "$limit" chroot "$root" /usr/bin/env -i HOME=/root PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  "${display_env[@]}" sh -c "cd /root/tumble && exec make $cmd" </dev/null >"$log" 2>&1 &
make_pid=$!

if [[ $cmd == run || $cmd == run-arm64 ]]; then
  # The build comes first; then wait for the demo's window and hold Esc
  # on it (without a window manager focus follows the pointer).
  window=
  while kill -0 "$make_pid" 2>/dev/null; do
    window=$(xdotool search --onlyvisible --name '^tumble$' 2>/dev/null | head -n1) && [[ -n $window ]] && break
    sleep 1
  done
  if [[ -n $window ]]; then
    sleep 2  # let it draw for a while
    echo "test-fresh: the demo's window is up ($(xdotool getwindowgeometry "$window" | sed -n 's/ *Geometry: //p')); holding Esc" >&2
    xdotool mousemove --window "$window" 320 240
    xdotool keydown Escape
    sleep 0.15
    xdotool keyup Escape
  fi
fi

status=0
wait "$make_pid" || status=$?
make_pid=
elapsed=$(($(date +%s) - start))
tail -n 40 "$log"
if ((status == 0)); then
  echo "test-fresh: $dist make $cmd: passed in ${elapsed} s"
else
  echo "test-fresh: $dist make $cmd: FAILED (status $status) after ${elapsed} s"
fi
exit "$status"
}
