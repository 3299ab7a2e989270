# The window's pages end to end: the test-only host (never part of the
# program) serves the embedded front end and carries the page's calls to the
# real dispatcher; Debian's chromium runs the scenarios of ui/tests/e2e.
# Each case is an entry of its own with its own keyring session: the host
# keeps secrets under the program's own keychain service, and cases running
# side by side would otherwise meet there (connection ids start at 1 in every
# fresh data folder). Ports are 0 and folders temporary, so entries run in
# parallel. No sanitizer applies to node or chromium, so the sanitizer run
# skips them.
file(GLOB TAMSOLIX_UI_E2E_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/ui_e2e/*.cpp)
add_executable(ui_e2e_tests ${TAMSOLIX_UI_E2E_SOURCES})
target_link_libraries(ui_e2e_tests PRIVATE tamsolix_peers GTest::gtest)
# Its entries never run under the sanitizers (see below), so that build
# leaves the program out unless asked for by name.
if(TAMSOLIX_SANITIZE)
  set_target_properties(ui_e2e_tests PROPERTIES EXCLUDE_FROM_ALL ON)
endif()
target_compile_definitions(ui_e2e_tests PRIVATE TAMSOLIX_SOURCE_DIR="${CMAKE_SOURCE_DIR}")

set(ui_e2e_cases
  UiEndToEnd.TheHostCarriesCallsAndEventsBetweenPageAndBackEnd
  WaitingReply.ApprovedInThePageItIsSentOnce
  WaitingReply.AnAssistantsAskAllowedInThePageSendsItOnce
  UiEndToEnd.AJobIsSwitchedOnAndRunFromTheJobsSection
  UiEndToEnd.TheWizardLeadsFromAnEmptyDataFolderToInboxTriageSwitchedOn
  UiEndToEnd.AnImportedCsvFileShowsItsOverdueInvoicesAndTotals)
foreach(case ${ui_e2e_cases})
  string(REGEX REPLACE "^.*\\." "" name ${case})
  add_test(NAME ui_e2e_${name}
    COMMAND ${CMAKE_SOURCE_DIR}/tests/peers/keyring_session.sh
            $<TARGET_FILE:ui_e2e_tests> --gtest_brief=1 --gtest_filter=${case})
  set_tests_properties(ui_e2e_${name} PROPERTIES LABELS "no-sanitizer;ui-e2e" TIMEOUT 300
    ENVIRONMENT "TAMSOLIX_BUILD_DIR=${CMAKE_BINARY_DIR};TAMSOLIX_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
endforeach()
