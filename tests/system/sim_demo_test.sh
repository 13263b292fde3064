#!/usr/bin/env bash
# The demo's two runs with the programs a user runs: corvane-pkg makes the
# package and the card (an older resources installation with its Manifest),
# corvane-sim updates the device twice. Checked: the exit status, the flash
# file, the images in the co-processor folder, the card read back with
# corvane-pkg, and the cleanup of the first run's resources by the second.
#   sim_demo_test.sh CORVANE-SIM CORVANE-PKG WORK
set -euo pipefail
sim=$1 pkg=$2 work=$3
export PATH="$PATH:/usr/sbin:/sbin"

fail() { echo "FAIL: $*" >&2; exit 1; }

rm -rf "$work"
mkdir -p "$work/res-old/legacy images" "$work/res-new/fonts/bold" "$work/res-new/boot animation" "$work/coproc"
cd "$work"
head -c 40000 /dev/urandom >firmware.bin
head -c 30000 /dev/urandom >radio.rps
head -c 20000 /dev/urandom >app.rps
echo "stage" >stage.bin
echo "old" >"res-old/legacy images/splash screen.bin"
echo "old readme" >res-old/readme.txt
head -c 9000 /dev/urandom >"res-new/fonts/bold/bold font.bin"
head -c 4096 /dev/urandom >"res-new/boot animation/frame 001.bin"
echo "new readme" >res-new/readme.txt

"$pkg" build old --stage stage.bin --resources res-old >/dev/null
"$pkg" build package --stage stage.bin --firmware firmware.bin@0x08100000 --radio radio.rps --app app.rps \
  --resources res-new >/dev/null
"$pkg" sdcard card.img --size 300M --package package >/dev/null
"$pkg" unpack old/resources.tar card.img /ext >/dev/null

for run in 1 2; do
  status=0
  "$sim" --sd card.img --flash flash.bin --coproc-out coproc --max-seconds 600 >"run$run.log" 2>&1 || status=$?
  [ "$status" -eq 0 ] || { tail -20 "run$run.log" >&2; fail "run $run: exit status $status, expected 0 (reset)"; }
  grep -q "Stage 9, progress 0" "run$run.log" || fail "run $run: no cleanup of the previous resources"
  # the flash file holds the firmware at its address (1 MiB above the base)
  cmp -s -n 40000 firmware.bin <(dd if=flash.bin bs=4096 skip=256 count=10 status=none) || fail "run $run: flash contents"
  cmp -s radio.rps coproc/nwp-0.rps || fail "run $run: network-processor image received"
  cmp -s app.rps coproc/m4-1.rps || fail "run $run: application image received"
  for file in "fonts/bold/bold font.bin" "boot animation/frame 001.bin" readme.txt; do
    rm -f got
    "$pkg" get card.img "/ext/$file" got >/dev/null
    cmp -s "res-new/$file" got || fail "run $run: /ext/$file on the card"
  done
  if "$pkg" ls card.img /ext | grep -q "legacy images"; then fail "run $run: the old resources are still there"; fi
done
# The second run removed what the first installed, file by file, before
# unpacking it again.
grep -q "Stage 10, progress 0" run2.log || fail "run 2: no folder cleanup"
echo "both runs updated the device"
