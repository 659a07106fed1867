# Cross build for 64-bit Arm Linux with Debian's cross compiler
# (g++-aarch64-linux-gnu). Test programs, and the arm64 JVM of the Java
# suites, run under qemu-user: the programs through the emulator below, and
# whatever they start (child processes, the JVM) through binfmt_misc, which
# qemu-user-static registers (scripts/test.sh makes sure it is mounted).
# Libraries of the target come from Debian's arm64 packages (libc6:arm64,
# libelf-dev:arm64), installed beside the build machine's.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(VETL_AARCH64_TRIPLE aarch64-linux-gnu)
find_program(CMAKE_C_COMPILER NAMES ${VETL_AARCH64_TRIPLE}-gcc REQUIRED)
find_program(CMAKE_CXX_COMPILER NAMES ${VETL_AARCH64_TRIPLE}-g++ REQUIRED)

# The cross toolchain's own folder, then the multiarch folders of the arm64
# packages; programs of the build machine.
set(CMAKE_FIND_ROOT_PATH /usr/${VETL_AARCH64_TRIPLE} /)
set(CMAKE_LIBRARY_ARCHITECTURE ${VETL_AARCH64_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The target's dynamic loader is the one libc6:arm64 installs at its usual
# path, so qemu needs no sysroot.
if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(VETL_QEMU_AARCH64 NAMES qemu-aarch64-static qemu-aarch64 NO_CMAKE_FIND_ROOT_PATH)
  if(VETL_QEMU_AARCH64)
    set(CMAKE_CROSSCOMPILING_EMULATOR "${VETL_QEMU_AARCH64}")
  endif()
endif()
