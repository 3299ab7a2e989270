# The connector bundle "Tamsolix for Claude.mcpb": its three files packed into
# one zip by pack_bundle (with the program's own zip writer) and carried inside
# the program byte for byte (bundle.h).
set(TAMSOLIX_BUNDLE_DIR ${CMAKE_SOURCE_DIR}/src/mcp/bundle)
set(TAMSOLIX_BUNDLE_FILES
  ${TAMSOLIX_BUNDLE_DIR}/manifest.json
  ${TAMSOLIX_BUNDLE_DIR}/server/index.js
  ${TAMSOLIX_BUNDLE_DIR}/icon.png)
add_executable(pack_bundle cmake/pack_bundle.cpp src/util/zip_writer.cpp)
target_include_directories(pack_bundle PRIVATE ${CMAKE_SOURCE_DIR}/src)
pkg_check_modules(TAMSOLIX_ZLIB REQUIRED IMPORTED_TARGET zlib)
target_link_libraries(pack_bundle PRIVATE PkgConfig::TAMSOLIX_ZLIB)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/gen/mcp/Tamsolix-for-Claude.mcpb
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/gen/mcp
  COMMAND pack_bundle ${CMAKE_BINARY_DIR}/gen/mcp/Tamsolix-for-Claude.mcpb ${TAMSOLIX_BUNDLE_FILES}
  DEPENDS pack_bundle ${TAMSOLIX_BUNDLE_FILES}
  COMMENT "Packing the connector bundle")
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/gen/mcp_bundle.cpp
  COMMAND embed_files ${CMAKE_BINARY_DIR}/gen/mcp_bundle.cpp tamsolix::mcp::embedded
          ${CMAKE_BINARY_DIR}/gen/mcp/Tamsolix-for-Claude.mcpb
  DEPENDS embed_files ${CMAKE_BINARY_DIR}/gen/mcp/Tamsolix-for-Claude.mcpb
  COMMENT "Embedding the connector bundle")
target_sources(tamsolix_lib PRIVATE ${CMAKE_BINARY_DIR}/gen/mcp_bundle.cpp)

# The bridge script run under Node against a stand-in of the endpoint. No
# sanitizer applies to node, so the sanitizer run skips it.
add_test(NAME mcp_bridge COMMAND node --test ${CMAKE_SOURCE_DIR}/tests/mcp_client/bridge_standin_test.cjs)
set_tests_properties(mcp_bridge PROPERTIES LABELS no-sanitizer TIMEOUT 300)
# The bridge from the built bundle between the npm SDK's stdio client and a
# running endpoint (tests/peers/mcp_endpoint_main.cpp); needs the keyring
# session, like the other tests that open a data folder.
add_test(NAME mcp_bridge_sdk
  COMMAND ${CMAKE_COMMAND} -E env MCP_ENDPOINT=$<TARGET_FILE:mcp_endpoint>
          MCP_BUNDLE=${CMAKE_BINARY_DIR}/gen/mcp/Tamsolix-for-Claude.mcpb
          node --test ${CMAKE_SOURCE_DIR}/tests/mcp_client/bridge_test.mjs)
set_tests_properties(mcp_bridge_sdk PROPERTIES LABELS no-sanitizer TIMEOUT 300)
