#!/usr/bin/env bash
# The software centres' metadata (data/tumble.metainfo.xml, AppStream):
# appstreamcli finds nothing to say of it, not even a pedantic hint
# (offline: no URL is fetched), but that it does not know one of the two
# tags that name the developer (<developer_name> of AppStream 0.16, Debian
# 12's, is deprecated in 1.0, Debian 13's; 0.16 does not know 1.0's
# <developer>), which the file gives both so that either shows it; it launches the desktop entry that is
# installed beside it; and its newest release is the changelog's newest
# entry, version and date, whose version is the project's (CMake's, in
# the packages' names), so that the three cannot drift apart.
# Usage: tests/metainfo_test.sh SOURCE_DIR PROJECT_VERSION
set -euo pipefail
source_dir=$1 project_version=$2
metainfo=$source_dir/data/tumble.metainfo.xml
fail() { echo "metainfo test: $*" >&2; exit 1; }

report=$(appstreamcli validate --pedantic --no-net --no-color "$metainfo" 2>&1) ||
  fail "appstreamcli validate fails it:"$'\n'"$report"
issues=$(grep -E '^[EWIP]: ' <<<"$report" |
         grep -Ev '^I: [^ ]+: (unknown-tag developer|developer-name-tag-deprecated)$' || true)
[[ -z $issues ]] || fail "appstreamcli validate --pedantic has something to say:"$'\n'"$issues"

launchable=$(xmllint --xpath 'string(/component/launchable[@type="desktop-id"])' "$metainfo")
[[ -f $source_dir/data/$launchable ]] || fail "it launches '$launchable', which data/ does not hold"

changelog=$source_dir/data/changelog
want_version=$(dpkg-parsechangelog -l "$changelog" -SVersion)
[[ $want_version == "$project_version" ]] ||
  fail "the changelog's newest entry is $want_version, the project's version $project_version"
want_date=$(date -u -d "@$(dpkg-parsechangelog -l "$changelog" -STimestamp)" +%F)
# AppStream lists the releases newest first.
got_version=$(xmllint --xpath 'string(/component/releases/release[1]/@version)' "$metainfo")
got_date=$(xmllint --xpath 'string(/component/releases/release[1]/@date)' "$metainfo")
[[ $got_version == "$want_version" && $got_date == "$want_date" ]] ||
  fail "its newest release is '$got_version' of '$got_date'; the changelog's is $want_version of $want_date"
echo "metainfo test: valid (pedantic, offline); release $got_version of $got_date as in the changelog"
