#!/usr/bin/env bash
# Saves pictures of the program's windows with the sample tables, as a real X server (Xvfb,
# 96 dpi, no window manager, so no window frames) draws them:
#   tools/screenshot.sh [FOLDER]      (default: build/screenshots)
# It writes main-window.png (CUSTOMER.DB open), blob-window.png (a Graphic BLOB of BILDER.DB),
# info-window.png, and the grid editing a copy of CUSTOMER.DB: edit-window.png (a cell being
# typed), insert-window.png (a new record) and delete-window.png (the question before deleting),
# menu-window.png (the Blob window's context menu), picture-window.png (a Graphic BLOB of
# BILDER.DB as a picture), find-window.png (the find bar and the record it found),
# filter-window.png (CUSTOMER.DB filtered and sorted), status-window.png (its status bar),
# openerror-window.png (a failed open and the reason in the path label's hint),
# export-window.png (the status bar after an export), codepage-window.png (the grid's menu
# with its Code Page submenu) and shortblob-window.png (the smallest picture of BILDER.DB after the
# largest was scrolled to its end).
# ORVANE_BUILD_DIR chooses the build folder (default build).
set -euo pipefail
cd "$(dirname "$0")/.."
./tools/setup.sh

build=$(realpath -m "${ORVANE_BUILD_DIR:-build}")
cmake -S . -B "$build" >/dev/null
cmake --build "$build" -j"$(nproc)" --target orvane-screenshot orvane_samples

folder=$(realpath -m "${1:-$build/screenshots}")
mkdir -p "$folder"
for window in main blob info edit insert delete menu picture find filter status openerror export codepage shortblob; do
  ORVANE_ENGINE_CONFIG="$build/engine.ini" \
    xvfb-run -a -s "-screen 0 1024x768x24 -dpi 96" \
    "$build/tools/screenshot/orvane-screenshot" "$window" "$folder/$window-window.png"
done
