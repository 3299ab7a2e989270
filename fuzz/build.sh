#!/usr/bin/env bash
# Builds the libFuzzer targets with clang under AddressSanitizer and runs each
# for a while:  fuzz/build.sh [seconds-per-target]   (binaries in build-fuzz/)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
out=$top/build-fuzz
secs=${1:-60}
mkdir -p "$out"
flags=(-std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -I"$top/src")
clang++ "${flags[@]}" "$top/fuzz/imap_response_fuzz.cpp" "$top/src/mail/imap/imap_response.cpp" \
  -o "$out/imap_response_fuzz"
for t in "$out"/*_fuzz; do
  mkdir -p "$out/corpus/$(basename "$t")"
  "$t" -max_total_time="$secs" "$out/corpus/$(basename "$t")"
done
