#!/usr/bin/env bash
# Installs the Debian packages that the given lists name (files of
# scripts/, one package a line), packages.txt when none is given. Safe to run
# again: only missing packages are fetched.
#   install-packages.sh [LIST...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
lists=("${@:-packages.txt}")
mapfile -t wanted < <(cd "$here" && cat "${lists[@]}" | grep -v '^\s*#' | grep -v '^\s*$')

missing=()
for p in "${wanted[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    # Node.js may come from outside Debian; a working node and npm are enough.
    if [[ $p == nodejs || $p == npm ]] && command -v "${p/nodejs/node}" >/dev/null; then continue; fi
    missing+=("$p")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=""
[[ $(id -u) -ne 0 ]] && sudo="sudo"
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
# The dovecot package starts a system-wide server on 143/993 where systemd runs;
# the tests start private instances of their own.
if command -v systemctl >/dev/null && systemctl is-active --quiet dovecot 2>/dev/null; then
  $sudo systemctl disable --now dovecot || true
fi
