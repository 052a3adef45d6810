#!/usr/bin/env bash
# Prints the time that stands for the build's in whatever records one (the
# packages' file times, tumble.exe's header, the zip's entries), so that the
# same source gives the same files whenever it is built: the time of the
# checkout's commit, or, in a tree without its git history (a release
# tarball), the time of the newest entry of data/changelog.  Says on stderr,
# in one line, which it took.  (The Makefile calls it unless the caller
# gave SOURCE_DATE_EPOCH.)
# Usage: scripts/source-date-epoch.sh
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
changelog=$repo/data/changelog

# Only the checkout's own history: a tarball unpacked inside some other git
# work tree must not take that one's commit.
if [[ $(git -C "$repo" rev-parse --show-toplevel 2>/dev/null) == "$repo" ]] &&
   time=$(git -C "$repo" log -1 --format=%ct 2>/dev/null) && [[ -n $time ]]; then
  source="the time of commit $(git -C "$repo" log -1 --format=%h)"
else
  source="no git history here; the time of data/changelog's newest entry"
  if command -v dpkg-parsechangelog >/dev/null; then
    time=$(dpkg-parsechangelog -l "$changelog" -STimestamp)
  else
    # Before dpkg-dev is installed: the newest entry's trailer line,
    # " -- NAME <MAIL>  DATE", read as dpkg-parsechangelog reads it.
    time=$(date -u -d "$(sed -n 's/^ -- .*>  //p' "$changelog" | head -n1)" +%s)
  fi
fi
echo "SOURCE_DATE_EPOCH=$time: $source" >&2
echo "$time"
