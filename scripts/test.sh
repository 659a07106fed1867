#!/usr/bin/env bash
# The whole test suite, from a fresh clone on Debian 12: installs what is
# missing, checks the format, then configures, builds and tests, in turn:
#   format         clang-format finds nothing to change in the C++ sources,
#                  checkstyle nothing to report in the Java sources
#                  (.checkstyle.xml), shfmt nothing in the shell scripts
#                  (.editorconfig has the style), and shellcheck nothing to
#                  report (.shellcheckrc)
#   mingw          vetl.dll and the jvm.dll hosts, cross-built, tested under
#                  Wine; first, so that the default build's jar carries vetl.dll
#   aarch64        libvetl.so and the USDT host cross-built for Linux AArch64,
#                  their suites under qemu-user, the Java ones in Debian's
#                  arm64 JDK 17; before default, whose jar then carries them
#   release        scripts/release.sh: the three platforms' Release builds and
#                  the release's checks, into build/release; before default,
#                  whose Maven suite then takes its artifacts too
#   default        GCC: libvetl.so, the reference hosts, the jar, the
#                  fake-JNIEnv suites, the binary checks and the suites in real
#                  JVMs (JDK 11, 17 and 25; JDK 11 from Debian 11, ensure_jdk11)
#   asan           Clang with AddressSanitizer and UndefinedBehaviorSanitizer,
#                  and the fuzzer for a short bounded run
#   tsan           Clang with ThreadSanitizer
#   release-gcc    a plain Release configure, as a user types it, with GCC:
#   release-clang  and with Clang; no preset, so warnings are not errors;
#                  the suites of the natives, in JVMs on JDK 17
# Pass names from this list to run only those.
set -euo pipefail
. "$(dirname "$0")/lib/ensure_packages.sh"
cd "$(dirname "$0")/.."

packages=(
    cmake make g++ clang clang-format libclang-rt-14-dev binutils shfmt shellcheck checkstyle
    googletest libgtest-dev libgmock-dev libbenchmark-dev valgrind
    openjdk-17-jdk-headless junit5 libasm-java
    libelf-dev elfutils bpftrace gdb gdb-multiarch systemtap-sdt-dev
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64
    # perf, beside bpftrace and gdb, for the USDT host's Java suites
    linux-perf
    # bindfs: a FUSE file system, for the USDT host's object files there and
    # the jar suite's extraction folders whose file system reports other owners
    bindfs
    # jq, for the listing suite's reading of vetl-probes --json
    jq
    # Debian's Tomcat 10 and its manager, for the redeploy suite
    tomcat10 tomcat10-admin
    # Maven and the plugins a project needs offline, for the Maven suite
    maven libmaven-compiler-plugin-java libmaven-resources-plugin-java
)
ensure_packages "${packages[@]}"

# The aarch64 step's: the cross compiler, qemu-user run through binfmt_misc
# (the JVM and the processes the suites start are aarch64 programs), gdb for
# other architectures, and Debian's arm64 packages the suites run on.
prepare_aarch64() {
    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    if ! dpkg --print-foreign-architectures | grep -qx arm64; then
        "${sudo[@]}" dpkg --add-architecture arm64
        "${sudo[@]}" apt-get update -q
    fi
    ensure_packages g++-aarch64-linux-gnu qemu-user-static binfmt-support gdb-multiarch \
        libc6:arm64 libstdc++6:arm64 libelf-dev:arm64 openjdk-17-jdk-headless:arm64
    mountpoint -q /proc/sys/fs/binfmt_misc ||
        "${sudo[@]}" mount -t binfmt_misc binfmt_misc /proc/sys/fs/binfmt_misc
    [ -e /proc/sys/fs/binfmt_misc/qemu-aarch64 ] || "${sudo[@]}" update-binfmts --enable qemu-aarch64
    if ! grep -qx enabled /proc/sys/fs/binfmt_misc/qemu-aarch64; then
        echo "aarch64: qemu-aarch64 is not registered with binfmt_misc" >&2
        return 1
    fi
}

ensure_jdk11

jobs=$(nproc)
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$jobs}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$jobs}

check_format() {
    local sources java_sources scripts
    if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        sources=$(git ls-files '*.cpp' '*.h')
        java_sources=$(git ls-files '*.java')
        # shfmt -f keeps the shell scripts: *.sh, and others by their first line.
        scripts=$(git ls-files | xargs shfmt -f)
    else
        sources=$(find src host tests bench demo -name '*.cpp' -o -name '*.h')
        java_sources=$(find java host tests bench demo -name '*.java')
        scripts=$(shfmt -f scripts tests bench cmake .ci)
    fi
    # Each check runs, so that one run reports all there is to fix.
    local failed=()
    # shellcheck disable=SC2086 # one file name a word
    clang-format --dry-run --Werror $sources || failed+=(clang-format)
    local report
    # shellcheck disable=SC2086
    if ! report=$(checkstyle -c .checkstyle.xml $java_sources 2>&1); then
        grep -v -x -E 'Starting audit...|Audit done.' <<<"$report"
        failed+=(checkstyle)
    fi
    # shellcheck disable=SC2086
    shfmt -d $scripts || failed+=(shfmt)
    # shellcheck disable=SC2086
    shellcheck $scripts || failed+=(shellcheck)
    if [ ${#failed[@]} -gt 0 ]; then
        echo "format: ${failed[*]} found something (above)"
        return 1
    fi
    echo "format: $(wc -w <<<"$sources") C++ files as .clang-format has them," \
        "$(wc -w <<<"$java_sources") Java files as .checkstyle.xml has them," \
        "$(wc -w <<<"$scripts") shell scripts as .editorconfig has them, shellcheck silent"
}

# The compiler changes the natives only: their suites run, and those in real
# JVMs on JDK 17; the jar loader's, Maven's and the other JDKs' runs of the
# same natives are the default step's.
release_build() {
    local compiler="$1" dir="build/$2"
    cmake -B "$dir" --fresh -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER="$compiler"
    cmake --build "$dir"
    ctest --test-dir "$dir" --output-on-failure --timeout 900 --label-exclude 'jar|maven|jdk11|jdk25'
}

steps=("$@")
[ ${#steps[@]} -gt 0 ] || steps=(format mingw aarch64 release default asan tsan release-gcc release-clang)
for step in "${steps[@]}"; do
    echo "=== $step"
    started=$SECONDS
    case "$step" in
        format) check_format ;;
        aarch64) prepare_aarch64 && cmake --workflow --preset aarch64 --fresh ;;
        release) scripts/release.sh ;;
        release-gcc) release_build g++ release-gcc ;;
        release-clang) release_build clang++ release-clang ;;
        *) cmake --workflow --preset "$step" --fresh ;;
    esac
    echo "=== $step: $((SECONDS - started)) s"
done
echo "=== all passed: ${steps[*]}"
