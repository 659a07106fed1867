# Cross build for 64-bit Windows with Debian's mingw-w64 (g++-mingw-w64-x86-64).
# The -posix compilers, because the reference host uses std::mutex, which the
# win32 thread model of mingw-w64 does not provide. Test programs run under
# Wine through the emulator below.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(VETL_MINGW_TRIPLE x86_64-w64-mingw32)
find_program(CMAKE_C_COMPILER NAMES ${VETL_MINGW_TRIPLE}-gcc-posix REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${VETL_MINGW_TRIPLE}-g++-posix REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${VETL_MINGW_TRIPLE}-windres)
find_program(CMAKE_DLLTOOL NAMES ${VETL_MINGW_TRIPLE}-dlltool REQUIRED)
find_program(CMAKE_OBJDUMP NAMES ${VETL_MINGW_TRIPLE}-objdump)

# Programs carry their C++ and thread runtimes, which Wine cannot find: the
# mingw-w64 DLLs of this machine are on no path of a Windows process.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

# Headers and libraries of the target only; programs of the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${VETL_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Wine runs the test programs. Debian keeps wine64 out of PATH, in
# /usr/lib/wine. The wrapper gives every run the build tree's own prefix,
# which the build creates (cmake/VetlWindows.cmake).
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(VETL_WINE NAMES wine64 wine PATHS /usr/lib/wine NO_CMAKE_FIND_ROOT_PATH)
  if(VETL_WINE)
    set(VETL_WINE_PREFIX "${CMAKE_BINARY_DIR}/wine")
    set(CMAKE_CROSSCOMPILING_EMULATOR "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh;${VETL_WINE};${VETL_WINE_PREFIX}")
  endif()
endif()
