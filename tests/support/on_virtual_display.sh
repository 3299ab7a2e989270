#!/usr/bin/env bash
# Runs a command on a virtual display of its own:
#   on_virtual_display.sh NUMBER COMMAND [ARGS...]
# takes the first free display number from NUMBER on. When the command fails,
# Xvfb's own output follows the command's, so that a display that took no
# connection says why. It goes through a file rather than the caller's
# output: a server that outlives the run must not hold the test's output open.
set -uo pipefail
first=$1
shift
log=$(mktemp /tmp/tamsolix-xvfb.XXXXXX)
trap 'rm -f "$log"' EXIT
xvfb-run -n "$first" -a -e "$log" -s "-screen 0 1280x1024x24" "$@"
status=$?
if [[ $status -ne 0 && -s $log ]]; then
  echo "== Xvfb's own output:" >&2
  cat "$log" >&2
fi
exit $status
