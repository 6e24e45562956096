#!/usr/bin/env bash
# Installs what is missing, builds, and runs ServerTorv in the console in a ready data folder
# (build/demo). Ctrl+C stops it.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
tools/build.sh
BUILD_DIR=${BUILD_DIR:-build}
DEMO="$BUILD_DIR/demo"
mkdir -p "$DEMO/Base"
cp -f "$BUILD_DIR/bin/ServerTorv" "$DEMO/"
if [ -d "$BUILD_DIR/bin/Data" ]; then
  mkdir -p "$DEMO/Data"
  cp -f "$BUILD_DIR/bin/Data/"* "$DEMO/Data/"
fi
echo "ServerTorv runs in $DEMO; logs in $DEMO/log/ServerTorv. Ctrl+C stops it."
exec "$DEMO/ServerTorv" -e
