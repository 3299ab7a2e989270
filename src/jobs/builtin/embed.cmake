# The built-in jobs' job.toml and SKILL.md texts, carried inside the program
# byte for byte (names are paths below src/jobs/builtin, "ai_check/job.toml").
file(GLOB TAMSOLIX_JOB_TEXTS CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/src/jobs/builtin/*/job.toml
  ${CMAKE_SOURCE_DIR}/src/jobs/builtin/*/SKILL.md)
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/gen/job_texts.cpp
  COMMAND embed_files ${CMAKE_BINARY_DIR}/gen/job_texts.cpp tamsolix::jobs::embedded
          --base ${CMAKE_SOURCE_DIR}/src/jobs/builtin ${TAMSOLIX_JOB_TEXTS}
  DEPENDS embed_files ${TAMSOLIX_JOB_TEXTS}
  COMMENT "Embedding the built-in job definitions")
target_sources(tamsolix_lib PRIVATE ${CMAKE_BINARY_DIR}/gen/job_texts.cpp)
