# Run by frontend.cmake at build time: builds ui/ into DIST, compresses each
# file into STAGE with the same relative path, and embeds STAGE into OUT.
if(NOT EXISTS ${UI_DIR}/node_modules)
  execute_process(COMMAND ${NPM} ci --no-audit --no-fund WORKING_DIRECTORY ${UI_DIR}
                  COMMAND_ERROR_IS_FATAL ANY)
endif()
execute_process(
  COMMAND ${NPM} run --silent build -- --outDir ${DIST} --emptyOutDir --logLevel warn
  WORKING_DIRECTORY ${UI_DIR}
  COMMAND_ERROR_IS_FATAL ANY)
file(REMOVE_RECURSE ${STAGE})
file(GLOB_RECURSE built RELATIVE ${DIST} ${DIST}/*)
if(NOT built)
  message(FATAL_ERROR "the front-end build wrote no files")
endif()
set(staged)
foreach(rel ${built})
  get_filename_component(sub ${STAGE}/${rel} DIRECTORY)
  file(MAKE_DIRECTORY ${sub})
  execute_process(COMMAND ${BROTLI} --quality=11 --force --output=${STAGE}/${rel} ${DIST}/${rel}
                  COMMAND_ERROR_IS_FATAL ANY)
  list(APPEND staged ${STAGE}/${rel})
endforeach()
execute_process(COMMAND ${EMBED} ${OUT} tamsolix::app::embedded_ui --base ${STAGE} ${staged}
                COMMAND_ERROR_IS_FATAL ANY)
