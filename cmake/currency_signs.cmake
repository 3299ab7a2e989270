# The table of currency signs that an amount cell may be written in
# (invoices/amount_currency.cpp), written at build time from ICU's locale data
# by cmake/currency_signs.cpp into <build>/gen/currency_signs.inc. Included by
# the main build and by the fuzz build; the tool itself is built plain (no
# sanitizers, no fuzzer coverage): it only runs during the build.
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc)
add_executable(currency_signs ${CMAKE_CURRENT_LIST_DIR}/currency_signs.cpp)
set_target_properties(currency_signs PROPERTIES COMPILE_OPTIONS "-Wall;-Wextra" LINK_OPTIONS "")
target_link_libraries(currency_signs PRIVATE PkgConfig::ICU)
set(TAMSOLIX_CURRENCY_SIGNS ${CMAKE_BINARY_DIR}/gen/currency_signs.inc)
add_custom_command(
  OUTPUT ${TAMSOLIX_CURRENCY_SIGNS}
  COMMAND currency_signs ${TAMSOLIX_CURRENCY_SIGNS}
  DEPENDS currency_signs
  COMMENT "Writing the currency signs from ICU's locale data")
