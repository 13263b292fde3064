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
  zlib1g-dev dpkg-dev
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

# cJSON for the device build: cJSON.c from Debian's cjson source package,
# unpacked into third_party/cjson (outside version control). A deb-src entry
# is derived from the machine's own apt sources when none is configured.
cjson_dir="$(cd "$(dirname "$0")/.." && pwd)/third_party/cjson"
if [ ! -f "$cjson_dir/cJSON.c" ]; then
  if ! grep -rqs '^\(Types:.*deb-src\|deb-src \)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    if [ "$(id -u)" -ne 0 ]; then
      echo "setup: cJSON sources missing and no deb-src entry; run this script as root" >&2
      exit 1
    fi
    src_list=/etc/apt/sources.list.d/corvane-deb-src
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -f "$f" ] && sed -n 's/^Types:[[:space:]]*deb[[:space:]]*$/Types: deb-src/; p' "$f"
      echo
    done >"$src_list.sources"
    [ -f /etc/apt/sources.list ] && sed -n 's/^deb[[:space:]]/deb-src /p' /etc/apt/sources.list >"$src_list.list"
    apt-get update -qq
  fi
  fetch_dir="$(mktemp -d)"
  chmod 755 "$fetch_dir"  # apt fetches as its own user
  (cd "$fetch_dir" && apt-get source -qq cjson >/dev/null)
  rm -rf "$cjson_dir"
  mkdir -p "$(dirname "$cjson_dir")"
  mv "$(find "$fetch_dir" -mindepth 1 -maxdepth 1 -type d -name 'cjson-*' | head -n 1)" "$cjson_dir"
  rm -rf "$fetch_dir"
  [ -f "$cjson_dir/cJSON.c" ] || { echo "setup: cJSON sources not found in the cjson source package" >&2; exit 1; }
  echo "setup: cJSON sources in $cjson_dir"
fi
