#!/usr/bin/env bash
# The test run, on small CTest trees of its own: a run whose entries pass
# passes; an entry that fails once fails the run, whatever it printed (no
# entry gets a second try); an entry that hangs fails by its time-out; a run
# that finds no tests fails.
set -uo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d /tmp/tamsolix-run-tests.XXXXXX)
trap 'rm -rf "$work"' EXIT
failures=0
checks=0

# A helper that fails on its first start with the given message on stderr
# and passes on every later one.
cat > "$work/fail_once.sh" <<'SH'
#!/bin/sh
[ -e "$1.started" ] && exit 0
touch "$1.started"
echo "$2" >&2
exit 1
SH
chmod +x "$work/fail_once.sh"

# A helper that says what it did and then hangs.
cat > "$work/hang.sh" <<'SH'
#!/bin/sh
echo "read the first three items"
echo "waiting for the server's answer" >&2
exec sleep 60
SH
chmod +x "$work/hang.sh"

# configure NAME: a configured CTest tree of the CMake lines on stdin.
configure() {
  local dir=$work/$1
  mkdir -p "$dir/src"
  {
    echo 'cmake_minimum_required(VERSION 3.25)'
    echo 'project(toy NONE)'
    echo 'enable_testing()'
    cat
  } > "$dir/src/CMakeLists.txt"
  cmake -S "$dir/src" -B "$dir/build" >/dev/null
  echo "$dir/build"
}

# tree NAME ENTRY...: a configured CTest tree; each ENTRY is "name|message"
# for an entry that fails once with that message, or "name|" for one that
# always passes.
tree() {
  local tree=$1 entry name message
  shift
  for entry in "$@"; do
    name=${entry%%|*}
    message=${entry#*|}
    if [[ -z $message ]]; then
      echo "add_test(NAME $name COMMAND true)"
    else
      echo "add_test(NAME $name COMMAND $work/fail_once.sh $work/$tree/$name \"$message\")"
    fi
  done | configure "$tree"
}

# check NAME WANTED_STATUS BUILD [WANTED_TEXT...]: runs the test run on BUILD
# (and on a tree that passes, as its second build) and checks its outcome and
# that its output says each text.
check() {
  local name=$1 wanted=$2 build=$3 out status text
  shift 3
  checks=$((checks + 1))
  out=$("$top/scripts/run-tests.sh" "$build" "$passing" 2>&1)
  status=$?
  if [[ $wanted == pass && $status -ne 0 || $wanted == fail && $status -eq 0 ]]; then
    echo "FAILED: $name: wanted the run to $wanted, it exited $status"
    echo "$out" | sed 's/^/    /'
    failures=$((failures + 1))
    return
  fi
  for text in "$@"; do
    if ! grep -qF -- "$text" <<<"$out"; then
      echo "FAILED: $name: the output does not say \"$text\""
      echo "$out" | sed 's/^/    /'
      failures=$((failures + 1))
      return
    fi
  done
  echo "ok: $name"
}

passing=$(tree passing 'fine|')

check 'a run whose entries all pass passes' pass \
  "$(tree all_pass 'app_window_A|' 'other|')" '100% tests passed'
check 'an entry whose display took no connection fails the run' fail \
  "$(tree display 'app_window_B|Gtk-WARNING **: cannot open display: :280' 'other|')"
check 'any other failure fails the run' fail \
  "$(tree crash 'app_window_C|WebKit pas panic: allocation failed')"

# An entry that hangs with no time-out of its own, beside a slow one whose
# own time-out is longer than the default: the first fails by the default
# time, named, with what it said before; the second passes.
hung=$(configure hung <<CMAKE
add_test(NAME hangs COMMAND $work/hang.sh)
add_test(NAME slow COMMAND sleep 8)
set_tests_properties(slow PROPERTIES TIMEOUT 120)
CMAKE
)
TAMSOLIX_TEST_TIMEOUT=5 check 'an entry that hangs fails by the default time-out, named with its last output' \
  fail "$hung" 'hangs (Timeout)' "waiting for the server's answer" '1 tests failed out of 2'

# A failure list left by an earlier run, and no tests registered now.
stale=$(tree stale)
mkdir -p "$stale/Testing/Temporary"
echo '1:app_window_F' > "$stale/Testing/Temporary/LastTestsFailed.log"
check 'a stale failure list with no tests registered fails the run' fail \
  "$stale" 'No tests were found'

echo "$((checks - failures)) passed, $failures failed"
[[ $failures -eq 0 ]]
