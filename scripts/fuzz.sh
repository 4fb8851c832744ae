#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a fixed number of inputs,
# seeded with the sample JT files.  Usage: scripts/fuzz.sh [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-2000}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"

samples="$(pwd)/../shared/samples/jt"
mapfile -t targets < <(find build/fuzz/fuzz -type f -name 'fuzz_*' -perm -u+x | sort)
if [ ${#targets[@]} -eq 0 ]; then
  echo "no fuzz targets yet"
  exit 0
fi
for t in "${targets[@]}"; do
  corpus=$(mktemp -d)
  if [ -d "$samples" ]; then
    find "$samples" -name '*.jt' -exec cp {} "$corpus" \;
  fi
  echo "fuzzing $(basename "$t") for $runs runs"
  "$t" -runs="$runs" -max_len=400000 -rss_limit_mb=2048 -timeout=20 "$corpus"
  rm -rf "$corpus"
done
