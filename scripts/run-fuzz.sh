#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/*_fuzz.cpp, with Debian's clang under
# AddressSanitizer and UndefinedBehaviorSanitizer) and runs each one:
#   scripts/run-fuzz.sh [build-dir] --runs N     each target over N inputs (make test)
#   scripts/run-fuzz.sh [build-dir] --time S     each target for S seconds (make fuzz)
# Seeds come from fuzz/corpus/<name without _fuzz>/ when it exists; what a
# long run finds new goes to <build-dir>/corpus/<name>/, never into the tree.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build-fuzz}
mode=${2:---runs}
amount=${3:-20000}
case $mode in
  --runs) limit=(-runs="$amount") ;;
  --time) limit=(-max_total_time="$amount") ;;
  *) echo "usage: $0 [build-dir] --runs N | --time SECONDS" >&2; exit 2 ;;
esac
[[ $build = /* ]] || build=$top/$build

CC=clang CXX=clang++ cmake -S "$top/fuzz" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$build" -j "${JOBS:-$(nproc)}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:halt_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
for src in "$top"/fuzz/*_fuzz.cpp; do
  name=$(basename "$src" .cpp)
  seeds=$top/fuzz/corpus/${name%_fuzz}
  work=$build/corpus/$name
  mkdir -p "$work"
  dirs=("$work")
  [[ -d $seeds ]] && dirs+=("$seeds")
  echo "== fuzz $name (${limit[*]})"
  if ! "$build/$name" "${limit[@]}" -max_len=65536 -timeout=10 -print_final_stats=1 \
      -artifact_prefix="$build/" "${dirs[@]}" >"$build/$name.log" 2>&1; then
    tail -n 60 "$build/$name.log"
    echo "!! $name failed; the input that broke it is in $build/ (crash-*, leak-*, timeout-*)"
    status=1
  else
    grep -E '^stat::number_of_executed_units|^Done' "$build/$name.log" || true
  fi
done
exit $status
