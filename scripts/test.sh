#!/usr/bin/env bash
# Builds everything from nothing and runs every test: the normal build (warnings as
# errors), the AddressSanitizer + UndefinedBehaviorSanitizer build, and the fuzz
# targets for a short fixed number of runs over the sample files.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

jobs=$(nproc)
[ "$jobs" -gt 16 ] && jobs=16

echo "== normal build =="
cmake --preset ci >/dev/null
cmake --build --preset ci -j "$jobs"
ctest --preset ci -j "$jobs"

echo "== sanitizer build =="
cmake --preset asan-ubsan >/dev/null
cmake --build --preset asan-ubsan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --preset asan-ubsan -j "$jobs"

echo "== fuzz targets =="
bash scripts/fuzz.sh 2000
