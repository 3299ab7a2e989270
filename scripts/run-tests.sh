#!/usr/bin/env bash
# Runs every test: once on the normal build, once on the build with
# AddressSanitizer and UndefinedBehaviorSanitizer. Each run happens inside a
# private D-Bus session with an unlocked keyring, so no test touches the
# developer's own keychain. Each run ends with CTest's summary; a run that
# finds no tests fails.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build}
asan_build=${2:-build-asan}
jobs=$(nproc)

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:halt_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$top/scripts/lsan.supp:print_suppressions=0}

# When only real-window cases failed, they run once more, alone, and are named:
# on a full machine a case's virtual display now and then takes no connection
# ("cannot open display"). Any other failure, or a second one, fails the run.
rerun_window_cases() {
  local dir=$1 names
  local failed=$dir/Testing/Temporary/LastTestsFailed.log
  [[ -f $failed ]] || return 1
  names=$(cut -d: -f2- "$failed")
  grep -qv '^app_window_' <<<"$names" && return 1
  echo "== running again, alone: $(tr '\n' ' ' <<<"$names")"
  "$top/tests/peers/keyring_session.sh" \
    ctest --test-dir "$dir" --output-on-failure --rerun-failed
}

status=0
echo "== tests ($build)"
"$top/tests/peers/keyring_session.sh" \
  ctest --test-dir "$top/$build" --output-on-failure --no-tests=error -j "$jobs" ||
  rerun_window_cases "$top/$build" || status=1
echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer ($asan_build)"
"$top/tests/peers/keyring_session.sh" \
  ctest --test-dir "$top/$asan_build" --output-on-failure --no-tests=error -j "$jobs" \
  -LE no-sanitizer || rerun_window_cases "$top/$asan_build" || status=1
exit $status
