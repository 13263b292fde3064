#!/usr/bin/env bash
# Installs everything the project needs from Debian's packages.
# Idempotent. Run it once with sudo on a fresh machine; afterwards it only
# checks, and any user can run it (scripts/test.sh and scripts/run-demo.sh
# call it first).
#
# Usage: scripts/setup.sh   (-h or --help prints this text)
#
# Besides the packages it may add a deb-src entry to apt's sources (for the
# cJSON sources) and Node.js with npm. In the clone it fetches the cJSON
# sources into third_party/ and the npm test tool into .test-tools/; run as
# root in a clone that belongs to someone else (sudo), it hands both back to
# the clone's owner when it ends, also when it stops half-way.
set -euo pipefail

case "${1:-}" in
  -h | --help)
    sed -n '2,/^set -euo/{/^set -euo/d; s/^# \{0,1\}//; p}' "$0"
    exit 0
    ;;
  "") ;;
  *)
    echo "usage: scripts/setup.sh [-h | --help]" >&2
    exit 2
    ;;
esac

root_dir="$(cd "$(dirname "$0")/.." && pwd)"
owner=$(stat -c %u:%g "$root_dir")
if [ "$(id -u)" -eq 0 ] && [ "${owner%%:*}" != 0 ]; then
  # What this script creates in the clone, whether it ends normally or not.
  trap 'chown -R "$owner" "$root_dir/third_party" "$root_dir/.test-tools" 2>/dev/null || true' EXIT
fi

PACKAGES=(
  build-essential cmake ninja-build pkg-config git clang-format
  clang libclang-rt-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  libcjson-dev
  gcc-arm-none-eabi libnewlib-arm-none-eabi libstdc++-arm-none-eabi-newlib
  qemu-system-arm
  dosfstools mtools exfatprogs fdisk
  gkermit dfu-util
  tar python3
  zlib1g-dev dpkg-dev
  xfonts-base xfonts-terminus valgrind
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

# cJSON for the device build: cJSON.c from Debian's cjson source package,
# unpacked into third_party/cjson (outside version control). A deb-src entry
# is derived from the machine's own apt sources when none is configured.
# Without the sources the device build leaves the toolbox out.
cjson_dir="$root_dir/third_party/cjson"
fetch_cjson_sources() {
  if ! grep -rqs '^\(Types:.*deb-src\|deb-src \)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    if [ "$(id -u)" -ne 0 ]; then
      echo "setup: no deb-src entry for apt; run this script as root once" >&2
      return 1
    fi
    local src_list=/etc/apt/sources.list.d/corvane-deb-src
    for f in /etc/apt/sources.list.d/*.sources; do
      [ "$f" = "$src_list.sources" ] && continue
      [ -f "$f" ] && sed -n 's/^Types:[[:space:]]*deb[[:space:]]*$/Types: deb-src/; p' "$f"
      echo
    done >"$src_list.sources"
    if [ -f /etc/apt/sources.list ]; then
      sed -n 's/^deb[[:space:]]/deb-src /p' /etc/apt/sources.list >"$src_list.list"
    fi
    apt-get update -qq || return 1
  fi
  local fetch_dir
  fetch_dir="$(mktemp -d)"
  chmod 755 "$fetch_dir"  # apt fetches as its own user
  if ! (cd "$fetch_dir" && apt-get source -qq cjson >/dev/null); then
    rm -rf "$fetch_dir"
    return 1
  fi
  local unpacked
  unpacked="$(find "$fetch_dir" -mindepth 1 -maxdepth 1 -type d -name 'cjson-*' | head -n 1)"
  if [ -z "$unpacked" ] || [ ! -f "$unpacked/cJSON.c" ]; then
    rm -rf "$fetch_dir"
    return 1
  fi
  rm -rf "$cjson_dir"
  mkdir -p "$(dirname "$cjson_dir")"
  mv "$unpacked" "$cjson_dir"
  rm -rf "$fetch_dir"
}
if [ ! -f "$cjson_dir/cJSON.c" ]; then
  if fetch_cjson_sources; then
    echo "setup: cJSON sources in $cjson_dir"
  else
    echo "setup: warning: cJSON sources could not be fetched; the device build leaves the toolbox out" >&2
  fi
fi

# Test tools from npm, kept outside version control in .test-tools/ (pinned
# versions): heatshrink-ts, an independent LZSS decoder that the encoder's
# tests check against.
TEST_TOOLS_DIR="$root_dir/.test-tools"
HEATSHRINK_TS_VERSION=0.1.0
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "setup: node and npm are missing; install them once with: sudo $0" >&2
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
