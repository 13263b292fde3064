#!/usr/bin/env bash
# -h and --help of every program and script a user runs: exit status 0 and
# the same usage text on standard output for both. The scripts run from a
# copy of scripts/ in a tree without a build, with cmake, apt-get, dpkg-query
# and npm replaced by commands that leave a mark: asking for help must build,
# install and fetch nothing.
#   help_test.sh SOURCE-DIR WORK PROGRAM...
set -euo pipefail
source_dir=$1 work=$2
shift 2

fail() { echo "FAIL: $*" >&2; exit 1; }

# check_help NAME COMMAND...: COMMAND -h and COMMAND --help.
check_help() {
  local name=$1
  shift
  local short long status=0
  short=$("$@" -h 2>"$work/stderr") || status=$?
  [ "$status" -eq 0 ] || { cat "$work/stderr" >&2; fail "$name -h: exit status $status, expected 0"; }
  grep -qi "usage" <<<"$short" || fail "$name -h: no usage text on standard output: $short"
  long=$("$@" --help 2>/dev/null) || fail "$name --help: exit status $?"
  [ "$short" = "$long" ] || fail "$name: -h and --help print different texts"
}

rm -rf "$work"
mkdir -p "$work/tree/scripts" "$work/bin"
cp "$source_dir"/scripts/*.sh "$work/tree/scripts/"
for tool in cmake apt-get dpkg-query npm clang-format qemu-system-arm; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/called"\nexit 1\n' "$tool" "$work" >"$work/bin/$tool"
  chmod +x "$work/bin/$tool"
done

for program in "$@"; do
  check_help "$(basename "$program")" "$program"
done
# corvane-pkg's commands each have their own.
pkg=
for program in "$@"; do
  [ "$(basename "$program")" = corvane-pkg ] && pkg=$program
done
if [ -n "$pkg" ]; then
  for command in build sdcard ls get unpack; do
    check_help "corvane-pkg $command" "$pkg" "$command"
  done
fi

for script in "$work"/tree/scripts/*.sh; do
  PATH="$work/bin:$PATH" check_help "scripts/$(basename "$script")" bash "$script"
done
[ ! -e "$work/called" ] || fail "asking for help ran: $(cat "$work/called")"
[ ! -e "$work/tree/build" ] || fail "asking for help made build/"
echo "every program and script prints its help for -h and --help"
