#!/usr/bin/env bash
# Static checks: clang-format (all C++), clang-tidy and cppcheck (src/).
# Any finding fails.  Usage: scripts/lint.sh BUILD_DIR WINDOWS_BUILD_DIR
# Both must have been configured with CMAKE_EXPORT_COMPILE_COMMANDS=ON: the
# Windows build's commands check the Windows platform file, against the
# MinGW-w64 headers.
set -uo pipefail
cd "$(dirname "$0")/.."
build=$1
win_build=$2
failed=0

echo "lint: clang-format"
clang-format --dry-run --Werror src/*.cpp src/*.h tests/*.cpp tests/*.h bench/*.cpp || failed=1

echo "lint: clang-tidy"
# One clang-tidy per file, all at once (each takes seconds and they share
# nothing); their findings are then printed in the order of the files.
source "$(dirname "$0")/lib.sh"
temp_dir tidy_out
tidy_jobs=()
tidy() {  # tidy FILE CLANG-TIDY-ARGS...
  local file=$1
  shift
  clang-tidy --quiet "$@" "$file" >"$tidy_out/${#tidy_jobs[@]}" 2>&1 &
  tidy_jobs+=($!)
}
for file in $(ls src/*.cpp | grep -v '^src/windows_'); do
  tidy "$file" -p "$build"
done
# clang for the MinGW-w64 target, with the cross compiler's C++ library and
# Windows headers (not GCC's compiler-internal headers: clang has its own).
win_args=(--extra-arg=--target=x86_64-w64-mingw32 --extra-arg=-nostdinc++)
for dir in $(x86_64-w64-mingw32-g++-posix -E -x c++ -v - </dev/null 2>&1 |
             sed -n '/#include <...> search starts here:/,/End of search list\./p' |
             grep '^ .*/c++') /usr/x86_64-w64-mingw32/include; do
  win_args+=("--extra-arg=-isystem$dir")
done
for file in src/windows_*.cpp; do
  tidy "$file" -p "$win_build" "${win_args[@]}"
done
for i in "${!tidy_jobs[@]}"; do
  wait "${tidy_jobs[$i]}" || failed=1
  grep -v -E '^[0-9]+ warnings? (generated|treated as errors)\.?$' "$tidy_out/$i" || true
done

echo "lint: cppcheck"
# Newer cppchecks (2.17, Debian 13) also fail on a note that they analysed
# a file's branches only so far; it is no finding.
cppcheck --quiet --std=c++17 --language=c++ --enable=warning,style,performance,portability \
  --inline-suppr --suppress=missingIncludeSystem --suppress=normalCheckLevelMaxBranches \
  --error-exitcode=1 -I src src/ || failed=1

if (( failed )); then echo "lint: FAILED"; exit 1; fi
echo "lint: clean"
