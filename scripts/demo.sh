#!/usr/bin/env bash
# Builds the library and runs the demo host program over the bundled sample files
# (or over the JT files given as arguments).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target nuvo_demo
./build/default/examples/nuvo_demo "$@"
