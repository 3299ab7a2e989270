# The page-serving tests compress their own small files.
pkg_check_modules(TAMSOLIX_BROTLIENC REQUIRED IMPORTED_TARGET libbrotlienc)
target_link_libraries(app_tests PRIVATE PkgConfig::TAMSOLIX_BROTLIENC)
