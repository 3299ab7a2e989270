#!/usr/bin/env bash
# Runs every benchmark against a build: the Google Benchmark programs
# (build/bench_*) and the whole-program scripts in bench/.
#   scripts/run-benchmarks.sh BUILD_DIR
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$top/build}" && pwd)
for b in "$build"/bench_*; do
  [[ -x $b ]] || continue
  # Helper programs that the scripts below start are no benchmarks themselves.
  [[ $(basename "$b") == bench_startup_bare_window ]] && continue
  echo "== $(basename "$b")"
  "$b"
done
echo "== startup"
"$top/bench/startup.sh" "$build"
