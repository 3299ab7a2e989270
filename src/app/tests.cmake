# The page-serving tests compress their own small files; the window tests
# close the window the way a window manager does and click as a mouse does.
pkg_check_modules(TAMSOLIX_APP_TEST_DEPS REQUIRED IMPORTED_TARGET libbrotlienc x11 xtst)
target_link_libraries(app_tests PRIVATE PkgConfig::TAMSOLIX_APP_TEST_DEPS)
# The window tests start the test build of the program.
add_dependencies(app_tests tamsolix tamsolix_traced)

# The real program in a real window: each case on a virtual display and a
# D-Bus session of its own (a private HOME and XDG folders come from the test).
# Display numbers start apart so that parallel runs do not pick the same one.
set(window_cases
  ThePageLoadsThroughTheSchemeAndCallsTheCore
  ThePageRunsOnlyItsOwnScriptsAndStaysOnItsOwnPages
  ASecondStartBringsTheWindowForwardAndLeavesTheDataAlone
  ClosingTheWindowKeepsTheProcess
  AStartThatNoBusCarriesLeavesTheRunningInstanceAlone
  AStartOnASilentBusRunsAloneAndTheLockTurnsASecondAway
  AWebProcessThatDiesIsReplacedAndThePageLoadsAgain
  ARightClickOffersEditingButNoBrowserMenu
  TheTrayMenuOpensTheWindowAndQuitEndsWithZero
  SigtermEndsLikeQuitAndTheConnectionFileSaysStopped
  AStartThatCannotFindItsDataFolderFails
  CopyingTheSetUpCommandPutsTheRealKeyOnTheDesktopClipboard
  NewKeyAsksInTheViewsConfirmDialogAndOnlyYesMakesOne
  ACommandThatMeetsALockedDataFileAnswersThatItIsBusy
  EachFieldTabbedToInTheWizardLiesWhollyInsideTheStepBox
  ARefusedSignInInTheWizardShowsItsReasonInsideTheStepBox
  AReloadMovesNoCardUnderThePointerAndTheClickDecidesTheAimedItem
  KeysAloneDecideTwelveCardsEachInViewWhileThePointerRestsInTheMargin
  KeysAtATextScaleOfOneAndAQuarterDecideEachCardWithTheFirstEnter
  AWindowOpenedUnderARestingPointerTakesTheClickOnTheButtonThere)
set(display 140)
foreach(case ${window_cases})
  add_test(NAME app_window_${case}
    COMMAND ${CMAKE_SOURCE_DIR}/tests/support/on_virtual_display.sh ${display}
            dbus-run-session -- env TAMSOLIX_WINDOW_TEST=1
            $<TARGET_FILE:app_tests> --gtest_brief=1 --gtest_filter=RealWindow.${case})
  set_tests_properties(app_window_${case} PROPERTIES
    ENVIRONMENT "TAMSOLIX_BUILD_DIR=${CMAKE_BINARY_DIR};TAMSOLIX_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
    TIMEOUT 600 LABELS window)
  math(EXPR display "${display} + 10")
endforeach()

# A crash that came in one start of two: three entries of two starts each.
foreach(round 1 2 3)
  add_test(NAME app_window_AMainThreadThatStoodStillLongAnswersAgainAndLives_${round}
    COMMAND ${CMAKE_SOURCE_DIR}/tests/support/on_virtual_display.sh ${display}
            dbus-run-session -- env TAMSOLIX_WINDOW_TEST=1
            $<TARGET_FILE:app_tests> --gtest_brief=1
            --gtest_filter=RealWindow.AMainThreadThatStoodStillLongAnswersAgainAndLives)
  set_tests_properties(app_window_AMainThreadThatStoodStillLongAnswersAgainAndLives_${round}
    PROPERTIES ENVIRONMENT "TAMSOLIX_BUILD_DIR=${CMAKE_BINARY_DIR};TAMSOLIX_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
    TIMEOUT 600 LABELS window)
  math(EXPR display "${display} + 10")
endforeach()

# The real program ended while a press from the phone sends its mail, and
# started again: on a virtual display, with the keyring of the test session
# (the program finds its mailbox password and bot token there).
add_test(NAME app_phone_restart
  COMMAND ${CMAKE_SOURCE_DIR}/tests/support/on_virtual_display.sh ${display}
          env TAMSOLIX_PROGRAM_TEST=1
          $<TARGET_FILE:app_tests> --gtest_brief=1 --gtest_filter=PhoneRestart.*)
set_tests_properties(app_phone_restart PROPERTIES
  ENVIRONMENT "TAMSOLIX_BUILD_DIR=${CMAKE_BINARY_DIR};TAMSOLIX_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
  TIMEOUT 600 LABELS window)
math(EXPR display "${display} + 10")

# The front end: its unit tests (vitest) and the built pages in Debian's
# chromium with a scripted bridge. No sanitizer applies to node or chromium,
# so the sanitizer run skips them.
add_test(NAME ui_unit COMMAND ${TAMSOLIX_NPM} run --silent test WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui)
add_test(NAME ui_browser COMMAND node tests/browser/run.mjs ${TAMSOLIX_UI_DIST}
  WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/ui)
set_tests_properties(ui_unit ui_browser PROPERTIES LABELS no-sanitizer TIMEOUT 1200)
