#!/usr/bin/env bash
# Everything the build and the tests need that does not come with a checkout:
# Debian packages, then the front end's npm packages and those of the tests'
# MCP client. With --run-only, only what building and running the program
# need (`make run`): no test packages, no test client.
#   setup.sh [--run-only]
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
lists=(packages.txt test-packages.txt)
[[ ${1-} == --run-only ]] && lists=(packages.txt)
"$top/scripts/install-packages.sh" "${lists[@]}"
if [[ -f $top/ui/package.json ]]; then
  # The front end's tools run on the Node.js that ui/package.json names under
  # "engines" (Debian 12's own nodejs 18 is enough); say so plainly when the
  # one on PATH is older, before npm fails in its own words.
  if ! command -v node >/dev/null; then
    echo "setup: Node.js is missing; install Debian's nodejs and npm (scripts/install-packages.sh)." >&2
    exit 1
  fi
  node -e '
    const need = require(process.argv[1]).engines.node.replace(/^[^0-9]*/, "");
    const [nm, nn = 0] = need.split(".").map(Number);
    const [hm, hn] = process.versions.node.split(".").map(Number);
    if (hm < nm || (hm === nm && hn < nn)) {
      console.error("setup: the front end needs Node.js " + need + " or later; " +
        "this computer has " + process.versions.node + " (" + process.execPath + "). " +
        "Install a newer nodejs, or put one first on PATH.");
      process.exit(1);
    }' "$top/ui/package.json"
  # Reinstall only when the lock file changed since the last install.
  stamp=$top/ui/node_modules/.tamsolix-lock
  if [[ ! -f $stamp ]] || ! cmp -s "$top/ui/package-lock.json" "$stamp"; then
    (cd "$top/ui" && npm ci --no-audit --no-fund)
    cp "$top/ui/package-lock.json" "$stamp"
  fi
fi
[[ ${1-} == --run-only ]] && exit 0
# The MCP SDK client that tests the connector's endpoint, the same way.
mcp_client=$top/tests/mcp_client
mcp_stamp=$mcp_client/node_modules/.tamsolix-lock
if [[ ! -f $mcp_stamp ]] || ! cmp -s "$mcp_client/package-lock.json" "$mcp_stamp"; then
  (cd "$mcp_client" && npm ci --no-audit --no-fund)
  cp "$mcp_client/package-lock.json" "$mcp_stamp"
fi
