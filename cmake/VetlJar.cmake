# The jar for users, ${VETL_JAR} = build/<dir>/java/vetl-<version>.jar: the
# framework's classes, a manifest with the module name, and the natives this
# build made, at /<os>-<arch>/<file> as zstd-jni, sqlite-jdbc and
# netty-tcnative lay theirs out; norv.tracing.dtrace.JVM loads the copy for
# the running platform when java.library.path has none.
#
# VETL_JAR_NATIVES lists the natives as <entry in the jar>=<file>; the file may
# be a generator expression. Included after the modules it names are defined.
# A Linux build also carries the Windows library when one is built:
# VETL_JAR_WINDOWS_LIBRARY names it, and by default it is the mingw preset's
# in this source tree when that exists at configure time. A Linux x86-64
# build carries the linux-aarch64 natives the same way: those of the build
# tree VETL_JAR_AARCH64_BUILD, by default the aarch64 preset's.
#
# The jar's copies are stripped, each with its own platform's strip (STRIP_<os>-<arch>
# of VetlMakeJar.cmake): users load them and need no debug information, most
# of a RelWithDebInfo build's file; the Linux ones keep their symbol table, for
# tracers' stacks. The build tree keeps the unstripped files for debuggers.

list(PREPEND VETL_JAR_NATIVES "${VETL_NATIVE_PLATFORM}/$<TARGET_FILE_NAME:vetl>=$<TARGET_FILE:vetl>")
set(strip_tools "")
if(VETL_NATIVE_PLATFORM)
  list(APPEND strip_tools "-DSTRIP_${VETL_NATIVE_PLATFORM}=${CMAKE_STRIP}")
else()
  # The loader knows no other platform; a copy there would never be loaded.
  message(STATUS "The jar: no native for ${CMAKE_SYSTEM_NAME} on ${CMAKE_SYSTEM_PROCESSOR}")
  list(REMOVE_AT VETL_JAR_NATIVES 0)
endif()

if(NOT WIN32)
  set(VETL_JAR_WINDOWS_LIBRARY "" CACHE FILEPATH
      "vetl.dll for the jar's windows-x86_64 (empty: build/mingw/lib/vetl.dll of this source tree when it exists)")
  set(windows_library "${VETL_JAR_WINDOWS_LIBRARY}")
  if(NOT windows_library AND EXISTS "${PROJECT_SOURCE_DIR}/build/mingw/lib/vetl.dll")
    set(windows_library "${PROJECT_SOURCE_DIR}/build/mingw/lib/vetl.dll")
  endif()
  if(windows_library)
    if(NOT EXISTS "${windows_library}")
      message(FATAL_ERROR "VETL_JAR_WINDOWS_LIBRARY: ${windows_library} does not exist")
    endif()
    list(APPEND VETL_JAR_NATIVES "windows-x86_64/vetl.dll=${windows_library}")
    find_program(VETL_MINGW_STRIP x86_64-w64-mingw32-strip)
    if(NOT VETL_MINGW_STRIP)
      message(WARNING "x86_64-w64-mingw32-strip not found: the jar's vetl.dll keeps its symbols")
    endif()
    list(APPEND strip_tools "-DSTRIP_windows-x86_64=${VETL_MINGW_STRIP}")
    message(STATUS "The jar carries ${windows_library} as windows-x86_64/vetl.dll")
  endif()
endif()

