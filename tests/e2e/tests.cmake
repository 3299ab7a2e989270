# The real program end to end in self-test mode: a virtual display, the
# keyring of the test session, a private dovecot and the AI stand-in.
add_test(NAME smoke_bed COMMAND /usr/bin/python3 ${CMAKE_SOURCE_DIR}/tests/e2e/smoke_bed.py
  ${CMAKE_BINARY_DIR})
set_tests_properties(smoke_bed PROPERTIES TIMEOUT 900 LABELS window)
