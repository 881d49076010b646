#!/usr/bin/env bash
# Saves a picture of the main window with a sample table open, as a real X server (Xvfb, 96 dpi,
# no window manager, so no window frame) draws it:
#   tools/screenshot.sh [OUTPUT.png] [TABLE]      (defaults: build/screenshots/main-window.png, CUSTOMER.DB)
# ORVANE_BUILD_DIR chooses the build folder (default build).
set -euo pipefail
cd "$(dirname "$0")/.."
./tools/setup.sh

build=$(realpath -m "${ORVANE_BUILD_DIR:-build}")
cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" --target orvane-screenshot orvane_samples

output=$(realpath -m "${1:-$build/screenshots/main-window.png}")
mkdir -p "$(dirname "$output")"
ORVANE_ENGINE_CONFIG="$build/engine.ini" \
  xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96" \
  "$build/tools/screenshot/orvane-screenshot" "$output" "${2:-CUSTOMER.DB}"
