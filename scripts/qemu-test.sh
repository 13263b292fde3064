#!/usr/bin/env bash
# Runs the device build's QEMU test images (mps2-an505, Cortex-M33) and checks
# each one: exit status 0 through semihosting and a "PASS name" line for every
# scenario expected from it. Run after `cmake --build --preset device`.
# Usage: scripts/qemu-test.sh [build dir, default build/device]
set -uo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${1:-build/device}
TIMEOUT_S=60

# image (relative to the build dir) and the scenarios it must pass
IMAGES=(
  "tests/kernel/port/cm33/kernel_cm33_qemu.elf:preempt timeslice delay queue mutex fpu interrupt timers"
  "tests/kernel/port/cm33/kernel_cm33_stack_limit.elf:stack-limit"
)

passed=0
failed=0

fail() {
  echo "qemu-test: FAILED $1"
  failed=$((failed + 1))
}

if ! command -v qemu-system-arm >/dev/null; then
  echo "qemu-test: qemu-system-arm is missing (scripts/setup.sh installs it)" >&2
  exit 1
fi

for entry in "${IMAGES[@]}"; do
  image=${entry%%:*}
  scenarios=${entry#*:}
  path=$BUILD_DIR/$image
  echo "qemu-test: $image"
  if [ ! -f "$path" ]; then
    fail "$image: not built"
    continue
  fi
  output=$(timeout "$TIMEOUT_S" qemu-system-arm -M mps2-an505 -nographic -semihosting \
    -kernel "$path" </dev/null 2>&1)
  status=$?
  printf '%s\n' "$output" | sed 's/^/    /'
  failed_before=$failed
  for scenario in $scenarios; do
    if printf '%s\n' "$output" | tr -d '\r' | grep -qx "PASS $scenario"; then
      passed=$((passed + 1))
    else
      fail "$image: $scenario"
    fi
  done
  # A bad exit with every scenario passed (a fault or failure after them)
  # counts on its own.
  if [ "$status" -ne 0 ] && [ "$failed" -eq "$failed_before" ]; then
    if [ "$status" -eq 124 ]; then
      fail "$image: no exit within ${TIMEOUT_S} s"
    else
      fail "$image: exit status $status"
    fi
  fi
done

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
