#!/usr/bin/env bash
# Start-up time and memory of Tamsolix against the floor: a bare WebKitGTK
# window showing one static page (bench/startup_bare_window.cpp).
#   bench/startup.sh BUILD_DIR [RUNS]
# The program is its test build (tamsolix_traced), which writes the trace.
# Time: from just before exec to the page's first core_info call (for the
# bare window: its page's first message). Memory: the peak resident set
# (VmHWM) of the program's own process, read 3 s after that first call; the
# WebKit helper processes are not counted. Each run gets fresh HOME and XDG
# folders; all runs share one virtual display and one D-Bus session. The
# display (tests/support/on_virtual_display.sh) keeps its state between
# runs: one that reset as a run's program left would close the next one's
# first connection.
# Prints the medians side by side and their ratio.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
if [[ ${1-} != --inside ]]; then
  build=$(cd "${1:-$top/build}" && pwd)
  exec "$top/tests/support/on_virtual_display.sh" 99 \
    dbus-run-session -- "$0" --inside "$build" "${2:-7}"
fi
build=$2
runs=$3

now_us() { local t=$EPOCHREALTIME; echo "${t/./}"; }

# measure NAME TRACE_KEY PROGRAM: prints "<ms to first call> <peak kB>"
measure() {
  local name=$1 key=$2 program=$3
  local dir
  dir=$(mktemp -d /tmp/tamsolix-bench.XXXXXX)
  mkdir -p "$dir"/{home,data,cache,config,run}
  chmod 700 "$dir/run"
  local start pid first=""
  start=$(now_us)
  env HOME="$dir/home" XDG_DATA_HOME="$dir/data" XDG_CACHE_HOME="$dir/cache" \
    XDG_CONFIG_HOME="$dir/config" XDG_RUNTIME_DIR="$dir/run" NO_AT_BRIDGE=1 \
    TAMSOLIX_TEST_TRACE="$dir/trace" BARE_TRACE="$dir/trace" \
    TAMSOLIX_LATEST_URL="http://127.0.0.1:1/latest.json" \
    "$program" >/dev/null 2>&1 &
  pid=$!
  for _ in $(seq 1 600); do
    first=$(grep -m1 " $key" "$dir/trace" 2>/dev/null | cut -d' ' -f1 || true)
    [[ -n $first ]] && break
    sleep 0.1
  done
  if [[ -z $first ]]; then
    echo "$name: no first call within 60 s" >&2
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    rm -rf "$dir"
    return 1
  fi
  sleep 3
  local hwm
  hwm=$(awk '/^VmHWM/ {print $2}' "/proc/$pid/status")
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  rm -rf "$dir"
  echo "$(( (first - start) / 1000 )) $hwm"
}

median() { sort -n | awk '{a[NR]=$1} END {print (NR % 2) ? a[(NR+1)/2] : (a[NR/2] + a[NR/2+1]) / 2}'; }

app_ms=() app_kb=() bare_ms=() bare_kb=()
# One warm-up of each, not counted: the first start of a session pays for
# services that D-Bus activates once.
measure app "call core_info" "$build/tamsolix_traced" >/dev/null
measure bare "first-message" "$build/bench_startup_bare_window" >/dev/null
for i in $(seq 1 "$runs"); do
  read -r ms kb < <(measure app "call core_info" "$build/tamsolix_traced")
  app_ms+=("$ms"); app_kb+=("$kb")
  read -r ms kb < <(measure bare "first-message" "$build/bench_startup_bare_window")
  bare_ms+=("$ms"); bare_kb+=("$kb")
done

am=$(printf '%s\n' "${app_ms[@]}" | median)
bm=$(printf '%s\n' "${bare_ms[@]}" | median)
ak=$(printf '%s\n' "${app_kb[@]}" | median)
bk=$(printf '%s\n' "${bare_kb[@]}" | median)
echo "startup ($runs runs each, medians)"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
printf '  start to first core_info: tamsolix %s ms, bare window %s ms, ratio %s\n' \
  "$am" "$bm" "$(ratio "$am" "$bm")"
printf '  peak resident memory (own process): tamsolix %s MB, bare window %s MB, ratio %s\n' \
  "$(ratio "$ak" 1024)" "$(ratio "$bk" 1024)" "$(ratio "$ak" "$bk")"
echo "  tamsolix ms: ${app_ms[*]}"
echo "  bare ms:     ${bare_ms[*]}"
