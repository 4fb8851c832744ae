#!/usr/bin/env bash
# Builds everything from nothing and runs every test: the normal build (warnings as
# errors), the AddressSanitizer + UndefinedBehaviorSanitizer build, the
# ThreadSanitizer build of the tests of concurrent use, and the fuzz targets for a
# short fixed number of runs over the sample files.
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

echo "== lean install, used by a host =="
# The library alone, built as if the machine had neither GoogleTest nor Google
# Benchmark; the host project builds the README's example against the installed
# package, compiles every installed header alone, and runs without LD_LIBRARY_PATH.
cmake --preset release -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON >/dev/null
cmake --build --preset release -j "$jobs"
prefix=$(mktemp -d)
cmake --install build/release --prefix "$prefix" >/dev/null
if grep -rq "nuvo_flags\|-Werror\|-Wall" "$prefix/lib/cmake/nuvoutils"; then
  echo "the installed package pushes the library's compile flags onto hosts" >&2
  exit 1
fi
cmake -S tests/install_consumer -B "$prefix/host-build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$prefix/host-build" -j "$jobs" >/dev/null
sample=../shared/samples/jt/butterflyvalve_v9.5.jt
if [ -f "$sample" ]; then
  env -u LD_LIBRARY_PATH "$prefix/host-build/nuvo_host" "$sample"
else
  echo "no sample at $sample: the host example was built, not run"
fi
rm -rf "$prefix"

echo "== sanitizer build =="
cmake --preset asan-ubsan >/dev/null
cmake --build --preset asan-ubsan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --preset asan-ubsan -j "$jobs" | tee "$log"
sanitized=$(grep -Eo 'tests failed out of [0-9]+' "$log" | grep -Eo '[0-9]+$' || echo 0)

echo "== thread sanitizer build (the tests of concurrent use) =="
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs"
ctest --preset tsan -j "$jobs" | tee "$log"
threaded=$(grep -Eo 'tests failed out of [0-9]+' "$log" | grep -Eo '[0-9]+$' || echo 0)
rm -f "$log"

echo "== fuzz targets =="
bash scripts/fuzz.sh 2000

echo "tests: $((normal + sanitized + threaded)) passed, 0 failed"
