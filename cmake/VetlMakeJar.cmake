# Makes the jar for users (cmake -P, from VetlJar.cmake): the classes of
# CLASSES, the manifest MANIFEST and, after "--", natives given as
# <entry in the jar>=<file>, each with its SHA-256 in <entry>.sha256, into
# OUTPUT; with POM and MAVEN_PATH (<group>/<artifact>), the pom under
# META-INF/maven as Maven's own jars carry it; with LICENSE, that file as
# META-INF/LICENSE; with VERSION, the module's version. A native of folder
# <os>-<arch> is stripped when STRIP_<os>-<arch> names that platform's strip
# (GNU strip or mingw-w64's): of its debug information, and on Windows of its
# symbol table too.
set(natives "")
set(after_separator FALSE)
foreach(index RANGE 1 ${CMAKE_ARGC})
  if(index EQUAL CMAKE_ARGC)
    break()
  endif()
  if(after_separator)
    list(APPEND natives "${CMAKE_ARGV${index}}")
  elseif(CMAKE_ARGV${index} STREQUAL "--")
    set(after_separator TRUE)
  endif()
endforeach()

file(REMOVE_RECURSE "${STAGING}")
file(MAKE_DIRECTORY "${STAGING}")
file(ARCHIVE_EXTRACT INPUT "${CLASSES}" DESTINATION "${STAGING}")
# The jar tool writes the manifest anew; the rest of META-INF (the service
# list) stays.
file(REMOVE "${STAGING}/META-INF/MANIFEST.MF")
foreach(native IN LISTS natives)
  string(FIND "${native}" "=" split)
  string(SUBSTRING "${native}" 0 ${split} entry)
  math(EXPR start "${split} + 1")
  string(SUBSTRING "${native}" ${start} -1 file)
  get_filename_component(folder "${STAGING}/${entry}" DIRECTORY)
  file(MAKE_DIRECTORY "${folder}")
  string(REGEX REPLACE "/.*" "" platform "${entry}")
  if(STRIP_${platform})
    # The loader binds the exports and imports through the dynamic symbol
    # table (ELF) and the export and import tables (PE), which stay. An ELF
    # native keeps its symbol table, which tracers name its frames by (the
    # loaded copies stay in the user's cache); a PE one loses it all.
    set(strip_option --strip-all)
    if(platform MATCHES "^linux-")
      set(strip_option --strip-debug)
    endif()
    execute_process(COMMAND "${STRIP_${platform}}" ${strip_option} -o "${STAGING}/${entry}" "${file}"
                    RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "${STRIP_${platform}} failed (${status}) on ${file}")
    endif()
  else()
    file(COPY_FILE "${file}" "${STAGING}/${entry}" ONLY_IF_DIFFERENT)
  endif()
  # The loader checks the bytes it copies out against this before it loads them.
  file(SHA256 "${STAGING}/${entry}" digest)
  file(WRITE "${STAGING}/${entry}.sha256" "${digest}\n")
endforeach()

if(DEFINED POM)
  file(MAKE_DIRECTORY "${STAGING}/META-INF/maven/${MAVEN_PATH}")
  file(COPY_FILE "${POM}" "${STAGING}/META-INF/maven/${MAVEN_PATH}/pom.xml")
endif()
if(DEFINED LICENSE)
  file(COPY_FILE "${LICENSE}" "${STAGING}/META-INF/LICENSE")
endif()
set(module_version "")
if(DEFINED VERSION)
  set(module_version --module-version "${VERSION}")
endif()

file(REMOVE "${OUTPUT}.part")
execute_process(
  COMMAND "${JAR_TOOL}" --create --file "${OUTPUT}.part" --manifest "${MANIFEST}" ${module_version} -C "${STAGING}" .
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "jar failed (${status}) making ${OUTPUT}")
endif()
file(RENAME "${OUTPUT}.part" "${OUTPUT}")
