#!/usr/bin/env bash
# Installs everything the project needs from Debian's packages.
# Idempotent; run as root on a fresh machine.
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
    echo "setup: missing packages: ${missing[*]}; run this script as root" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
echo "setup: all packages present"

# Test tools from npm, kept outside version control in .test-tools/ (pinned
# versions): heatshrink-ts, an independent LZSS decoder that the encoder's
# tests check against.
TEST_TOOLS_DIR="$(cd "$(dirname "$0")/.." && pwd)/.test-tools"
HEATSHRINK_TS_VERSION=0.1.0
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: node and npm are missing; run this script as root" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends nodejs npm
fi
if ! grep -qs "\"version\": \"${HEATSHRINK_TS_VERSION}\"" "$TEST_TOOLS_DIR/node_modules/heatshrink-ts/package.json"; then
  npm install --no-save --no-audit --no-fund --prefix "$TEST_TOOLS_DIR" "heatshrink-ts@${HEATSHRINK_TS_VERSION}"
fi
echo "setup: test tools present in $TEST_TOOLS_DIR"
