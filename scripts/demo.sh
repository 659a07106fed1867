#!/usr/bin/env bash
# The demo, from a fresh clone on Debian 12: installs what is missing, builds
# the library, the reference host and the demo in build/demo (a build of its
# own, without the test suites, so that it needs neither GoogleTest nor JUnit
# and leaves no setting behind in the suites' builds), and runs the tracing
# life cycle in a real JVM under -Xcheck:jni, with the reference host standing
# in for the host VM module. Exits non-zero when a step of the demo fails its
# own check or the JVM reports a problem (scripts/run_jvm.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/ensure_packages.sh

packages=(cmake make g++ openjdk-17-jdk-headless)
ensure_packages "${packages[@]}"

B="$PWD/build/demo"
cmake -S . -B "$B" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVETL_BUILD_TESTS=OFF >/dev/null
cmake --build "$B" --target vetl_demo -j "$(nproc)" >/dev/null

host="$B/host/full/libvetlhost.so"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$B/CMakeCache.txt")
java_home=$(sed -n 's/^Java_JAVA_EXECUTABLE:FILEPATH=//p' "$B/CMakeCache.txt")
exec scripts/run_jvm.sh --java "${java_home:-$(command -v java)}" --jdk "the JDK" \
  --preload "$host" --host-library "$host" --library "$B/lib/libvetl.so" \
  --class-path "$B/java/vetl-demo.jar:$B/java/vetl-$version.jar:$B/java/vetl-host.jar:$B/java/vetl-demo-payload.jar" \
  -- norv.tracing.dtrace.demo.Demo
