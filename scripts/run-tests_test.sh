#!/usr/bin/env bash
# The test run's second try, on small CTest trees of its own: only an entry
# whose own output shows that its virtual display took no connection is run
# again; any other failure, and a run that finds no tests, fail the run.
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

# tree NAME ENTRY...: a configured CTest tree; each ENTRY is "name|message"
# for an entry that fails once with that message, "name|" for one that always
# passes, "name|always:message" for one that always fails, or "name|raw:ARGS"
# for one whose add_test arguments after the name are ARGS.
tree() {
  local dir=$work/$1 entry name message
  shift
  mkdir -p "$dir/src"
  {
    echo 'cmake_minimum_required(VERSION 3.25)'
    echo 'project(toy NONE)'
    echo 'enable_testing()'
    for entry in "$@"; do
      name=${entry%%|*}
      message=${entry#*|}
      if [[ -z $message ]]; then
        echo "add_test(NAME $name COMMAND true)"
      elif [[ $message == raw:* ]]; then
        echo "add_test(NAME $name ${message#raw:})"
      elif [[ $message == always:* ]]; then
        echo "add_test(NAME $name COMMAND sh -c \"echo '${message#always:}' >&2; exit 1\")"
      else
        echo "add_test(NAME $name COMMAND $work/fail_once.sh $dir/$name \"$message\")"
      fi
    done
  } > "$dir/src/CMakeLists.txt"
  cmake -S "$dir/src" -B "$dir/build" >/dev/null
  echo "$dir/build"
}

# check NAME WANTED_STATUS WANTED_TEXT BUILD: runs the test run on BUILD (and
# on a tree that passes, as its second build) and checks its outcome.
check() {
  local name=$1 wanted=$2 text=$3 build=$4 out status
  checks=$((checks + 1))
  out=$("$top/scripts/run-tests.sh" "$build" "$passing" 2>&1)
  status=$?
  if [[ $wanted == pass && $status -ne 0 || $wanted == fail && $status -eq 0 ]]; then
    echo "FAILED: $name: wanted the run to $wanted, it exited $status"
    echo "$out" | sed 's/^/    /'
    failures=$((failures + 1))
  elif [[ -n $text ]] && ! grep -qF -- "$text" <<<"$out"; then
    echo "FAILED: $name: the output does not say \"$text\""
    echo "$out" | sed 's/^/    /'
    failures=$((failures + 1))
  else
    echo "ok: $name"
  fi
}

passing=$(tree passing 'fine|')

check 'a display that took no connection earns one more try, named' pass \
  'running again, alone, after "cannot open display": app_window_A' \
  "$(tree display 'app_window_A|Gtk-WARNING **: cannot open display: :280' 'other|')"
check 'so does the same fault in an entry that is not a window case' pass 'running again' \
  "$(tree display_other 'app_phone_restart|cannot open display: :300')"
check 'any other failure fails the run' fail '' \
  "$(tree crash 'app_window_B|WebKit pas panic: allocation failed')"
check 'a display fault beside another failure fails the run' fail '' \
  "$(tree mixed 'app_window_C|cannot open display: :290' 'app_window_D|Failure: Value of: clicked')"
check 'a display fault that comes again fails the run' fail '' \
  "$(tree twice 'app_window_E|always:cannot open display: :300')"
check 'the fault in the command line, not the output, earns nothing' fail '' \
  "$(tree command_line 'app_window_G|raw:COMMAND sh -c "exit 1" cannot open display')"

# A failure list left by an earlier run, and no tests registered now.
stale=$(tree stale)
mkdir -p "$stale/Testing/Temporary"
echo '1:app_window_F' > "$stale/Testing/Temporary/LastTestsFailed.log"
check 'a stale failure list with no tests registered fails the run' fail \
  'No tests were found' "$stale"

echo "$((checks - failures)) passed, $failures failed"
[[ $failures -eq 0 ]]
