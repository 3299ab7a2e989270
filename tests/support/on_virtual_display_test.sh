#!/usr/bin/env bash
# The launcher of the window tests' virtual displays, with X clients of its
# own: the display keeps its state between clients and keeps a client that is
# still setting up; what a run ended from outside left behind goes with a
# later run, while a run still going, or still starting, keeps its files;
# each user has locks of their own; a server that ends mid-run is named.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
launch=$here/on_virtual_display.sh
work=$(mktemp -d /tmp/tamsolix-display-test.XXXXXX)
# The lock under which runs make their folders and clean up ended ones.
folders_lock=/tmp/tamsolix-display-$(id -u).lock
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
# and socket of its server. Other runs start at any time (the other window
# entries), so the folders' lock is held from the kill until what the killed
# run left has been seen.
a_killed_run_is_cleaned_up_by_the_next() {
  local pid folder display
  setsid "$launch" 700 sh -c "echo \"\$XAUTHORITY \$DISPLAY\" > $work/killed; exec sleep 600" &
  pid=$!
  wait_for_file "$work/killed" || { fail "the run to kill never started"; kill -KILL -- -"$pid"; return; }
  read -r folder display < "$work/killed"
  folder=$(dirname "$folder")
  display=${display#:}
  exec 7>>"$folders_lock"
  flock 7
  kill -KILL -- -"$pid"
  wait "$pid" 2>/dev/null
  for _ in $(seq 600); do
    kill -0 -- -"$pid" 2>/dev/null || break
    sleep 0.1
  done
  [[ -d $folder && -e /tmp/.X$display-lock ]] ||
    fail "the killed run left nothing to clean up (folder $folder, display :$display)"
  exec 7>&-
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

# Runs started together from one number, as a test run starts its window
# entries: while some still set up, the others' clean-ups must take none of
# their folders for ended. Each command waits until every run has started,
# then finds its key and connects.
runs_started_together_keep_their_own_folders() {
  local n=12 i pids=()
  for i in $(seq "$n"); do
    "$launch" 800 sh -c "touch $work/together.\$\$
      for _ in \$(seq 600); do [ \$(ls $work | grep -c '^together\.') -ge $n ] && break; sleep 0.1; done
      [ -s \"\$XAUTHORITY\" ] || { echo \"its key \$XAUTHORITY is gone\"; exit 1; }
      xprop -root >/dev/null" > "$work/run.$i" 2>&1 &
    pids+=($!)
  done
  for i in $(seq "$n"); do
    wait "${pids[i - 1]}" || fail "run $i of $n started together failed: $(cat "$work/run.$i")"
  done
}

# A server that ends while the command runs is named after the command's
# output, and the lock it left goes; a command that fails on a server that
# still runs does not blame it.
a_server_that_ends_mid_run_is_named() {
  local out display
  out=$("$launch" 700 sh -c '
    echo "$DISPLAY" > '"$work"'/ending
    server=$(tr -dc 0-9 < /tmp/.X${DISPLAY#:}-lock)
    kill -KILL "$server"
    for _ in $(seq 600); do
      case $(sed "s/.*) //" /proc/$server/stat 2>/dev/null) in Z* | "") break ;; esac
      sleep 0.1
    done
    xprop -root' 2>&1)
  [[ $out == *"The display's server (Xvfb on :"*") ended before the command did."* ]] ||
    fail "a server that ended mid-run was not named: $out"
  display=$(cat "$work/ending")
  [[ ! -e /tmp/.X${display#:}-lock ]] || fail "the ended server's lock for $display is still there"
  out=$("$launch" 700 sh -c 'xprop -root >/dev/null; exit 3' 2>&1)
  [[ $? -eq 3 && $out != *"ended before"* ]] ||
    fail "a command that failed on a running server blamed it: $out"
}

# A second user's run after this user's: each user's lock is their own, so
# the second takes its own lock, runs locked and says nothing (a lock shared
# by name is this user's file, which the second cannot open). Only root can
# start a run as another user here.
a_second_user_runs_under_a_lock_of_their_own() {
  local out
  if [[ $(id -u) -ne 0 ]]; then
    echo "skipped: a second user's run needs root"
    return
  fi
  "$launch" 850 true || fail "this user's run failed"
  # A copy the second user can run, wherever the checkout lies.
  chmod 711 "$work"
  mkdir -m 755 "$work/guest"
  cp "$launch" "$work/guest/"
  out=$(cd / && setpriv --reuid=nobody --regid=nogroup --clear-groups \
    "$work/guest/$(basename "$launch")" 850 sh -c 'xprop -root >/dev/null' 2>&1) ||
    { fail "the second user's run failed: $out"; return; }
  [[ -z $out ]] || fail "the second user's run said: $out"
}

two_clients_share_the_state
a_client_setting_up_outlives_the_last_ones_leaving
a_killed_run_is_cleaned_up_by_the_next
a_run_still_going_keeps_its_folder
runs_started_together_keep_their_own_folders
a_server_that_ends_mid_run_is_named
a_second_user_runs_under_a_lock_of_their_own
exit $failed
