#!/usr/bin/env bash
# Main job: builds the host board and runs the simulated device with a demo
# SD card (made on first use: MBR with the backup and main partitions, both
# exFAT, as on a device card).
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
cmake --preset host-debug >/dev/null
cmake --build --preset host-debug -j 2
sim=build/host-debug/bin/corvane-sim

# Runs a system tool quietly; when it fails, shows what it said.
tool() {
  local output
  if ! output=$("$@" 2>&1); then
    echo "run-demo: $1 failed:" >&2
    echo "$output" >&2
    exit 1
  fi
}

demo=build/demo
card=$demo/card.img
if [ ! -f "$card" ]; then
  mkdir -p "$demo"
  echo "run-demo: making a demo SD card image in $card"
  rm -f "$card.tmp" "$demo/part.img"
  truncate -s 600M "$card.tmp"
  printf 'label: dos\nstart=2048, size=524288, type=7\nstart=526336, type=7\n' | tool sfdisk -q "$card.tmp"
  for part in "2048 524288" "526336 702464"; do
    read -r first count <<<"$part"
    truncate -s $(( count * 512 )) "$demo/part.img"
    tool mkfs.exfat -L "Corvane SD" "$demo/part.img"
    dd if="$demo/part.img" of="$card.tmp" bs=512 seek="$first" conv=notrunc,sparse status=none
    rm -f "$demo/part.img"
  done
  mv "$card.tmp" "$card"
fi

status=0
"$sim" --sd "$card" --settings "$demo/settings.bin" --max-seconds 10 "$@" || status=$?
if [ "$status" -eq 4 ]; then
  echo "run-demo: the simulated device ran its time limit and stopped"
  exit 0
fi
exit "$status"
