#!/usr/bin/env bash
# Installs what is missing, builds the host board with address and
# undefined-behaviour sanitizers and runs every test, then builds the device
# libraries and runs the kernel's Cortex-M33 port under QEMU.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
bash scripts/format.sh --check
cmake --preset host-asan
cmake --build --preset host-asan -j 2
ctest --preset host-asan
cmake --preset device
cmake --build --preset device -j 2
bash scripts/qemu-test.sh
echo "test.sh: host tests passed, the device build succeeded and the QEMU images passed"
