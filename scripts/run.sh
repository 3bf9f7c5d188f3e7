#!/usr/bin/env bash
# Sets up the machine, builds the recorder and starts it; arguments go to mervane.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build-run -DCMAKE_BUILD_TYPE=Release -DMERVANE_TESTS=OFF
cmake --build build-run -j"$(nproc)" --target mervane
exec build-run/mervane "$@"
