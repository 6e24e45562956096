#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
tools/build.sh
# Most tests spend their time waiting on sockets, child processes and timers rather than computing, so
# twice as many run at once as there are cores; every test holds on a machine loaded like that.
jobs=$(( 2 * $(nproc 2>/dev/null || echo 2) ))
ctest --test-dir "${BUILD_DIR:-build}" --output-on-failure -j "$jobs" "$@"
