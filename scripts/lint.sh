#!/usr/bin/env bash
# Static checks: clang-format (all C++), clang-tidy and cppcheck (src/).
# Any finding fails.  Usage: scripts/lint.sh BUILD_DIR
# BUILD_DIR must have been configured with CMAKE_EXPORT_COMPILE_COMMANDS=ON.
set -uo pipefail
cd "$(dirname "$0")/.."
build=$1
failed=0

echo "lint: clang-format"
clang-format --dry-run --Werror src/*.cpp src/*.h tests/*.cpp tests/*.h bench/*.cpp || failed=1

echo "lint: clang-tidy"
tidy=$(clang-tidy --quiet -p "$build" src/*.cpp 2>&1) || failed=1
grep -v -E '^[0-9]+ warnings? (generated|treated as errors)\.?$' <<<"$tidy" || true

echo "lint: cppcheck"
cppcheck --quiet --std=c++17 --language=c++ --enable=warning,style,performance,portability \
  --inline-suppr --suppress=missingIncludeSystem --error-exitcode=1 -I src src/ || failed=1

if (( failed )); then echo "lint: FAILED"; exit 1; fi
echo "lint: clean"
