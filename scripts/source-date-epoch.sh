#!/usr/bin/env bash
# Prints the time that stands for the build's in whatever records one (the
# packages' file times, tumble.exe's header, the zip's entries), so that the
# same source gives the same files whenever and from wherever it is built:
# the time of its commit.  A checkout reads it from git; a tree without
# its git history (a release tarball, made by git archive) from
# data/source-date-epoch, where git archive wrote the same commit's time.
# A tree that has neither (files copied out of a checkout) takes the time
# of the newest entry of data/changelog.  Says on stderr, in one line,
# which it took.  (The Makefile calls it unless the caller gave
# SOURCE_DATE_EPOCH.)
# Usage: scripts/source-date-epoch.sh [--commit]
#   --commit: prints the commit's hash instead (empty where there is none)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
changelog=$repo/data/changelog
stamp=$repo/data/source-date-epoch

# The line git archive filled in: "TIME HASH" (a checkout has the
# placeholder there).
archived=$(grep -v '^#' "$stamp" 2>/dev/null | grep -E '^[0-9]+ [0-9a-f]{40}$' || true)
commit=
# Only the checkout's own history: a tarball unpacked inside some other git
# work tree must not take that one's commit.
if [[ -n $archived ]]; then
  time=${archived% *} commit=${archived#* }
  source="the time of commit ${commit:0:7}, as git archive recorded it in data/source-date-epoch"
elif [[ $(git -C "$repo" rev-parse --show-toplevel 2>/dev/null) == "$repo" ]] &&
     time=$(git -C "$repo" log -1 --format=%ct 2>/dev/null) && [[ -n $time ]]; then
  commit=$(git -C "$repo" rev-parse HEAD)
  source="the time of commit ${commit:0:7}"
else
  source="no git history and no commit time in data/source-date-epoch; the time of data/changelog's newest entry"
  if command -v dpkg-parsechangelog >/dev/null; then
    time=$(dpkg-parsechangelog -l "$changelog" -STimestamp)
  else
    # Before dpkg-dev is installed: the newest entry's trailer line,
    # " -- NAME <MAIL>  DATE", read as dpkg-parsechangelog reads it.
    time=$(date -u -d "$(sed -n 's/^ -- .*>  //p' "$changelog" | head -n1)" +%s)
  fi
fi
if [[ ${1:-} == --commit ]]; then
  echo "$commit"
  exit 0
fi
echo "SOURCE_DATE_EPOCH=$time: $source" >&2
echo "$time"
