# The front end: ui/ is built with npm and vite into the build folder, each
# file of its output is compressed with the brotli tool, and embed_files
# compiles the compressed files into the library (see src/app/asset_store.h).
# The output's file names are never listed here: whatever vite writes is embedded.
find_program(TAMSOLIX_NPM npm REQUIRED)
find_program(TAMSOLIX_BROTLI brotli REQUIRED)

set(TAMSOLIX_UI_DIR ${CMAKE_SOURCE_DIR}/ui)
set(TAMSOLIX_UI_DIST ${CMAKE_BINARY_DIR}/ui-dist)
set(TAMSOLIX_UI_GEN ${CMAKE_BINARY_DIR}/gen/embedded_ui.cpp)
file(GLOB_RECURSE TAMSOLIX_UI_SOURCES CONFIGURE_DEPENDS
  ${TAMSOLIX_UI_DIR}/src/*.ts ${TAMSOLIX_UI_DIR}/src/*.tsx ${TAMSOLIX_UI_DIR}/src/*.css)
list(FILTER TAMSOLIX_UI_SOURCES EXCLUDE REGEX "\\.test\\.tsx?$")

add_custom_command(
  OUTPUT ${TAMSOLIX_UI_GEN}
  COMMAND ${CMAKE_COMMAND}
          -DUI_DIR=${TAMSOLIX_UI_DIR} -DDIST=${TAMSOLIX_UI_DIST}
          -DSTAGE=${CMAKE_BINARY_DIR}/ui-br -DOUT=${TAMSOLIX_UI_GEN}
          -DNPM=${TAMSOLIX_NPM} -DBROTLI=${TAMSOLIX_BROTLI} -DEMBED=$<TARGET_FILE:embed_files>
          -P ${CMAKE_SOURCE_DIR}/cmake/frontend_build.cmake
  DEPENDS embed_files ${TAMSOLIX_UI_SOURCES}
          ${TAMSOLIX_UI_DIR}/index.html ${TAMSOLIX_UI_DIR}/package.json
          ${TAMSOLIX_UI_DIR}/package-lock.json ${TAMSOLIX_UI_DIR}/vite.config.ts
          ${TAMSOLIX_UI_DIR}/tsconfig.json ${CMAKE_SOURCE_DIR}/cmake/frontend_build.cmake
  COMMENT "Building and embedding the front end"
  VERBATIM)
target_sources(tamsolix_lib PRIVATE ${TAMSOLIX_UI_GEN})
