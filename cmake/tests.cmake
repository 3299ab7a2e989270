# Tests live beside the code. Each area folder under src/ gets one test program
# built from every *_test.cpp below it, registered with CTest under the area's name.
# Extra CTest entries (a test run under other conditions) are declared in
# src/<area>/tests.cmake when that file exists.
#
# Every entry has a TIMEOUT of its own, so that a hang fails that entry by name
# however CTest is started (scripts/run-tests.sh also gives a default to any
# entry without one). Each lies well above the entry's longest time today,
# held to two cores of a busy machine, under the sanitizers where they run.

# The area's cases that stop the keychain's daemon (`filter`), once more on a
# keyring session of their own: stopping the shared one would hold up every
# test program running beside them. In the area's own entry they skip.
function(tamsolix_stalled_keychain_entry area filter)
  add_test(NAME ${area}_stalled_keychain
    COMMAND ${CMAKE_COMMAND} -E env TAMSOLIX_OWN_KEYRING=1
            ${CMAKE_SOURCE_DIR}/tests/peers/keyring_session.sh
            $<TARGET_FILE:${area}_tests> --gtest_brief=1 --gtest_filter=${filter})
  set_tests_properties(${area}_stalled_keychain PROPERTIES
    ENVIRONMENT "TAMSOLIX_BUILD_DIR=${CMAKE_BINARY_DIR};TAMSOLIX_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
    TIMEOUT 600)
endfunction()

file(GLOB TAMSOLIX_AREAS LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/src/*)
foreach(area_dir ${TAMSOLIX_AREAS})
  if(NOT IS_DIRECTORY ${area_dir})
    continue()
  endif()
  get_filename_component(area ${area_dir} NAME)
  file(GLOB_RECURSE area_tests CONFIGURE_DEPENDS ${area_dir}/*_test.cpp)
  if(NOT area_tests)
    continue()
  endif()
  add_executable(${area}_tests ${area_tests} ${CMAKE_SOURCE_DIR}/tests/support/test_main.cpp)
  target_link_libraries(${area}_tests PRIVATE tamsolix_peers GTest::gtest GTest::gmock)
  tamsolix_unity(${area}_tests)
  add_test(NAME ${area} COMMAND ${area}_tests --gtest_brief=1)
  set_tests_properties(${area} PROPERTIES
    ENVIRONMENT "TAMSOLIX_BUILD_DIR=${CMAKE_BINARY_DIR};TAMSOLIX_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
    TIMEOUT 1200)
  if(EXISTS ${area_dir}/tests.cmake)
    include(${area_dir}/tests.cmake)
  endif()
endforeach()

# The test run itself, on small CTest trees of its own.
add_test(NAME run_tests_script COMMAND ${CMAKE_SOURCE_DIR}/scripts/run-tests_test.sh)
set_tests_properties(run_tests_script PROPERTIES LABELS no-sanitizer TIMEOUT 300)

# The launcher of the virtual displays that the window tests run on.
add_test(NAME virtual_display COMMAND ${CMAKE_SOURCE_DIR}/tests/support/on_virtual_display_test.sh)
set_tests_properties(virtual_display PROPERTIES LABELS no-sanitizer TIMEOUT 300)
