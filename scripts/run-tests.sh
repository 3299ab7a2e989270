#!/usr/bin/env bash
# Runs every test: once on the normal build, once on the build with
# AddressSanitizer and UndefinedBehaviorSanitizer. Each run happens inside a
# private D-Bus session with an unlocked keyring, so no test touches the
# developer's own keychain. Each run ends with CTest's summary; a run that
# finds no tests fails.
#   run-tests.sh [BUILD [ASAN_BUILD]]   (folders relative to the checkout, or absolute)
# TAMSOLIX_TEST_TIMEOUT sets the default time-out in seconds (below).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

# Every entry has a time-out: its own TIMEOUT when it has one, else this one.
# An entry that hangs then fails by name ("(Timeout)" in CTest's summary)
# with the output it gave before, instead of holding the run until CI's own
# limit ends it. The default lies well above the longest entry today: the
# browser cases, under twelve minutes when held to two cores of a busy
# machine.
default_timeout=${TAMSOLIX_TEST_TIMEOUT:-1500}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:halt_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$top/scripts/lsan.supp:print_suppressions=0}

build_dir() {
  case $1 in
    /*) echo "$1" ;;
    *) echo "$top/$1" ;;
  esac
}

# One CTest run of `dir` with the extra arguments. An entry that fails fails
# the run: none gets a second try, so a display that takes no connection is
# a fault of the test bed to be found.
run_tree() {
  local dir=$1
  shift
  ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$jobs" \
    --timeout "$default_timeout" "$@"
}

# Each build's run in a keyring session of its own.
if [[ ${1-} == --tree ]]; then
  shift
  run_tree "$@"
  exit
fi
build=$(build_dir "${1:-build}")
asan_build=$(build_dir "${2:-build-asan}")
status=0
echo "== tests ($build)"
"$top/tests/peers/keyring_session.sh" "$0" --tree "$build" || status=1
echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer ($asan_build)"
"$top/tests/peers/keyring_session.sh" "$0" --tree "$asan_build" -LE no-sanitizer || status=1
exit $status
