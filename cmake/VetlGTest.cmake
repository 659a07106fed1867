# GoogleTest for the native suites: the installed package for a native build,
# and Debian's shipped sources (/usr/src/googletest) built with the project's
# toolchain for a cross build, since the installed libraries are for the build
# machine. Either way the targets are GTest::gtest, GTest::gtest_main and
# GTest::gmock.
if(CMAKE_CROSSCOMPILING)
  set(VETL_GTEST_SOURCE_DIR "/usr/src/googletest" CACHE PATH "GoogleTest sources for cross builds")
  if(NOT TARGET gtest)
    set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
    set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
    add_subdirectory("${VETL_GTEST_SOURCE_DIR}" "${PROJECT_BINARY_DIR}/googletest" EXCLUDE_FROM_ALL SYSTEM)
  endif()
  foreach(library gtest gtest_main gmock gmock_main)
    if(NOT TARGET GTest::${library})
      add_library(GTest::${library} ALIAS ${library})
    endif()
  endforeach()
else()
  find_package(GTest REQUIRED)
  if(NOT TARGET GTest::gmock)
    find_library(VETL_GMOCK_LIBRARY gmock REQUIRED)
    add_library(GTest::gmock UNKNOWN IMPORTED)
    set_target_properties(GTest::gmock PROPERTIES IMPORTED_LOCATION "${VETL_GMOCK_LIBRARY}"
                                                  INTERFACE_LINK_LIBRARIES GTest::gtest)
  endif()
endif()
include(GoogleTest)
