# Unity builds: the files of one folder are compiled a few at a time as one
# translation unit, so the large headers they share (the standard library,
# Boost.Asio, GTK, nlohmann/json, GoogleTest) are parsed once per batch rather
# than once per file. That roughly halves the CPU time of a build from
# scratch, which is what decides how long `make test` takes on a small machine.
#
# A batch never spans two folders: files of one folder are written to sit
# together, so their file-local helpers are the ones least likely to meet a
# same-named helper that would be picked in their place without a word.
# Files whose file-local names clash with a neighbour's in a way that cannot
# be renamed away are compiled on their own (TAMSOLIX_UNITY_SKIP below); the
# patterns match paths relative to the top folder, so a rule whose file has
# moved simply matches nothing.
option(TAMSOLIX_UNITY "Compile the files of each folder in batches as one unit" ON)
set(TAMSOLIX_UNITY_BATCH 8 CACHE STRING "Most files compiled together in one unit")

set(TAMSOLIX_UNITY_SKIP
  # A member of the peer's state has a type from the file's anonymous
  # namespace, which the compiler flags once the file is included in another.
  "^tests/peers/microsoft_identity_peer\\.cpp$"
  )

# tamsolix_unity(<target>...): batches the target's sources below the top
# folder; generated sources (in the build folder) stay units of their own.
function(tamsolix_unity)
  if(NOT TAMSOLIX_UNITY)
    return()
  endif()
  foreach(target ${ARGN})
    get_target_property(sources ${target} SOURCES)
    set(dirs)
    set(batched)
    foreach(src ${sources})
      if(NOT src MATCHES "\\.cpp$")
        continue()
      endif()
      get_filename_component(path ${src} ABSOLUTE)
      string(FIND "${path}" "${CMAKE_BINARY_DIR}/" in_build)
      file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${path})
      if(in_build EQUAL 0 OR rel MATCHES "^\\.\\./")
        continue()
      endif()
      set(skip OFF)
      foreach(pattern ${TAMSOLIX_UNITY_SKIP})
        if(rel MATCHES "${pattern}")
          set(skip ON)
        endif()
      endforeach()
      if(skip)
        continue()
      endif()
      get_filename_component(dir ${rel} DIRECTORY)
      string(MAKE_C_IDENTIFIER "${dir}" key)
      if(NOT DEFINED files_${key})
        list(APPEND dirs ${key})
        set(files_${key})
      endif()
      list(APPEND files_${key} ${path})
    endforeach()
    # Each folder's files are spread evenly over as few batches as the size
    # allows (ten files make two batches of five, not eight and two).
    foreach(key ${dirs})
      list(LENGTH files_${key} count)
      math(EXPR batches "(${count} + ${TAMSOLIX_UNITY_BATCH} - 1) / ${TAMSOLIX_UNITY_BATCH}")
      set(index 0)
      foreach(path ${files_${key}})
        math(EXPR batch "${index} * ${batches} / ${count}")
        set_source_files_properties(${path} PROPERTIES UNITY_GROUP "${key}_${batch}")
        math(EXPR index "${index} + 1")
      endforeach()
    endforeach()
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  endforeach()
endfunction()
