# Per-source compile definitions shared by every native target of the project.

# Defines VETL_SOURCE_PATH for each source of a target as its path from the
# project root, the form the site tags take ("JDK <path>:<line>").
function(vetl_name_sources target)
  get_target_property(sources ${target} SOURCES)
  get_target_property(source_dir ${target} SOURCE_DIR)
  foreach(source IN LISTS sources)
    if(source MATCHES "\\.(c|cc|cpp)$")
      get_filename_component(absolute "${source}" ABSOLUTE BASE_DIR "${source_dir}")
      file(RELATIVE_PATH relative "${PROJECT_SOURCE_DIR}" "${absolute}")
      set_property(SOURCE "${source}" TARGET_DIRECTORY ${target} APPEND PROPERTY
        COMPILE_DEFINITIONS "VETL_SOURCE_PATH=\"${relative}\"")
    endif()
  endforeach()
endfunction()
