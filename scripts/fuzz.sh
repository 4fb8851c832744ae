#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a fixed number of inputs,
# seeded with the sample JT files.  Usage: scripts/fuzz.sh [runs]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-2000}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"

samples="$(pwd)/../shared/samples/jt"
# Inputs may be as long as the largest sample and some room to grow by mutation.
largest=0
if [ -d "$samples" ]; then
  largest=$(find "$samples" -name '*.jt' -printf '%s\n' | sort -n | tail -1)
fi
max_len=$(( ${largest:-0} + 65536 ))
[ "$max_len" -lt 400000 ] && max_len=400000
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
  "$t" -runs="$runs" -max_len="$max_len" -rss_limit_mb=2048 -timeout=20 "$corpus"
  rm -rf "$corpus"
done
