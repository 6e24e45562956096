#!/usr/bin/env bash
# Configures and builds the project in ./build (incremental on later runs). BUILD_TYPE picks the
# CMake build type of a new build folder (default Release; RelWithDebInfo for debugging).
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${BUILD_DIR:-build}
jobs=$(nproc 2>/dev/null || echo 2)
# ccache, when installed, keeps a clone on the same machine from recompiling what did not change.
# Paths below CCACHE_BASEDIR are hashed relative to the build folder, so several checkouts share hits.
launcher=()
if command -v ccache >/dev/null 2>&1; then
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD}
  # The precompiled Qt headers (cmake/TorvPch.cmake): ccache caches the files that use them only when
  # told that the header's macros and time stamps do not change their result.
  export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros}
  # Qt Test defines the test's source and build folders for QFINDTESTDATA, which no test here uses: left
  # out of the hash, so a test compiled in one clone is a hit in another.
  export CCACHE_IGNOREOPTIONS=${CCACHE_IGNOREOPTIONS:-"-DQT_TESTCASE_BUILDDIR=* -DQT_TESTCASE_SOURCEDIR=*"}
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
if [ ! -f "$BUILD_DIR/build.ninja" ]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" -DTORV_WERROR=ON \
    "${launcher[@]}" "$@"
fi
cmake --build "$BUILD_DIR" -j "$jobs"
