#!/usr/bin/env bash
# Installs everything the project needs from Debian's packages.
# Idempotent. Run it once with sudo on a fresh machine; afterwards it only
# checks, and any user can run it (scripts/test.sh and scripts/run-demo.sh
# call it first).
set -euo pipefail

PACKAGES=(
  build-essential cmake ninja-build pkg-config git clang-format
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libcjson-dev
  gcc-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib
  qemu-system-arm
  dosfstools mtools exfatprogs fdisk
  gkermit dfu-util
  tar python3
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: missing packages: ${missing[*]}" >&2
    echo "setup: install them once with: sudo $0" >&2
    echo "setup: then run scripts/test.sh and scripts/run-demo.sh as yourself" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
echo "setup: all packages present"
