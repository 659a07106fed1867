# Windows specifics of the build: vetl.dll with exactly its five exports and
# its imports from jvm.dll, and the reference hosts, each a jvm.dll.
#
# Every module depends on nothing but jvm.dll (vetl.dll only), KERNEL32.dll
# and the C runtime: the GCC runtime, libstdc++ and winpthread are linked in
# statically, so a module can be copied next to any program and load.

if(NOT MINGW)
  message(FATAL_ERROR "The Windows build is set up for mingw-w64 only "
                      "(cmake/toolchains/x86_64-w64-mingw32.cmake)")
endif()
if(NOT CMAKE_DLLTOOL)
  find_program(CMAKE_DLLTOOL NAMES x86_64-w64-mingw32-dlltool dlltool REQUIRED)
endif()

set(VETL_WINDOWS_NATIVE_DIR "${PROJECT_SOURCE_DIR}/src/windows/native")

# Links the language and thread runtimes into the module itself.
function(vetl_windows_static_runtime target)
  target_link_options(${target} PRIVATE -static -static-libgcc -static-libstdc++)
endfunction()

# The import library for the allocator of jvm.dll, made from a module-definition
# file of ours rather than taken from any particular jvm.dll, the reference
# host's included.
function(vetl_windows_jvm_imports)
  set(definition "${VETL_WINDOWS_NATIVE_DIR}/jvm_imports.def")
  set(library "${PROJECT_BINARY_DIR}/lib/libjvm_imports.a")
  add_custom_command(
    OUTPUT "${library}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${PROJECT_BINARY_DIR}/lib"
    COMMAND "${CMAKE_DLLTOOL}" --machine i386:x86-64 --input-def "${definition}"
            --dllname jvm.dll --output-lib "${library}"
    DEPENDS "${definition}"
    COMMENT "Import library for jvm.dll's allocator"
    VERBATIM)
  add_custom_target(vetl_jvm_imports DEPENDS "${library}")
  set(VETL_JVM_IMPORT_LIBRARY "${library}" PARENT_SCOPE)
endfunction()

function(vetl_windows_library target)
  vetl_windows_jvm_imports()
  # vetl.dll, not libvetl.dll: the JVM loads it as System.loadLibrary("vetl").
  set_target_properties(${target} PROPERTIES PREFIX "" ARCHIVE_OUTPUT_DIRECTORY "${PROJECT_BINARY_DIR}/lib")
  target_sources(${target} PRIVATE "${VETL_WINDOWS_NATIVE_DIR}/vetl.def")
  add_dependencies(${target} vetl_jvm_imports)
  target_link_libraries(${target} PRIVATE "${VETL_JVM_IMPORT_LIBRARY}")
  # The module-definition file names the exports; nothing is exported by
  # default, whatever the static runtime carries.
  target_link_options(${target} PRIVATE -Wl,--exclude-all-symbols)
  vetl_windows_static_runtime(${target})
endfunction()

function(vetl_windows_host target)
  # jvm.dll: the name the library imports from and looks up.
  set_target_properties(${target} PROPERTIES PREFIX "" IMPORT_PREFIX "lib")
  target_link_options(${target} PRIVATE -Wl,--exclude-all-symbols)
  vetl_windows_static_runtime(${target})
endfunction()

# The Wine prefix that the toolchain's emulator runs the tests in, made by the
# build: a fresh prefix takes several seconds to create, longer than test
# discovery waits for a program to list its tests.
if(VETL_WINE_PREFIX AND CMAKE_CROSSCOMPILING_EMULATOR)
  add_custom_command(
    OUTPUT "${VETL_WINE_PREFIX}/.vetl-ready"
    COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR}
    COMMENT "Wine prefix for the tests"
    VERBATIM)
  add_custom_target(vetl_wine_prefix ALL DEPENDS "${VETL_WINE_PREFIX}/.vetl-ready")
endif()
