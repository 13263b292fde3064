#!/usr/bin/env bash
# Installs what is missing, builds the host board with address and
# undefined-behaviour sanitizers and runs every test, then builds the device
# libraries and runs the kernel's Cortex-M33 port under QEMU.
set -euo pipefail
cd "$(dirname "$0")/.."

# Debian keeps sfdisk, mkfs.* and fsck.* in /usr/sbin, which an ordinary
# user's PATH lacks.
export PATH="$PATH:/usr/sbin:/sbin"
# Run as root in a tree that belongs to someone else (sudo in a user's
# clone): hand build/ back to the tree's owner at the end, so that the owner
# can still build and clean it.
owner=$(stat -c %u:%g .)
if [ "$(id -u)" -eq 0 ] && [ "${owner%%:*}" != 0 ]; then
  trap 'chown -R "$owner" build 2>/dev/null || true' EXIT
fi

bash scripts/setup.sh
bash scripts/format.sh --check
cmake --preset host-asan
cmake --build --preset host-asan -j 2
ctest --preset host-asan
cmake --preset device
cmake --build --preset device -j 2
bash scripts/qemu-test.sh
echo "test.sh: host tests passed, the device build succeeded and the QEMU images passed"
