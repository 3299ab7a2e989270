#!/usr/bin/env bash
# Runs every test: once on the normal build, once on the build with
# AddressSanitizer and UndefinedBehaviorSanitizer. Each run happens inside a
# private D-Bus session with an unlocked keyring, so no test touches the
# developer's own keychain. Each run ends with CTest's summary; a run that
# finds no tests fails.
#   run-tests.sh [BUILD [ASAN_BUILD]]   (folders relative to the checkout, or absolute)
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:halt_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$top/scripts/lsan.supp:print_suppressions=0}

# The one fault of the test bed that earns an entry a second try: its virtual
# display took no connection. Xvfb's own output stays in the entry's output.
display_fault='cannot open display'

build_dir() {
  case $1 in
    /*) echo "$1" ;;
    *) echo "$top/$1" ;;
  esac
}

# The names of the entries of the last run whose own output shows the
# display fault, one a line.
entries_with_display_fault() {
  awk -v fault="$display_fault" '
    /^[0-9]+\/[0-9]+ Test: / { name = substr($0, index($0, ": ") + 2); next }
    /^Output:$/ { inside = 1; next }
    /^<end of output>$/ { inside = 0; next }
    inside && index($0, fault) { print name }
  ' "$1/Testing/Temporary/LastTest.log" 2>/dev/null | sort -u || true
}

# A failed run is tried again, once, only when every failed entry failed with
# the display fault; those entries then run again, alone, and are named. Any
# other failure, or a second one, fails the run.
run_again_if_display_fault() {
  local dir=$1 failed faulty
  local list=$dir/Testing/Temporary/LastTestsFailed.log
  [[ -s $list ]] || return 1
  failed=$(cut -d: -f2- "$list" | sort -u)
  faulty=$(entries_with_display_fault "$dir")
  if [[ -n $(comm -23 <(echo "$failed") <(echo "$faulty")) ]]; then
    return 1
  fi
  echo "== running again, alone, after \"$display_fault\": $(tr '\n' ' ' <<<"$failed")"
  ctest --test-dir "$dir" --output-on-failure --no-tests=error --rerun-failed
}

# One CTest run of `dir` with the extra arguments; the list of failures that
# a second try reads is always this run's own.
run_tree() {
  local dir=$1
  shift
  rm -f "$dir/Testing/Temporary/LastTestsFailed.log" "$dir/Testing/Temporary/LastTest.log"
  ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$jobs" "$@" ||
    run_again_if_display_fault "$dir"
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
