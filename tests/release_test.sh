#!/usr/bin/env bash
# make release publishes only what the commit and the project's own flags
# build: given a compiler flag, a compiler or a build type in the
# environment or on make's command line, or a tree with a change, it
# refuses at once, saying why in one line, and builds nothing (no build
# folder, no dist/).  Run in a throwaway git repository holding this
# tree's files, so that a refusal that fails to come does not start a
# release build here; there cmake and apt-get stand in for
# themselves, failing at once, so that it builds nothing either.
# Usage: tests/release_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
source "$(dirname "$0")/../scripts/lib.sh"
temp_dir work
failed=0
fail() { echo "FAIL: $*"; failed=1; }

repo=$work/repo
mkdir "$repo"
(cd "$source_dir" && git ls-files -z --cached --others --exclude-standard |
   xargs -0 cp --parents -t "$repo" 2>/dev/null || true)
git -C "$repo" init -q
git -C "$repo" add -A
git -C "$repo" -c user.name=t -c user.email=t@example.org commit -q -m tree

fake=$work/fake
mkdir "$fake"
for tool in cmake apt-get; do
  printf '#!/bin/sh\necho "release test: make release went on to run %s" >&2\nexit 1\n' "$tool" >"$fake/$tool"
  chmod +x "$fake/$tool"
done

# release ENV... -- MAKE_ARGS...: make release's status and what it says
# on stderr, in $work/said; nothing of a build may be left.
release() {
  local envs=() status=0
  while [[ $1 != -- ]]; do envs+=("$1"); shift; done
  shift
  env -u CPPFLAGS -u CFLAGS -u CXXFLAGS -u LDFLAGS -u CXX -u CMAKE_BUILD_TYPE -u MAKEFLAGS \
    TUMBLE_SOURCE_DATE_EPOCH=1700000000 PATH="$fake:$PATH" "${envs[@]}" \
    timeout 20 make -s -C "$repo" release RELEASE_DIR="$work/dist" RELEASE_BUILD="$work/builds" \
      DOWNLOAD_CACHE="$work/cache" ARM64_SYSROOT="$work/sysroot" "$@" \
      >"$work/out" 2>"$work/said" </dev/null || status=$?
  echo "$status"
}

# What is given, and a word the one line must say.
cases=(
  "CXXFLAGS=-O0 -g|CXXFLAGS"
  "CPPFLAGS=-DNDEBUG|CPPFLAGS"
  "LDFLAGS=-Wl,--as-needed|LDFLAGS"
  "CXX=clang++|CXX"
  "CMAKE_BUILD_TYPE=Debug|CMAKE_BUILD_TYPE"
)
for row in "${cases[@]}"; do
  given=${row%|*} word=${row##*|}
  for route in environment command-line; do
    if [[ $route == environment ]]; then
      status=$(release "$given" --)
    else
      status=$(release -- "$given")
    fi
    said=$(<"$work/said")
    ((status != 0)) || fail "$given ($route): make release went on"
    [[ $(wc -l <"$work/said") == 1 && $said == *"$word="* && $said == *"own flags"* ]] ||
      fail "$given ($route): not one line naming $word: $said"
    [[ ! -e $work/dist && ! -e $work/builds ]] || fail "$given ($route): it left $(ls -d "$work"/dist "$work"/builds 2>/dev/null)"
    rm -rf "$work/dist" "$work/builds"
  done
done

# A changed file: refused too, the change named.
echo "# changed" >>"$repo/CMakeLists.txt"
status=$(release --)
((status != 0)) && grep -q 'uncommitted changes' "$work/said" && grep -q 'CMakeLists.txt' "$work/said" ||
  fail "a changed CMakeLists.txt was not refused: status $status, $(<"$work/said")"
[[ ! -e $work/dist && ! -e $work/builds ]] || fail "the changed tree: it left a build behind"

((failed == 0)) && echo "release test: refused ${#cases[@]} settings from the environment and the command line, and a changed tree"
exit $failed
