#!/usr/bin/env bash
# Formats every C and C++ source of the project in the house style
# (.clang-format at the top of the tree).
# Usage: scripts/format.sh          rewrite the files in place
#        scripts/format.sh --check  change nothing; fail and list what differs
set -euo pipefail
cd "$(dirname "$0")/.."

case "${1:-}" in
  -h | --help)
    echo "usage: scripts/format.sh [--check]"
    echo "Formats every C and C++ source in the house style (.clang-format); --check"
    echo "changes nothing and fails listing the files that differ."
    exit 0
    ;;
esac

if ! command -v clang-format >/dev/null; then
  echo "format: clang-format is missing (scripts/setup.sh installs it)" >&2
  exit 1
fi

mapfile -t files < <(git ls-files '*.c' '*.cpp' '*.h' '*.hpp')
case "${1:-}" in
  --check)
    if ! clang-format --dry-run --Werror "${files[@]}"; then
      echo "format: the files above differ from the house style; run scripts/format.sh" >&2
      exit 1
    fi
    echo "format: ${#files[@]} files in the house style"
    ;;
  "")
    clang-format -i "${files[@]}"
    ;;
  *)
    echo "usage: scripts/format.sh [--check]" >&2
    exit 2
    ;;
esac
