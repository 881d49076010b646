#!/usr/bin/env bash
# Sets up a fresh machine, builds Orvane and starts it with the sample alias configuration,
# whose alias DEMO points at the sample tables the build writes into build/samples.
set -euo pipefail
cd "$(dirname "$0")/.."
./tools/setup.sh

cmake -S . -B build >/dev/null
cmake --build build -j"$(nproc)" --target orvane orvane_samples
ORVANE_ENGINE_CONFIG="$PWD/build/engine.ini" exec build/app/orvane
