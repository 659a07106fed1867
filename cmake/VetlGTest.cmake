# GoogleTest for the native suites, included once by the top level when the
# suites are built: the installed package for a native build, and Debian's
# shipped sources (/usr/src/googletest) built with the project's toolchain
# for a cross build, since the installed libraries are for the build machine.
# Either way the targets are GTest::gtest, GTest::gtest_main and GTest::gmock
# (the sources define those aliases themselves since GoogleTest 1.11).
include_guard(GLOBAL)
if(CMAKE_CROSSCOMPILING)
  set(VETL_GTEST_SOURCE_DIR "/usr/src/googletest" CACHE PATH "GoogleTest sources for cross builds")
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  add_subdirectory("${VETL_GTEST_SOURCE_DIR}" "${PROJECT_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
  foreach(library gtest gtest_main gmock gmock_main)
    # Not our code: its warnings are no error of ours, whatever the preset says.
    set_target_properties(${library} PROPERTIES COMPILE_WARNING_AS_ERROR OFF)
  endforeach()
else()
  find_package(GTest REQUIRED)
endif()
include(GoogleTest)
