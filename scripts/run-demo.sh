#!/usr/bin/env bash
# Main job: a full update on the simulated device.
#
#   scripts/run-demo.sh [--fresh] [corvane-sim options...]
#
# Checks the set-up, builds the simulator and the package tool (nothing
# else), makes a demo update package (a firmware binary, the co-processor's
# two images, a resources folder with nested folders and names with spaces)
# and an SD card image that holds an older resources installation with its
# Manifest and the staged package, then boots the firmware on it: the
# updater writes the flash, sends both images to the co-processor, replaces
# the resources and resets the device; the simulator prints its summary.
# Both panels are drawn as PNG pictures into build/demo/screens (and live
# below the log in a terminal with 24-bit colour).
#
# The demo lives in build/demo and is kept between runs. The pointer file
# stays on the card, so a second run updates again: it stages the demo's
# second package (other resources) in place of the first, and the update
# first cleans up the resources the previous run installed (the log's
# "[UpdateTask] Removed ... listed in /ext/Manifest" lines count them), so
# the card's /ext differs before and after. Later runs alternate the two.
# --fresh starts the demo afresh. -h or --help prints the usage without
# building anything. Every other argument is passed to corvane-sim (e.g.
# --realtime, --max-seconds N, --uart2 pty).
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

fresh=0
sim_args=()
help=0
for arg in "$@"; do
  case "$arg" in
    --fresh) fresh=1 ;;
    --help | -h) help=1 ;;
    *) sim_args+=("$arg") ;;
  esac
done

step() { echo "run-demo: $*"; }

sim=build/host-debug/bin/corvane-sim
pkg=build/host-debug/bin/corvane-pkg
if [ "$help" -eq 1 ]; then
  echo "Usage: scripts/run-demo.sh [--fresh] [corvane-sim options...]"
  echo "Runs a full update of the demo package on the simulated device (see the"
  echo "comment at the top of this script). --fresh starts the demo afresh; every other"
  echo "option goes to corvane-sim."
  if [ -x "$sim" ]; then
    echo "The options of corvane-sim:"
    echo
    "$sim" --help
  else
    echo "corvane-sim -h lists its options once the demo has built it ($sim)."
  fi
  exit 0
fi

# Runs a command quietly; when it fails, shows what it said.
quiet() {
  local output
  if ! output=$("$@" 2>&1); then
    echo "run-demo: $1 failed:" >&2
    echo "$output" >&2
    exit 1
  fi
}

step "checking the set-up (scripts/setup.sh)"
quiet bash scripts/setup.sh
step "building corvane-sim and corvane-pkg (build/host-debug; the first time takes a few minutes)"
quiet cmake --preset host-debug
quiet cmake --build build/host-debug -j 2 --target corvane-sim corvane-pkg

demo=build/demo
card=$demo/card.img
if [ "$fresh" -eq 1 ]; then
  step "--fresh: removing the previous demo ($demo)"
  rm -rf "$demo"
fi

if [ ! -f "$card" ]; then
  rm -rf "$demo"
  input=$demo/input
  mkdir -p "$input"
  step "making the demo's inputs in $input: firmware, co-processor images, old and new resources"
  # Deterministic contents, so that every demo is the same.
  python3 - "$input" <<'EOF'
