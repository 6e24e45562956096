#!/usr/bin/env bash
# Configures and builds the project in ./build (incremental on later runs). BUILD_TYPE picks the
# CMake build type of a new build folder (default Release; RelWithDebInfo for debugging).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
jobs=$(nproc 2>/dev/null || echo 2)
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" -DTORV_WERROR=ON "$@"
fi
cmake --build "$BUILD_DIR" -j "$jobs"
