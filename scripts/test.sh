#!/usr/bin/env bash
# The whole test suite, from a fresh clone on Debian 12: installs what is
# missing, then configures, builds and tests every preset:
#   default  GCC: libvetl.so, the reference hosts, the fake-JNIEnv suites, the
#            binary checks and the JUnit suites in real JVMs (JDK 17 and 25)
#   asan     Clang with AddressSanitizer and UndefinedBehaviorSanitizer, and
#            the fuzzer for a short bounded run
#   tsan     Clang with ThreadSanitizer
#   mingw    vetl.dll and the jvm.dll hosts, cross-built, tested under Wine
# Pass preset names to run only those.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/ensure_packages.sh

packages=(
  cmake make g++ clang libclang-rt-14-dev binutils
  googletest libgtest-dev libgmock-dev libbenchmark-dev valgrind
  openjdk-17-jdk-headless junit5 libasm-java
  libelf-dev elfutils bpftrace gdb systemtap-sdt-dev
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64
  # perf, beside bpftrace and gdb, for the USDT host's Java suites
  linux-perf
)
ensure_packages "${packages[@]}"

jobs=$(nproc)
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$jobs}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$jobs}

presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(default asan tsan mingw)
for preset in "${presets[@]}"; do
  echo "=== $preset"
  cmake --workflow --preset "$preset" --fresh
done
echo "=== all presets passed: ${presets[*]}"
