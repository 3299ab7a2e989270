# The keychain once more, on a session bus where no Secret Service answers.
add_test(NAME store_without_keychain
  COMMAND ${CMAKE_COMMAND} -E env TAMSOLIX_NO_KEYCHAIN=1
          DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/tamsolix-bus
          $<TARGET_FILE:store_tests> --gtest_brief=1
          --gtest_filter=KeychainUnreachable.*:DataStatusNoKeychain.*)
set_tests_properties(store_without_keychain PROPERTIES TIMEOUT 600)
tamsolix_stalled_keychain_entry(store
  KeychainTest.AKeychainThatDoesNotAnswerInTimeHasNotAnsweredYet:KeychainTest.ADaemonThatDiesDuringACallHasNotAnsweredYet:KeychainTest.ALockedKeyringIsNotUnlockedAndSaysSo:KeychainTest.ALockedKeyringAskedAgainAndAgainIsNotLeftAPromptForEachAsk:DataStatus.AKeychainThatStandsStillIsNotToldToInstallOne:Wipe.RemovesOrListsTheSecretOfARemovalThatStalled)
