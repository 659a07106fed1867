#!/usr/bin/env bash
# The release, from a clone on Debian 12: installs what is missing, builds in
# Release with the tests off, each platform in a build directory of its own:
#   build/release-aarch64  libvetl.so and the USDT host for Linux AArch64 (cross)
#   build/release-mingw    vetl.dll for Windows x64 (cross)
#   build/release-x86_64   the Linux x86-64 natives, and the jar, which
#                          carries the other two's natives as well
# checks the jar (every platform's natives, each for its machine, the Linux
# ones on the glibc baseline, all stripped (of debug information; the Windows
# one of its symbol table too), their digests right; the module's
# version; the license in every jar, the pom's metadata; no service list in
# the sources jar; vetl-probes static for each Linux platform), and copies
# into the release folder (default build/release)
#   vetl-<version>.jar, vetl-<version>.pom, vetl-<version>-sources.jar,
#   vetl-<version>-javadoc.jar, vetl-probes-linux-x86_64,
#   vetl-probes-linux-aarch64 and SHA256SUMS, their digests.
# With --install, or --repository <dir>, it then installs the four into the
# local Maven repository (default ~/.m2/repository, or VETL_MAVEN_REPOSITORY).
# --check-only <build dir> runs the checks on the jar of that Linux x86-64
# build as it is (build/release-x86_64 after a release), and builds and
# copies nothing.
#   scripts/release.sh [--output <dir>] [--install | --repository <dir>]
#   scripts/release.sh --check-only <build dir>
# tests/maven/run_maven.sh --release <folder> builds and runs a Maven project
# on a release folder's artifacts.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
. "$here/lib/ensure_packages.sh"
. "$here/lib/cmake_cache.sh"
. "$here/lib/maven_release.sh"
cd "$here/.."

output=build/release
repository=""
check_only=no
build=build/release-x86_64
while [ $# -gt 0 ]; do
    case "$1" in
        --output)
            output=${2:?--output needs a folder}
            shift
            ;;
        --install) repository=${VETL_MAVEN_REPOSITORY:-$HOME/.m2/repository} ;;
        --repository)
            repository=${2:?--repository needs a folder}
            shift
            ;;
        --check-only)
            check_only=yes build=${2:?--check-only needs a build folder}
            shift
            ;;
        *)
            echo "usage: $0 [--output <dir>] [--install | --repository <dir>] | --check-only <build dir>" >&2
            exit 2
            ;;
    esac
    shift
done

ensure_packages cmake make g++ binutils openjdk-17-jdk-headless \
    g++-aarch64-linux-gnu binutils-aarch64-linux-gnu \
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64

export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
started=$SECONDS
root=$PWD

# The release builds no suite: the presets' test runs are scripts/test.sh's.
release_build() {
    local dir="build/$1"
    shift
    echo "=== $dir"
    cmake -B "$dir" --fresh -DCMAKE_BUILD_TYPE=Release -DVETL_BUILD_TESTS=OFF "$@"
    cmake --build "$dir"
}
if [ "$check_only" = no ]; then
    release_build release-aarch64 --toolchain cmake/toolchains/aarch64-linux-gnu.cmake
    release_build release-mingw --toolchain cmake/toolchains/x86_64-w64-mingw32.cmake
    release_build release-x86_64 -DCMAKE_CXX_COMPILER=g++ \
        "-DVETL_JAR_AARCH64_BUILD=$root/build/release-aarch64" \
        "-DVETL_JAR_WINDOWS_LIBRARY=$root/build/release-mingw/lib/vetl.dll"
fi

[ -f "$build/CMakeCache.txt" ] || {
    echo "$build: no build here" >&2
    exit 1
}
version=$(cmake_cached "$build" CMAKE_PROJECT_VERSION)
jar_tool=$(cmake_cached "$build" Java_JAR_EXECUTABLE)
base="vetl-$version"
artifacts=("$base.jar" "$base.pom" "$base-sources.jar" "$base-javadoc.jar")

echo "=== checking $build/java/$base.jar"
contents=$(mktemp -d)
trap 'rm -rf "$contents"' EXIT
failures=()
for artifact in "$base.jar" "$base-sources.jar" "$base-javadoc.jar"; do
    mkdir "$contents/$artifact"
    (cd "$contents/$artifact" && "$jar_tool" xf "$root/$build/java/$artifact")
    cmp -s LICENSE "$contents/$artifact/META-INF/LICENSE" || failures+=("$artifact: no META-INF/LICENSE of LICENSE")
done
jar="$contents/$base.jar"