import os, random, sys
root = sys.argv[1]
rng = random.Random(7)
def write(name, data):
    path = os.path.join(root, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
def noise(size):
    return bytes(rng.getrandbits(8) for _ in range(size))
write("stage.bin", b"Corvane updater stage, demo\n")
write("firmware.bin", noise(96 * 1024))
write("radio.rps", noise(64 * 1024))
write("app.rps", noise(48 * 1024))
# The installation already on the card.
write("res-old/fonts/old font.bin", noise(12000))
write("res-old/legacy images/splash screen.bin", noise(20000))
write("res-old/legacy images/small/icon one.bin", noise(900))
write("res-old/readme.txt", b"resources of the previous update\n")
# The resources of the new package.
write("res-new/fonts/regular font.bin", noise(30000))
write("res-new/fonts/bold/bold font.bin", noise(25000))
write("res-new/images/boot animation/frame 001.bin", noise(4096))
write("res-new/images/boot animation/frame 002.bin", noise(4096))
write("res-new/sounds/click.raw", noise(8000))
write("res-new/readme.txt", b"resources of the demo update\n")
# The resources of the second package, staged by the second run.
write("res-second/fonts/regular font.bin", noise(30000))
write("res-second/images/boot animation/frame 001.bin", noise(4096))
write("res-second/images/boot animation/frame 002.bin", noise(4096))
write("res-second/images/boot animation/frame 003.bin", noise(4096))
write("res-second/music/theme.raw", noise(16000))
write("res-second/readme.txt", b"resources of the second demo update\n")
EOF
  step "packing the older resources (corvane-pkg build $demo/old-package)"
  quiet "$pkg" build "$demo/old-package" --stage "$input/stage.bin" --resources "$input/res-old" --name old-demo
  step "building the update package (corvane-pkg build $demo/package: firmware at 0x08100000, two images, resources)"
  quiet "$pkg" build "$demo/package" --stage "$input/stage.bin" --firmware "$input/firmware.bin@0x08100000" \
    --radio "$input/radio.rps" --app "$input/app.rps" --resources "$input/res-new" --name demo
  step "building the second package (corvane-pkg build $demo/second-package: the same images, other resources)"
  quiet "$pkg" build "$demo/second-package" --stage "$input/stage.bin" \
    --firmware "$input/firmware.bin@0x08100000" --radio "$input/radio.rps" --app "$input/app.rps" \
    --resources "$input/res-second" --name demo-second
  step "making the SD card image $card (exFAT, as the device formats it) and staging the package"
  quiet "$pkg" sdcard "$card.tmp" --size 300M --package "$demo/package"
  step "installing the older resources on the card (corvane-pkg unpack: files and /ext/Manifest)"
  quiet "$pkg" unpack "$demo/old-package/resources.tar" "$card.tmp" /ext
  mv "$card.tmp" "$card"
  echo package >"$demo/staged"
else
  # The other package this time, so that the run installs other resources
  # than the ones it cleans up.
  staged=$(cat "$demo/staged" 2>/dev/null || echo package)
  next=second-package
  [ "$staged" = second-package ] && next=package
  if [ -d "$demo/$next" ]; then
    step "using the demo card $card again, with $demo/$next staged (corvane-pkg sdcard --package)"
    quiet "$pkg" sdcard "$card" --package "$demo/$next"
    echo "$next" >"$demo/staged"
  else
    step "using the demo card $card again"
  fi
  step "the update first cleans up what the last run installed (stages 9 and 10): see the log's lines"
  step "\"[UpdateTask] Removed N of M files/folders listed in /ext/Manifest\""
fi

step "on the card before the run (/ext):"
before=$("$pkg" ls "$card" /ext)
sed 's/^/    /' <<<"$before"

# Options of the simulator that only newer simulators have.
options=(--sd "$card" --settings "$demo/settings.bin" --max-seconds 600)
sim_help=$("$sim" --help)
if grep -q -- '--flash' <<<"$sim_help"; then options+=(--flash "$demo/flash.bin"); fi
if grep -q -- '--coproc-out' <<<"$sim_help"; then
  mkdir -p "$demo/coproc"
  options+=(--coproc-out "$demo/coproc")
fi
# Pictures of both panels, unless the caller chose a folder.
if grep -q -- '--screens' <<<"$sim_help" && [[ " ${sim_args[*]} " != *" --screens "* ]]; then
  options+=(--screens "$demo/screens")
fi

step "booting the firmware: $sim ${options[*]} ${sim_args[*]}"
echo
status=0
"$sim" "${options[@]}" "${sim_args[@]}" || status=$?
echo
case "$status" in
  0) step "the update completed and the device reset itself" ;;
  1) step "the update failed: its error text is the last line of the log" ;;
  2) step "the firmware crashed: see the crash report above" ;;
  3) step "the simulator did not accept its arguments (see corvane-sim --help)" ;;
  4) step "the simulated device ran its time limit and stopped" ;;
  *) step "corvane-sim ended with status $status" ;;
esac
step "on the card after the run (/ext):"
after=$("$pkg" ls "$card" /ext)
sed 's/^/    /' <<<"$after"
# The names of the entries at the top of /ext (each line of the listing is
# the size, two spaces and the name) that the run removed and added.
names() { sed -E 's/^ *[^ ]+  //' <<<"$1" | sort; }
gone=$(comm -23 <(names "$before") <(names "$after") | paste -sd ' ' -)
added=$(comm -13 <(names "$before") <(names "$after") | paste -sd ' ' -)
[ -n "$gone" ] && step "gone from /ext: $gone"
[ -n "$added" ] && step "new in /ext: $added"
[ "$status" -eq 0 ] && step "run it again to see these resources cleaned up, or with --fresh to start over"
exit "$status"
