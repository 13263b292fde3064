#!/usr/bin/env bash
# Installs what is missing, builds the host board with address and
# undefined-behaviour sanitizers and runs every test, then builds the device
# image (reporting its size against its budget) and runs the kernel's
# Cortex-M33 port and the runtime scenarios under QEMU.
set -euo pipefail
cd "$(dirname "$0")/.."

case "${1:-}" in
  -h | --help)
    echo "usage: scripts/test.sh"
    sed -n '2,/^set -euo/{/^set -euo/d; s/^# \{0,1\}//; p}' "$0"
    exit 0
    ;;
  "") ;;
  *)
    echo "usage: scripts/test.sh [-h | --help]" >&2
    exit 2
    ;;
esac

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

# The STM32U5 image: text + data + bss within 501,024 bytes, what the
# 2,560 KiB of SRAM leave beside the 1 KiB main stack and a heap of
# 2,119,392 bytes. The heap is what the image leaves of the RAM.
image=build/device/targets/board/corvane-image.elf
budget=501024
arm-none-eabi-size "$image"
read -r text data bss _ < <(arm-none-eabi-size "$image" | awk 'NR == 2')
symbol() { arm-none-eabi-nm "$image" | awk -v name="$1" '$3 == name { print $1 }'; }
heap=$((0x$(symbol __heap_end) - 0x$(symbol __heap_start)))
used=$((text + data + bss))
echo "test.sh: device image $used bytes of $budget (text $text, data $data, bss $bss), heap $heap bytes"
# The image runs where it is loaded: its initialised data must start at its
# load address, or the start-up copy shifts every word of it.
if [ "$(symbol __data_load)" != "$(symbol __data_start)" ]; then
  echo "test.sh: the device image's data is not at its load address" >&2
  exit 1
fi
if [ "$used" -gt "$budget" ]; then
  echo "test.sh: the device image is over its budget by $((used - budget)) bytes" >&2
  exit 1
fi

bash scripts/qemu-test.sh
echo "test.sh: host tests passed, the device image is within its budget and the QEMU images passed"
