# The connector's key while the keychain daemon stands still or its keyring is locked, on a
# keyring of its own.
tamsolix_stalled_keychain_entry(mcp
  ConnectorKeyWhileTheKeychainStalls.*:ConnectorAfterDeleteEverything.AKeyTheKeychainKeptIsNotTakenBack)
# The connector's key once more, on a session bus where no Secret Service answers.
add_test(NAME mcp_without_keychain
  COMMAND ${CMAKE_COMMAND} -E env TAMSOLIX_NO_KEYCHAIN=1
          DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/tamsolix-bus
          $<TARGET_FILE:mcp_tests> --gtest_brief=1 --gtest_filter=McpKeyWithoutKeychain.*)
set_tests_properties(mcp_without_keychain PROPERTIES TIMEOUT 600)
# A real MCP client (the npm SDK) against a running endpoint.
add_test(NAME mcp_sdk_client
  COMMAND ${CMAKE_SOURCE_DIR}/tests/mcp_client/run.sh $<TARGET_FILE:mcp_endpoint>)
set_tests_properties(mcp_sdk_client PROPERTIES TIMEOUT 600)
