# The keychain once more, on a session bus where no Secret Service answers.
add_test(NAME store_without_keychain
  COMMAND ${CMAKE_COMMAND} -E env TAMSOLIX_NO_KEYCHAIN=1
          DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/tamsolix-bus
          $<TARGET_FILE:store_tests> --gtest_brief=1
          --gtest_filter=KeychainUnreachable.*:DataStatusNoKeychain.*)

# A keychain daemon that stops answering, in a keyring session of its own: the
# tests beside it keep theirs answering.
add_test(NAME store_stalled_keychain
  COMMAND ${CMAKE_SOURCE_DIR}/tests/peers/keyring_session.sh
          env TAMSOLIX_OWN_KEYRING=1 $<TARGET_FILE:store_tests> --gtest_brief=1
          --gtest_filter=Wipe.RemovesOrListsTheSecretOfARemovalThatStalled)
