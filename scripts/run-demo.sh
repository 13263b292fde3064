#!/usr/bin/env bash
# Main job: builds the host board and runs the simulated device.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset host-debug >/dev/null
cmake --build --preset host-debug -j 2
sim=build/host-debug/bin/corvane-sim
if [ ! -x "$sim" ]; then
  echo "run-demo: the simulator is not built yet" >&2
  exit 1
fi
exec "$sim" "$@"
