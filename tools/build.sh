#!/usr/bin/env bash
# Configures and builds the project in ./build (incremental on later runs).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
jobs=$(nproc 2>/dev/null || echo 2)
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTORV_WERROR=ON "$@"
fi
cmake --build "$BUILD_DIR" -j "$jobs"
