#!/usr/bin/env bash
# A packager's build: with Debian's hardening flags exported as a package
# build exports them (DEB_BUILD_MAINT_OPTIONS=hardening=+all, dpkg-buildflags
# --export=sh, -Werror=format-security among them), a fresh build folder
# builds everything that is not a test, and every flag reaches the compiler
# and the linker, CPPFLAGS too (which CMake itself ignores).  Configured again
# with the same flags, it sees no change; with other flags in the
# environment, it takes them.
# Usage: tests/buildflags_test.sh SOURCE_DIR
set -euo pipefail
source_dir=$1
source "$(dirname "$0")/../scripts/lib.sh"
temp_dir work
fail() { echo "build flags test: $*" >&2; exit 1; }

eval "$(cd "$source_dir" && DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
[[ $CPPFLAGS == *-D_FORTIFY_SOURCE=* && $CXXFLAGS == *-Werror=format-security* ]] ||
  fail "dpkg-buildflags gave no hardening flags: CPPFLAGS='$CPPFLAGS' CXXFLAGS='$CXXFLAGS'"

configure() {
  cmake -S "$source_dir" -B "$work/build" -DBUILD_TESTING=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON \
    >"$work/log" 2>&1 || { cat "$work/log" >&2; fail "configure failed"; }
}
# The words of FLAGS that the commands of KIND (compile: the program's
# main.cpp; link: the program's link line) lack.
missing() {
  local kind=$1 flags=$2 line word
  if [[ $kind == compile ]]; then
    line=$(grep -o '"command": "[^"]*/src/main.cpp"' "$work/build/compile_commands.json" | head -n1)
  else
    line=$(<"$work/build/CMakeFiles/tumble.dir/link.txt")
  fi
  for word in $flags; do
    [[ " ${line//\"/} " == *" $word "* ]] || echo -n "$word "
  done
}

configure
cmake --build "$work/build" -j 2 >"$work/log" 2>&1 ||
  { grep -E -B2 -A6 'error|warning' "$work/log" | head -n 60 >&2; fail "the build failed with Debian's flags"; }
[[ -x $work/build/tumble ]] || fail "the build made no program"
lost=$(missing compile "$CPPFLAGS $CXXFLAGS")
[[ -z $lost ]] || fail "the compiler did not get: $lost"
lost=$(missing link "$LDFLAGS")
[[ -z $lost ]] || fail "the linker did not get: $lost"
# The same flags again: nothing changed, so nothing is said or redone.
configure
! grep -q 'CXXFLAGS or LDFLAGS changed' "$work/log" ||
  fail "configured again with the same flags, it says they changed: $(grep changed "$work/log")"

export CXXFLAGS="$CXXFLAGS -DTUMBLE_CHANGED_FLAG" LDFLAGS="$LDFLAGS -Wl,--as-needed"
configure
lost=$(missing compile "$CPPFLAGS $CXXFLAGS")$(missing link "$LDFLAGS")
[[ -z $lost ]] || fail "configured again with other flags, the build folder kept its old ones: $lost"
echo "build flags test: built with Debian's hardening flags; a changed flag reaches the build"
