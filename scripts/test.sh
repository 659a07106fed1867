#!/usr/bin/env bash
# The whole test suite, from a fresh clone on Debian 12: installs what is
# missing, checks the format, then configures, builds and tests, in turn:
#   format         clang-format finds nothing to change in the C++ sources
#   mingw          vetl.dll and the jvm.dll hosts, cross-built, tested under
#                  Wine; first, so that the default build's jar carries vetl.dll
#   default        GCC: libvetl.so, the reference hosts, the jar, the
#                  fake-JNIEnv suites, the binary checks and the suites in real
#                  JVMs (JDK 17 and 25)
#   asan           Clang with AddressSanitizer and UndefinedBehaviorSanitizer,
#                  and the fuzzer for a short bounded run
#   tsan           Clang with ThreadSanitizer
#   release-gcc    a plain Release configure, as a user types it, with GCC:
#   release-clang  and with Clang; no preset, so warnings are not errors
# Pass names from this list to run only those.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/ensure_packages.sh

packages=(
  cmake make g++ clang clang-format libclang-rt-14-dev binutils
  googletest libgtest-dev libgmock-dev libbenchmark-dev valgrind
  openjdk-17-jdk-headless junit5 libasm-java
  libelf-dev elfutils bpftrace gdb systemtap-sdt-dev
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64
  # perf, beside bpftrace and gdb, for the USDT host's Java suites
  linux-perf
  # Maven and the plugins a project needs offline, for the Maven suite
  maven libmaven-compiler-plugin-java libmaven-resources-plugin-java
)
ensure_packages "${packages[@]}"

jobs=$(nproc)
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$jobs}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$jobs}

check_format() {
  local sources
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    sources=$(git ls-files '*.cpp' '*.h')
  else
    sources=$(find src host tests bench demo -name '*.cpp' -o -name '*.h')
  fi
  # shellcheck disable=SC2086
  clang-format --dry-run --Werror $sources
  echo "format: $(wc -w <<<"$sources") files as .clang-format has them"
}

release_build() {
  local compiler="$1" dir="build/$2"
  cmake -B "$dir" --fresh -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER="$compiler"
  cmake --build "$dir"
  ctest --test-dir "$dir" --output-on-failure --timeout 900
}

steps=("$@")
[ ${#steps[@]} -gt 0 ] || steps=(format mingw default asan tsan release-gcc release-clang)
for step in "${steps[@]}"; do
  echo "=== $step"
  case "$step" in
    format) check_format ;;
    release-gcc) release_build g++ release-gcc ;;
    release-clang) release_build clang++ release-clang ;;
    *) cmake --workflow --preset "$step" --fresh ;;
  esac
done
echo "=== all passed: ${steps[*]}"
