# The glibc baseline of the Linux natives that ship in the jar (libvetl.so and
# libvetlusdt.so): they import no symbol version newer than
# VETL_GLIBC_BASELINE and need no shared library but glibc's own, so that the
# jar loads on any Linux server of the last decade, built on a new one.
#
#   vetl_glibc_baseline(<target>)
#     links the C++ and GCC runtimes into the module, binds the glibc
#     functions whose default version is newer to their old versions
#     (src/linux/glibc), and names libdl and libpthread as needed libraries:
#     before glibc 2.34 the old versions live there, not in libc. Sections
#     nothing refers to are dropped: the C++ runtime's archive members hold
#     more than the module calls (std::random_device beside the strings,
#     with arc4random of glibc 2.36), and what is dropped imports nothing.
#
# tests/binary/check_glibc_baseline.sh reads the result. Sanitizer builds are
# not shipped, and their runtimes intercept the very functions bound here:
# they keep the build machine's glibc.

set(VETL_GLIBC_BASELINE 2.17)

function(vetl_glibc_baseline target)
  if(WIN32 OR VETL_SANITIZE OR NOT CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
    return()
  endif()
  set(glibc "${PROJECT_SOURCE_DIR}/src/linux/glibc")
  set(sources "${glibc}/glibc_forwarders.cpp" "${glibc}/dl_find_object.cpp")
  target_sources(${target} PRIVATE ${sources})
  # One section per forwarder, so that those the module does not call go.
  set_property(SOURCE ${sources} TARGET_DIRECTORY ${target} APPEND PROPERTY COMPILE_OPTIONS -ffunction-sections)
  target_link_options(${target} PRIVATE -static-libstdc++ -static-libgcc "LINKER:--gc-sections"
                      "LINKER:--push-state,--no-as-needed,-l:libdl.so.2,-l:libpthread.so.0,--pop-state")
endfunction()
