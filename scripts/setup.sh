#!/usr/bin/env bash
# Everything the build and the tests need that does not come with a checkout:
# Debian packages, then the front end's npm packages.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/install-packages.sh"
if [[ -f $top/ui/package.json ]]; then
  # Reinstall only when the lock file changed since the last install.
  stamp=$top/ui/node_modules/.tamsolix-lock
  if [[ ! -f $stamp ]] || ! cmp -s "$top/ui/package-lock.json" "$stamp"; then
    (cd "$top/ui" && npm ci --no-audit --no-fund)
    cp "$top/ui/package-lock.json" "$stamp"
  fi
fi
# The MCP SDK client that tests the connector's endpoint, the same way.
mcp_client=$top/tests/mcp_client
mcp_stamp=$mcp_client/node_modules/.tamsolix-lock
if [[ ! -f $mcp_stamp ]] || ! cmp -s "$mcp_client/package-lock.json" "$mcp_stamp"; then
  (cd "$mcp_client" && npm ci --no-audit --no-fund)
  cp "$mcp_client/package-lock.json" "$mcp_stamp"
fi
