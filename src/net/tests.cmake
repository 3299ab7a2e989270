# The size-limit test packs a server's answer with zlib, as servers do.
find_package(ZLIB REQUIRED)
target_link_libraries(net_tests PRIVATE ZLIB::ZLIB)
