#!/usr/bin/env bash
# Runs the device build's QEMU test images (mps2-an505, Cortex-M33) and checks
# each one: exit status 0 through semihosting and a "PASS name" line for every
# scenario expected from it. Then runs the runtime scenarios on the emulated
# board and on the host board and compares their logs, and the emulated
# board's MPU guard scenarios. Run after `cmake --build --preset device` and
# the host build.
# Usage: scripts/qemu-test.sh [device build dir, default build/device]
#                             [host build dir, default build/host-asan]
set -uo pipefail
cd "$(dirname "$0")/.."

case "${1:-}" in
  -h | --help)
    sed -n '2,/^set -uo/{/^set -uo/d; s/^# \{0,1\}//; p}' "$0"
    exit 0
    ;;
esac

BUILD_DIR=${1:-build/device}
HOST_BUILD_DIR=${2:-build/host-asan}
TIMEOUT_S=60
SCENARIO_IMAGE=$BUILD_DIR/tests/targets/board/board_runtime_scenario_qemu.elf
SCENARIO_HOST=$HOST_BUILD_DIR/tests/targets/board/board_runtime_scenario
# Scenarios both boards run; those ending in a crash report exit with 2 on
# the host board and 1 on the emulator.
SCENARIOS="boot threads log heap primitives event-loop records cortex"
CRASH_SCENARIOS="crash assert"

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

# The log without what may differ between the boards: tick stamps, and in a
# crash report the register values, the stack watermark (host tasks run on
# host stacks) and the heap's free figures (the host's objects are 64-bit).
normalise_log() {
  tr -d '\r' | sed -E \
    -e 's/^[0-9]+ (\x1b\[)/\1/' \
    -e 's/^(\t(r[0-9]+|lr) : )[0-9a-f]+$/\1<register>/' \
    -e 's/^(\t(stack watermark|      heap free| heap watermark): )[0-9]+$/\1<figure>/'
}

# Instruction counting gives the emulated board a virtual time of its own,
# as the host board has: no tick is lost when the machine is busy.
run_emulated() {
  timeout "$TIMEOUT_S" qemu-system-arm -M mps2-an505 -nographic -semihosting -icount shift=4,sleep=off \
    -kernel "$SCENARIO_IMAGE" -append "$1" </dev/null 2>&1
}

# compare_scenario name host_status qemu_status
compare_scenario() {
  local name=$1 want_host=$2 want_qemu=$3 host_log qemu_log host_status qemu_status
  echo "qemu-test: runtime scenario $name"
  host_log=$(timeout "$TIMEOUT_S" "$SCENARIO_HOST" "$name" 2>&1)
  host_status=$?
  qemu_log=$(run_emulated "$name")
  qemu_status=$?
  if [ "$host_status" -ne "$want_host" ] || [ "$qemu_status" -ne "$want_qemu" ]; then
    printf '%s\n' "$qemu_log" | sed 's/^/    /'
    fail "$name: exit status host $host_status (want $want_host), emulator $qemu_status (want $want_qemu)"
    return
  fi
  if ! diff -u --label host <(printf '%s\n' "$host_log" | normalise_log) \
      --label emulator <(printf '%s\n' "$qemu_log" | normalise_log) | sed 's/^/    /'; then
    :
  fi
  if [ "$(printf '%s\n' "$host_log" | normalise_log)" != "$(printf '%s\n' "$qemu_log" | normalise_log)" ]; then
    fail "$name: the logs differ"
  else
    passed=$((passed + 1))
  fi
}

# check_board name status line...: the emulated board's run ends with
# `status` (1: halted after a crash report) and its log holds every line.
check_board() {
  local name=$1 want=$2 output status line missing=0
  shift 2
  echo "qemu-test: emulated board scenario $name"
  output=$(run_emulated "$name")
  status=$?
  printf '%s\n' "$output" | sed 's/^/    /'
  output=$(printf '%s\n' "$output" | normalise_log)
  for line in "$@"; do
    if ! printf '%s\n' "$output" | grep -qxF -- "$line"; then
      fail "$name: no line \"$line\""
      missing=1
    fi
  done
  if printf '%s\n' "$output" | grep -qF "Usage fault"; then
    fail "$name: the stack-limit register fired"
    missing=1
  fi
  if [ "$status" -ne "$want" ]; then
    fail "$name: exit status $status (want $want)"
  elif [ "$missing" -eq 0 ]; then
    passed=$((passed + 1))
  fi
}

if [ ! -f "$SCENARIO_IMAGE" ] || [ ! -x "$SCENARIO_HOST" ]; then
  fail "runtime scenarios: $SCENARIO_IMAGE or $SCENARIO_HOST not built"
else
  for name in $SCENARIOS; do compare_scenario "$name" 0 0; done
  for name in $CRASH_SCENARIOS; do compare_scenario "$name" 2 1; done
  esc=$'\033'
  check_board reset 0 "${esc}[0;32m[I][Scenario] ${esc}[0mresetting" \
    "${esc}[0;32m[I][Scenario] ${esc}[0mstarted again after the reset, the settings kept"
  check_board stack-guard 1 "${esc}[0;31mMem fault:" " - data access violation" \
    " -- MPU fault, possibly stack overflow${esc}[0m" "${esc}[0;31m[CRASH][ISR 4] MemManage" \
    "System halted. Connect debugger for more info"
  check_board abort 1 "${esc}[0;31m[CRASH][Scenario] AbortHandler" \
    "System halted. Connect debugger for more info"
  check_board null-guard 1 "${esc}[0;31mMem fault:" " - data access violation" " -- at 0x4" \
    " -- NULL pointer dereference${esc}[0m" "${esc}[0;31m[CRASH][ISR 4] MemManage" \
    "System halted. Connect debugger for more info"
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
