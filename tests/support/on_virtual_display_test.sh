#!/usr/bin/env bash
# The launcher of the window tests' virtual displays, with X clients of its
# own: the display keeps its state between clients and keeps a client that is
# still setting up; what a run ended from outside left behind goes with a
# later run, while a run still going keeps its files.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
launch=$here/on_virtual_display.sh
work=$(mktemp -d /tmp/tamsolix-display-test.XXXXXX)
trap 'rm -rf "$work"' EXIT
failed=0

fail() {
  echo "FAILED: $*"
  failed=1
}

# Waits up to a minute for the file `path` to be written.
wait_for_file() {
  local path=$1
  for _ in $(seq 600); do
    [[ -s $path ]] && return 0
    sleep 0.1
  done
  return 1
}

# A client that sets a property on the root window and leaves, then one that
# reads it: a server that resets when its last client leaves has forgotten
# it, and a client connecting during that reset is closed.
two_clients_share_the_state() {
  local out
  out=$("$launch" 700 sh -c 'xprop -root -f TAMSOLIX_MARK 8s -set TAMSOLIX_MARK kept && xprop -root TAMSOLIX_MARK' 2>&1)
  [[ $out == *'TAMSOLIX_MARK(STRING) = "kept"'* ]] ||
    fail "the second client did not see the first one's property: $out"
}

# The fault itself: a client whose connection is open but not yet set up
# when the server's only other client leaves, as a program that starts while
# a test looks for its window, is closed by the reset and cannot open the
# display. Half a second lets a resetting server get there first.
a_client_setting_up_outlives_the_last_ones_leaving() {
  local out
  out=$("$launch" 700 python3 -c '
import os, socket, struct, subprocess, time
number = os.environ["DISPLAY"].lstrip(":")
s = socket.socket(socket.AF_UNIX)
s.connect("/tmp/.X11-unix/X" + number)
subprocess.run(["xprop", "-root", "-len", "0"], stdout=subprocess.DEVNULL, check=True)
time.sleep(0.5)
try:
    # The set-up request without a key: the server answers it either way.
    s.sendall(struct.pack("<BxHHHHxx", ord("l"), 11, 0, 0, 0))
    print("answered" if s.recv(8) else "closed")
except OSError as e:
    print("closed:", e)
' 2>&1)
  [[ $out == answered ]] || fail "a client still setting up was not answered: $out"
}

# A run killed with its whole process group, as a test's time-out ends it:
# once its processes are gone, the next run removes its folder and the lock
# and socket of its server.
a_killed_run_is_cleaned_up_by_the_next() {
  local pid folder display
  setsid "$launch" 700 sh -c "echo \"\$XAUTHORITY \$DISPLAY\" > $work/killed; exec sleep 600" &
  pid=$!
  wait_for_file "$work/killed" || { fail "the run to kill never started"; kill -KILL -- -"$pid"; return; }
  read -r folder display < "$work/killed"
  folder=$(dirname "$folder")
  display=${display#:}
  kill -KILL -- -"$pid"
  wait "$pid" 2>/dev/null
  for _ in $(seq 600); do
    kill -0 -- -"$pid" 2>/dev/null || break
    sleep 0.1
  done
  [[ -d $folder && -e /tmp/.X$display-lock ]] ||
    fail "the killed run left nothing to clean up (folder $folder, display :$display)"
  # Numbers from 750 on: the next run's own server must not take :$display.
  "$launch" 750 true || fail "the run after the killed one failed"
  [[ ! -e $folder ]] || fail "the killed run's folder $folder is still there"
  [[ ! -e /tmp/.X$display-lock && ! -e /tmp/.X11-unix/X$display ]] ||
    fail "the killed server's lock or socket for :$display is still there"
}

# A run that is still going while another starts and ends keeps its folder,
# and its display still takes clients.
a_run_still_going_keeps_its_folder() {
  local pid folder
  "$launch" 700 sh -c "echo \"\$XAUTHORITY\" > $work/going
    for _ in \$(seq 600); do [ -e $work/go ] && break; sleep 0.1; done
    xprop -root >/dev/null" &
  pid=$!
  wait_for_file "$work/going" || { fail "the going run never started"; touch "$work/go"; wait "$pid"; return; }
  folder=$(dirname "$(cat "$work/going")")
  "$launch" 750 true || fail "the run beside the going one failed"
  [[ -e $folder/Xauthority ]] || fail "a run beside it removed the going run's folder $folder"
  touch "$work/go"
  wait "$pid" || fail "the going run's client could not connect after the other run"
  [[ ! -e $folder ]] || fail "the going run's folder $folder stayed after it ended"
}

two_clients_share_the_state
a_client_setting_up_outlives_the_last_ones_leaving
a_killed_run_is_cleaned_up_by_the_next
a_run_still_going_keeps_its_folder
exit $failed
