#!/usr/bin/env bash
# The date a build takes (scripts/source-date-epoch.sh) is its commit's,
# from a clone and from the source tarball alike: a throwaway repository
# of the project's dating files (the script, data/source-date-epoch,
# data/changelog, .gitattributes), committed at a known time (its author
# date another, which must not be taken), is dated the same from a clone,
# from its `git archive` unpacked without .git, and from that tarball
# unpacked inside another git work tree; files copied out of a checkout
# without its history take the changelog's time.
# Usage: tests/source_date_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
source "$(dirname "$0")/../scripts/lib.sh"
temp_dir work
failed=0
fail() { echo "FAIL: $*"; failed=1; }

files=(scripts/source-date-epoch.sh data/source-date-epoch data/changelog .gitattributes)
repo=$work/repo
mkdir -p "$repo"
(cd "$source_dir" && cp --parents "${files[@]}" "$repo/")
commit_time=1700000000
git -C "$repo" init -q
git -C "$repo" add .
GIT_AUTHOR_DATE=@1600000000 GIT_COMMITTER_DATE=@$commit_time \
  git -C "$repo" -c user.name=t -c user.email=t@example.org commit -q -m dated
commit=$(git -C "$repo" rev-parse HEAD)
changelog_time=$(dpkg-parsechangelog -l "$repo/data/changelog" -STimestamp)
[[ $changelog_time != "$commit_time" ]] || { echo "FAIL: the fixture's two times are the same"; exit 1; }

git clone -q "$repo" "$work/clone"
mkdir "$work/tarball"
git -C "$repo" archive HEAD | tar -x -C "$work/tarball"
# A tarball unpacked in some other project's work tree.
mkdir "$work/other"
git -C "$work/other" init -q
mkdir "$work/other/tumble"
git -C "$repo" archive HEAD | tar -x -C "$work/other/tumble"
mkdir "$work/copy"
(cd "$work/clone" && cp --parents "${files[@]}" "$work/copy/")

# Each tree, the time it must take, and the commit it must name.
cases=(
  "clone|$commit_time|$commit"
  "tarball|$commit_time|$commit"
  "other/tumble|$commit_time|$commit"
  "copy|$changelog_time|"
)
for row in "${cases[@]}"; do
  IFS='|' read -r tree want want_commit <<<"$row"
  got=$("$work/$tree/scripts/source-date-epoch.sh" 2>"$work/said") ||
    { fail "$tree: the script failed: $(<"$work/said")"; continue; }
  [[ $got == "$want" ]] || fail "$tree: dated $got, not $want ($(<"$work/said"))"
  [[ $(wc -l <"$work/said") == 1 ]] || fail "$tree: says more than one line: $(<"$work/said")"
  got_commit=$("$work/$tree/scripts/source-date-epoch.sh" --commit)
  [[ $got_commit == "$want_commit" ]] || fail "$tree: names commit '$got_commit', not '$want_commit'"
done
((failed == 0)) && echo "source date test: clone, tarball and tarball in another work tree dated $commit_time; a copy by its changelog"
exit $failed