if(VETL_NATIVE_PLATFORM STREQUAL "linux-x86_64")
  set(VETL_JAR_AARCH64_BUILD "" CACHE PATH
      "A build tree of the aarch64 preset, whose natives the jar carries as linux-aarch64 (empty: build/aarch64 of this source tree when it has them)")
  set(aarch64_build "${VETL_JAR_AARCH64_BUILD}")
  set(aarch64_natives lib/libvetl.so host/usdt/libvetlusdt.so)
  if(NOT aarch64_build AND EXISTS "${PROJECT_SOURCE_DIR}/build/aarch64/lib/libvetl.so"
     AND EXISTS "${PROJECT_SOURCE_DIR}/build/aarch64/host/usdt/libvetlusdt.so")
    set(aarch64_build "${PROJECT_SOURCE_DIR}/build/aarch64")
  endif()
  if(aarch64_build)
    foreach(native IN LISTS aarch64_natives)
      if(NOT EXISTS "${aarch64_build}/${native}")
        message(FATAL_ERROR "VETL_JAR_AARCH64_BUILD: ${aarch64_build}/${native} does not exist")
      endif()
      get_filename_component(name "${native}" NAME)
      list(APPEND VETL_JAR_NATIVES "linux-aarch64/${name}=${aarch64_build}/${native}")
    endforeach()
    load_cache("${aarch64_build}" READ_WITH_PREFIX aarch64_ CMAKE_STRIP)
    list(APPEND strip_tools "-DSTRIP_linux-aarch64=${aarch64_CMAKE_STRIP}")
    message(STATUS "The jar carries the natives of ${aarch64_build} as linux-aarch64")
  endif()
endif()

# Maven's coordinates of the jar (VetlMaven.cmake), and the project's address
# in the pom: the group's name as a host under no real domain, until the
# project has one of its own.
set(VETL_MAVEN_GROUP norv.tracing)
set(VETL_MAVEN_ARTIFACT vetl)
set(VETL_PROJECT_URL "https://tracing.norv/vetl" CACHE STRING
    "The project's home page, in the pom's url, scm and developers (its git repository: <url>.git)")
# Every jar of the build carries the license, as META-INF/LICENSE.
set(VETL_LICENSE_DIR "${PROJECT_BINARY_DIR}/java/license")
configure_file("${PROJECT_SOURCE_DIR}/LICENSE" "${VETL_LICENSE_DIR}/META-INF/LICENSE" COPYONLY)
set(VETL_JAR "${PROJECT_BINARY_DIR}/java/vetl-${PROJECT_VERSION}.jar")
set(VETL_POM "${PROJECT_BINARY_DIR}/java/vetl-${PROJECT_VERSION}.pom")
configure_file("${CMAKE_CURRENT_LIST_DIR}/vetl.pom.in" "${VETL_POM}" @ONLY)
set(manifest "${PROJECT_BINARY_DIR}/java/vetl.manifest")
file(CONFIGURE OUTPUT "${manifest}" CONTENT [[
Implementation-Title: @PROJECT_NAME@
Implementation-Version: @PROJECT_VERSION@
]] @ONLY)

get_target_property(classes_jar vetl_framework JAR_FILE)
set(native_files "")
foreach(native IN LISTS VETL_JAR_NATIVES)
  string(FIND "${native}" "=" split)
  math(EXPR start "${split} + 1")
  string(SUBSTRING "${native}" ${start} -1 file)
  list(APPEND native_files "${file}")
endforeach()

add_custom_command(
  OUTPUT "${VETL_JAR}"
  COMMAND "${CMAKE_COMMAND}" "-DJAR_TOOL=${Java_JAR_EXECUTABLE}" "-DCLASSES=${classes_jar}"
          "-DMANIFEST=${manifest}" "-DSTAGING=${PROJECT_BINARY_DIR}/java/jar-contents" "-DOUTPUT=${VETL_JAR}"
          "-DPOM=${VETL_POM}" "-DMAVEN_PATH=${VETL_MAVEN_GROUP}/${VETL_MAVEN_ARTIFACT}"
          "-DVERSION=${PROJECT_VERSION}" "-DLICENSE=${VETL_LICENSE_DIR}/META-INF/LICENSE" ${strip_tools}
          -P "${CMAKE_CURRENT_LIST_DIR}/VetlMakeJar.cmake" -- ${VETL_JAR_NATIVES}
  DEPENDS vetl_framework "${classes_jar}" "${manifest}" "${VETL_POM}" "${VETL_LICENSE_DIR}/META-INF/LICENSE"
          ${native_files}
          "${CMAKE_CURRENT_LIST_DIR}/VetlMakeJar.cmake"
  COMMENT "The jar: vetl-${PROJECT_VERSION}.jar"
  VERBATIM)
add_custom_target(vetl_jar ALL DEPENDS "${VETL_JAR}")
include(VetlMaven)
