#!/usr/bin/env bash
# Builds the libFuzzer harnesses (preset `fuzz`: clang with address and
# undefined-behaviour sanitizers) and runs each of them for a while, two at a
# time, then prints each harness's executions per second and its findings.
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  cat <<'EOF'
usage: scripts/fuzz.sh [-j JOBS] [SECONDS] [HARNESS...]

Builds build/fuzz (preset `fuzz`) and runs every harness of fuzz/ (or the
ones named) for SECONDS each (default 60), JOBS at a time (default 2).

  fuzz/corpus/<harness>/    the corpus, kept between runs (git-ignored); the
                            harness's seeds are written afresh each run into
                            build/fuzz/seeds/<harness>/ and read beside it
  fuzz/findings/<harness>/  crash-*, leak-*, timeout-*, oom-* inputs
                            (git-ignored); replay one with
                            build/host-asan/fuzz/<harness>/fuzz_<harness>_replay FILE
  build/fuzz/logs/<harness>.log   libFuzzer's output

Exit status: 0 no finding, 1 a finding, 2 bad command line.
EOF
}

jobs=2
seconds=60
harnesses=()
while [ $# -gt 0 ]; do
  case "$1" in
    -h | --help) usage; exit 0 ;;
    -j) [ $# -ge 2 ] || { usage >&2; exit 2; }; jobs=$2; shift 2 ;;
    -*) usage >&2; exit 2 ;;
    *)
      if [[ "$1" =~ ^[0-9]+$ ]] && [ ${#harnesses[@]} -eq 0 ]; then
        seconds=$1
      else
        harnesses+=("$1")
      fi
      shift
      ;;
  esac
done
if ! [[ "$jobs" =~ ^[1-9][0-9]*$ ]] || [ "$seconds" -lt 1 ]; then
  usage >&2
  exit 2
fi
if [ ${#harnesses[@]} -eq 0 ]; then
  for dir in fuzz/*/; do
    name=$(basename "$dir")
    [ -f "$dir/CMakeLists.txt" ] && harnesses+=("$name")
  done
fi
for name in "${harnesses[@]}"; do
  if [ ! -f "fuzz/$name/CMakeLists.txt" ]; then
    echo "fuzz: no harness fuzz/$name" >&2
    exit 2
  fi
done

nice -n 10 cmake --preset fuzz >/dev/null
nice -n 10 cmake --build --preset fuzz -j "$jobs"

build=build/fuzz
mkdir -p "$build/logs" "$build/seeds"
for name in "${harnesses[@]}"; do
  binary=$build/fuzz/$name/fuzz_$name
  if [ ! -x "$binary" ]; then
    echo "fuzz: $binary was not built (does the compiler support -fsanitize=fuzzer?)" >&2
    exit 1
  fi
  rm -rf "$build/seeds/$name"
  mkdir -p "$build/seeds/$name" "fuzz/corpus/$name" "fuzz/findings/$name"
  "$build/fuzz/$name/fuzz_${name}_replay" --write-inputs "$build/seeds/$name" >/dev/null
done

# One harness: libFuzzer for `seconds`, new corpus entries into
# fuzz/corpus/<name>, findings into fuzz/findings/<name>. A harness may
# give more libFuzzer options in fuzz/<name>/fuzz.options.
run_one() {
  local name=$1
  local options=()
  if [ -f "fuzz/$name/fuzz.options" ]; then
    read -r -a options <"fuzz/$name/fuzz.options"
  fi
  # The processor time it took, as "user system" seconds: on a shared
  # machine executions per second of processor time say more than per
  # second of the clock.
  local TIMEFORMAT='%U %S'
  {
    time nice -n 10 "$build/fuzz/$name/fuzz_$name" -max_total_time="$seconds" -timeout=30 -print_final_stats=1 \
      -artifact_prefix="fuzz/findings/$name/" "${options[@]}" "fuzz/corpus/$name" "$build/seeds/$name" \
      >"$build/logs/$name.log" 2>&1 || true
  } 2>"$build/logs/$name.cpu"
}

started=$(date +%s)
# Findings of this run are the files newer than this mark.
mark=$build/logs/started
touch "$mark"
echo "fuzz: ${#harnesses[@]} harnesses, $seconds s each, $jobs at a time"
for name in "${harnesses[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  run_one "$name" &
done
wait

found=0
# exec/s: libFuzzer's executions per second of the clock; exec/cpu-s: per
# second of processor time (the rate on a core of its own).
printf '%-20s %11s %8s %11s %7s %9s\n' harness executions "exec/s" "exec/cpu-s" corpus findings
for name in "${harnesses[@]}"; do
  log=$build/logs/$name.log
  runs=$(awk '/^stat::number_of_executed_units:/ { print $2 }' "$log")
  rate=$(awk '/^stat::average_exec_per_sec:/ { print $2 }' "$log")
  cpu_rate=$(awk -v runs="${runs:-0}" 'NF == 2 && $1 + $2 > 0 { printf "%d", runs / ($1 + $2) }' "$build/logs/$name.cpu")
  corpus=$(find "fuzz/corpus/$name" -type f | wc -l)
  new=$(find "fuzz/findings/$name" -type f -newer "$mark" | wc -l)
  if [ -z "$runs" ] || [ "$new" -gt 0 ]; then found=1; fi
  printf '%-20s %11s %8s %11s %7s %9s\n' "$name" "${runs:-?}" "${rate:-?}" "${cpu_rate:-?}" "$corpus" "$new"
done
echo "fuzz: done in $(($(date +%s) - started)) s; logs in $build/logs/"
if [ "$found" -ne 0 ]; then
  for name in "${harnesses[@]}"; do
    find "fuzz/findings/$name" -type f -newer "$mark" -printf 'fuzz: finding %p\n'
    if ! grep -q '^stat::number_of_executed_units:' "$build/logs/$name.log"; then
      echo "fuzz: $name stopped without its statistics; see $build/logs/$name.log" >&2
    fi
  done
  exit 1
fi
