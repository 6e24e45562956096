#!/usr/bin/env bash
# Runs the operator client ClientTorv against the demo server of tools/run-server.sh: the demo folder
# (build/demo) gets a workstation known by the address 127.0.0.1 and an operator, the client's folder
# (build/demo-client) the client's program files and a server list (Base/CConfig.bin) naming that
# server. The passwords are made anew for each run and printed once; only their digests are stored.
# The client opens on the display ($DISPLAY or $WAYLAND_DISPLAY), else under Xvfb. Closing the client
# (or Ctrl+C) stops the server and the simulator.
#
#   tools/run-client.sh [scenario.ini]      (default: sim/console/scenarios/demo.ini)
set -euo pipefail
cd "$(dirname "$0")/.."
SCENARIO=${1:-sim/console/scenarios/demo.ini}
tools/install-deps.sh
tools/build.sh
BUILD_DIR=${BUILD_DIR:-build}
BIN="$BUILD_DIR/bin"
DEMO="$BUILD_DIR/demo"
CLIENT="$BUILD_DIR/demo-client"
PORT=54321

secret() { head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n'; }
WORKSTATION_PASSWORD=$(secret)
OPERATOR_PASSWORD=$(secret | cut -c1-8)

# The server's folder as run-server.sh lays it out, with the access files.
mkdir -p "$DEMO/Base" "$DEMO/Data"
"$BIN/DemoFolder" "$DEMO" "$SCENARIO" --server-port "$PORT" \
  --workstation-password "$WORKSTATION_PASSWORD" --operator-password "$OPERATOR_PASSWORD"

# The client's folder: the program with its shipped files, and the server list.
mkdir -p "$CLIENT/Data" "$CLIENT/Sound" "$CLIENT/Scripts"
cp -f "$BIN/ClientTorv" "$CLIENT/"
cp -f "$BIN/Data/"* "$CLIENT/Data/"
cp -f "$BIN/Sound/"* "$CLIENT/Sound/"
cp -rf "$BIN/Scripts/." "$CLIENT/Scripts/"
"$BIN/DemoClientFolder" "$CLIENT" --port "$PORT" --password "$WORKSTATION_PASSWORD"

server_script=""
stop() {
  trap - INT TERM
  # run-server.sh stops the server and then the simulator when asked.
  if [ -n "$server_script" ]; then kill -TERM "$server_script" 2>/dev/null || true; wait "$server_script" || true; fi
}
trap 'stop; exit 0' INT TERM

tools/run-server.sh "$SCENARIO" &
server_script=$!
# The server accepts clients once it listens.
for _ in $(seq 1 120); do
  if (exec 3<>"/dev/tcp/127.0.0.1/$PORT") 2>/dev/null; then break; fi
  if ! kill -0 "$server_script" 2>/dev/null; then echo "the demo server did not start" >&2; exit 1; fi
  sleep 0.5
done

echo "ClientTorv runs in $CLIENT; the operator \"Оператор\" logs in with the password $OPERATOR_PASSWORD"
status=0
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  "$CLIENT/ClientTorv" || status=$?
else
  echo "No display: the client runs under Xvfb."
  xvfb-run -a -s "-screen 0 1600x900x24" "$CLIENT/ClientTorv" || status=$?
fi
stop
exit "$status"
