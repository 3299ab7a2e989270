#!/usr/bin/env bash
# Runs the MCP SDK client test against a running connector endpoint:
#   run.sh PATH/TO/mcp_endpoint
# The endpoint prints its status line and runs until its input closes.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [[ ! -d $here/node_modules/@modelcontextprotocol/sdk ]]; then
  echo "tests/mcp_client has no node_modules: run scripts/setup.sh" >&2
  exit 1
fi
coproc ENDPOINT { "$1"; }
endpoint_pid=$ENDPOINT_PID
if ! read -r -t 30 status <&"${ENDPOINT[0]}"; then
  echo "the endpoint did not start" >&2
  exit 1
fi
set +e
MCP_STATUS=$status node --test "$here/client_test.mjs"
result=$?
set -e
# Closing its input stops the endpoint.
exec {ENDPOINT[1]}>&-
wait "$endpoint_pid" || true
exit $result
