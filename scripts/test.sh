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
log=$(mktemp)
ctest --preset ci -j "$jobs" | tee "$log"
normal=$(grep -Eo 'tests failed out of [0-9]+' "$log" | grep -Eo '[0-9]+$' || echo 0)

echo "== installed package, used by a host =="
prefix=$(mktemp -d)
cmake --install build/ci --prefix "$prefix" >/dev/null
cmake -S tests/install_consumer -B "$prefix/host-build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$prefix/host-build" >/dev/null
LD_LIBRARY_PATH="$prefix/lib:${LD_LIBRARY_PATH:-}" "$prefix/host-build/nuvo_host"
rm -rf "$prefix"

echo "== sanitizer build =="
cmake --preset asan-ubsan >/dev/null
cmake --build --preset asan-ubsan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --preset asan-ubsan -j "$jobs" | tee "$log"
sanitized=$(grep -Eo 'tests failed out of [0-9]+' "$log" | grep -Eo '[0-9]+$' || echo 0)
rm -f "$log"

echo "== fuzz targets =="
bash scripts/fuzz.sh 2000

echo "tests: $((normal + sanitized)) passed, 0 failed"