# Each platform's natives: entry, that platform's objdump, and the file
# format of its machine as objdump names it.
natives=(
    "linux-x86_64/libvetl.so objdump elf64-x86-64"
    "linux-x86_64/libvetlusdt.so objdump elf64-x86-64"
    "linux-aarch64/libvetl.so aarch64-linux-gnu-objdump elf64-littleaarch64"
    "linux-aarch64/libvetlusdt.so aarch64-linux-gnu-objdump elf64-littleaarch64"
    "windows-x86_64/vetl.dll x86_64-w64-mingw32-objdump pei-x86-64"
)
found=$(cd "$jar" && find . -type f \( -path './linux-*' -o -path './windows-*' \) ! -name '*.sha256' | cut -c 3- | sort)
expected=$(printf '%s\n' "${natives[@]%% *}" | sort)
[ "$found" = "$expected" ] || failures+=("natives: $(tr '\n' ' ' <<<"$found"), not $(tr '\n' ' ' <<<"$expected")")
for native in "${natives[@]}"; do
    read -r entry objdump format <<<"$native"
    file="$jar/$entry"
    [ -f "$file" ] || continue
    if [ "$(cat "$file.sha256" 2>/dev/null)" != "$(sha256sum "$file" | cut -d ' ' -f 1)" ]; then
        failures+=("$entry: its digest $entry.sha256 is missing or wrong")
    fi
    found_format=$("$objdump" -f "$file" | sed -n 's/.*file format //p')
    [ "$found_format" = "$format" ] || failures+=("$entry: format $found_format, not $format")
    # Stripped: no debug section, and on Windows no symbol table but the
    # dynamic one (the Linux natives keep theirs, for tracers' stacks).
    if "$objdump" -h "$file" | grep -q ' \.debug_'; then
        failures+=("$entry has debug information")
    fi
    if [[ "$entry" == windows-* ]] &&
        [ -n "$("$objdump" -t "$file" | sed -e '1,/^SYMBOL TABLE:/d' -e '/^$/d' -e '/^no symbols$/d')" ]; then
        failures+=("$entry has a symbol table")
    fi
done
# The Linux natives' machines and glibc baseline, as the build's own check has them.
glibc_baseline=$(sed -n 's/^set(VETL_GLIBC_BASELINE \(.*\))$/\1/p' cmake/VetlGlibcBaseline.cmake)
tests/binary/check_glibc_baseline.sh "$jar_tool" readelf "$glibc_baseline" "$root/$build/java/$base.jar" ||
    failures+=("the Linux natives are not on glibc $glibc_baseline (above)")
module=$("$jar_tool" --describe-module --file "$build/java/$base.jar" | head -n 1)
[[ "$module" == "norv.tracing.dtrace@$version "* ]] || failures+=("module: '$module', not of version $version")
sources="$contents/$base-sources.jar"
[ ! -e "$sources/META-INF/services" ] || failures+=("the sources jar carries META-INF/services")
[ -f "$sources/module-info.java" ] || failures+=("the sources jar has no module-info.java")
for element in '<name>Apache-2.0</name>' '<url>' '<scm>' '<developers>' '<description>'; do
    grep -qF "$element" "$build/java/$base.pom" || failures+=("the pom has no $element")
done
# vetl-probes for each Linux platform: static, for its machine, stripped.
probes_commands=(
    "$build/host/usdt/vetl-probes vetl-probes-linux-x86_64 objdump elf64-x86-64"
    "build/release-aarch64/host/usdt/vetl-probes vetl-probes-linux-aarch64 aarch64-linux-gnu-objdump elf64-littleaarch64"
)
commands=()
for probes in "${probes_commands[@]}"; do
    read -r file name objdump format <<<"$probes"
    if [ ! -f "$file" ]; then
        failures+=("$name: no $file")
        continue
    fi
    commands+=("$file:$name")
    found_format=$("$objdump" -f "$file" | sed -n 's/.*file format //p')
    [ "$found_format" = "$format" ] || failures+=("$name: format $found_format, not $format")
    ! "$objdump" -p "$file" | grep -q 'NEEDED' || failures+=("$name is not linked statically")
done
if [ ${#failures[@]} -gt 0 ]; then
    echo "FAILED: the release in $build"
    printf '  - %s\n' "${failures[@]}"
    exit 1
fi
echo "the jar carries every platform's natives, stripped, with their digests; the license is in every jar and the pom; vetl-probes is static for both Linux platforms"
[ "$check_only" = no ] || exit 0

rm -rf "$output"
mkdir -p "$output"
for artifact in "${artifacts[@]}"; do
    cp "$build/java/$artifact" "$output/"
done
# The command operators run on a machine without a JDK, stripped of its
# debug information.
listed=("${artifacts[@]}")
for command in "${commands[@]}"; do
    file=${command%%:*} name=${command#*:}
    case "$name" in
        *aarch64) aarch64-linux-gnu-strip --strip-debug -o "$output/$name" "$file" ;;
        *) strip --strip-debug -o "$output/$name" "$file" ;;
    esac
    listed+=("$name")
done
(cd "$output" && sha256sum "${listed[@]}" >SHA256SUMS)

if [ -n "$repository" ]; then
    release_install_command "$output"
    # The repository before "-P <script>".
    "${install_command[@]:0:${#install_command[@]}-2}" "-DREPOSITORY=$repository" "${install_command[@]: -2}"
fi

echo "=== release $version in $output ($((SECONDS - started)) s):"
ls -l "$output"
