#!/usr/bin/env bash
# Runs a command on a virtual display of its own:
#   on_virtual_display.sh NUMBER COMMAND [ARGS...]
# takes the first free display number from NUMBER on.
#
# The display keeps its state until the command ends. An X server resets when
# its last client leaves, and closes a client that connects during the reset
# before the client is set up: a test that looks for a window while the
# program still starts is that last client, and the program's own first
# connection then fails with "cannot open display". -noreset takes the reset
# away.
#
# When the command fails, Xvfb's own output follows the command's, so that a
# display that took no connection says why. It goes through a file rather
# than the caller's output: a server that outlives the run must not hold the
# test's output open.
#
# The run's files (that log and the display's key) live in a folder of its
# own, locked while the run lasts. A run ended from outside, as a test's
# time-out ends the whole process group, removes nothing itself, and its
# killed server leaves its lock and socket: the next run removes what such a
# run left and leaves every folder still locked alone. Folders and locks are
# each user's own: another user's launcher neither sees them nor is kept
# from its own.
#
# A server that ends while the command still runs is named after the
# command's output, so that the "cannot open display" that follows is not
# read as a display that took no connection; the lock and socket it left go.
set -uo pipefail

# Whether the process `pid` runs. A server that died stays a zombie until
# xvfb-run, busy running the command, collects it.
runs() {
  local state
  state=$(sed 's/.*) //' "/proc/$1/stat" 2>/dev/null)
  [[ -n $state && $state != Z* && $state != X* ]]
}

# The command on the display, as xvfb-run starts it (below).
if [[ ${1-} == --on-display ]]; then
  shift
  server=$(tr -dc 0-9 2>/dev/null < "/tmp/.X${DISPLAY#:}-lock")
  "$@"
  status=$?
  if [[ -n $server ]] && ! runs "$server"; then
    echo "== The display's server (Xvfb on $DISPLAY) ended before the command did." >&2
    rm -f "/tmp/.X${DISPLAY#:}-lock" "/tmp/.X11-unix/X${DISPLAY#:}"
  fi
  exit $status
fi

first=$1
shift
folders=/tmp/tamsolix-display-$(id -u)

# Removes the folder of a run that has ended, with the lock and socket its
# killed server left: a server whose process is gone holds its number only
# through those files, and xvfb-run skips every number that has a lock file.
# While a server of its numbers still runs, or still goes down, the folder
# stays for a later run.
remove_ended_run() {
  local dir=$1 number pid
  for number in $(xauth -f "$dir/Xauthority" list 2>/dev/null | sed -n 's/^[^ ]*:\([0-9]\+\) .*/\1/p'); do
    [[ -f /tmp/.X$number-lock ]] || continue
    pid=$(tr -dc 0-9 < "/tmp/.X$number-lock")
    [[ -n $pid ]] || continue
    runs "$pid" && return
    rm -f "/tmp/.X$number-lock" "/tmp/.X11-unix/X$number"
  done
  rm -rf "$dir"
}

# New folders are made and locked, and ended ones found, under one lock, so
# that no run takes another's folder for ended before its lock is taken.
# A run that cannot take that lock does not run unlocked.
if ! { exec 8>>"$folders.lock" && flock 8; }; then
  echo "== on_virtual_display.sh: cannot take the lock $folders.lock" >&2
  exit 1
fi
for dir in "$folders".*/; do
  dir=${dir%/}
  [[ -d $dir ]] || continue
  flock -n "$dir/lock" true 2>/dev/null && remove_ended_run "$dir"
done
run=$(mktemp -d "$folders.XXXXXX")
exec 9>"$run/lock"
flock 9
exec 8>&-
trap 'rm -rf "$run"' EXIT

# The virtual display has no graphics card, so WebKit would paint on Mesa's
# software rasteriser from threads of its own, and under a busy machine one
# of them now and then faults in it (the kernel's log names "SkiaGPUWorker"
# and swrast_dri.so): the page's process dies and the program loads the page
# again, with the owner's focus and lines gone. Painting on the CPU keeps
# that renderer out of the painting; compositing is unchanged.
export WEBKIT_SKIA_ENABLE_CPU_RENDERING=1

# Only this shell holds the run's lock: a daemon started by the command and
# left running must not keep the folder in use.
touch "$run/Xauthority"
xvfb-run -n "$first" -a -f "$run/Xauthority" -e "$run/log" \
  -s "-screen 0 1280x1024x24 -noreset" "$(realpath "$0")" --on-display "$@" 9>&-
status=$?
if [[ $status -ne 0 && -s $run/log ]]; then
  echo "== Xvfb's own output:" >&2
  cat "$run/log" >&2
fi
exit $status
