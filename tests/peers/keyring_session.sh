#!/usr/bin/env bash
# Runs a command on a private D-Bus session bus with an unlocked GNOME Keyring
# in a throw-away home folder, so that tests never touch the real keychain:
#   keyring_session.sh COMMAND [ARGS...]
# The keyring file is unencrypted and marked as the default, so the daemon
# never prompts.
set -euo pipefail
if [[ ${1-} != --inside ]]; then
  home=$(mktemp -d /tmp/tamsolix-keyring.XXXXXX)
  trap 'rm -rf "$home"' EXIT
  mkdir -p "$home/.local/share/keyrings" "$home/.cache" "$home/.config" "$home/run"
  chmod 700 "$home/run"
  cat > "$home/.local/share/keyrings/login.keyring" <<'KEYRING'
[keyring]
display-name=login
ctime=0
mtime=0
lock-on-idle=false
lock-after=false
KEYRING
  echo -n login > "$home/.local/share/keyrings/default"
  HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" \
    XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$home/run" \
    dbus-run-session -- "$0" --inside "$@"
  exit $?
fi
shift
# The daemon prints its environment; the tests find it on the bus instead.
gnome-keyring-daemon --start --components=secrets >/dev/null
exec "$@"
