#!/usr/bin/env bash
# Runs the MCP SDK client test against a connector endpoint that the test
# starts itself:
#   run.sh PATH/TO/mcp_endpoint
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [[ ! -d $here/node_modules/@modelcontextprotocol/sdk ]]; then
  echo "tests/mcp_client has no node_modules: run scripts/setup.sh" >&2
  exit 1
fi
MCP_ENDPOINT=$1 exec node --test "$here/client_test.mjs"
