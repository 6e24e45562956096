#!/usr/bin/env bash
# Installs what is missing, builds, and runs ServerTorv in the console in a ready data folder
# (build/demo) against the console simulator: DemoFolder writes the folder's settings and console
# files from the simulator's scenario, ConsoleSim plays the consoles beside the server. Ctrl+C stops
# both.
#
#   tools/run-server.sh [scenario.ini]      (default: sim/console/scenarios/demo.ini)
set -euo pipefail
cd "$(dirname "$0")/.."
SCENARIO=${1:-sim/console/scenarios/demo.ini}
tools/install-deps.sh
tools/build.sh
BUILD_DIR=${BUILD_DIR:-build}
BIN="$BUILD_DIR/bin"
DEMO="$BUILD_DIR/demo"
mkdir -p "$DEMO/Base" "$DEMO/Data"
cp -f "$BIN/ServerTorv" "$DEMO/"
cp -f "$BIN/Data/"* "$DEMO/Data/"
"$BIN/DemoFolder" "$DEMO" "$SCENARIO"

sim=""
server=""
stop() {
  trap - INT TERM
  # The server is asked to stop (SIGTERM) and waited for, then the simulator.
  if [ -n "$server" ]; then kill -TERM "$server" 2>/dev/null || true; wait "$server" || true; fi
  if [ -n "$sim" ]; then kill -TERM "$sim" 2>/dev/null || true; wait "$sim" || true; fi
}
trap 'stop; exit 0' INT TERM

"$BIN/ConsoleSim" "$SCENARIO" &
sim=$!
sleep 0.5
echo "ServerTorv runs in $DEMO; logs in $DEMO/log/ServerTorv. Ctrl+C stops it and the simulator."
"$DEMO/ServerTorv" -e &
server=$!
status=0
wait "$server" || status=$?
server=""
stop
exit "$status"
