#!/usr/bin/env bash
# The demo, from a fresh clone on Debian 12: installs what is missing, builds
# the library, the reference host and the demo with the "default" preset, and
# runs the tracing life cycle in a real JVM under -Xcheck:jni, with the
# reference host standing in for the host VM module. Exits non-zero when a
# step of the demo fails its own check or the JVM reports a JNI warning.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/ensure_packages.sh
. tests/jvm_reports.sh

packages=(cmake make g++ openjdk-17-jdk-headless libelf-dev elfutils bpftrace gdb)
ensure_packages "${packages[@]}"

B="$PWD/build/default"
configure=(--preset default)
# The test suites need packages the demo does not (GoogleTest, JUnit);
# scripts/test.sh installs those and configures afresh with the suites.
if [ ! -f "$B/CMakeCache.txt" ] &&
   ! dpkg-query -W -f='${Status}' libgtest-dev 2>/dev/null | grep -q "install ok installed"; then
  echo "GoogleTest is not installed: configuring $B without the test suites"
  configure+=(-DVETL_BUILD_TESTS=OFF)
fi
cmake "${configure[@]}"
cmake --build --preset default --target vetl vetl_host vetl_demo vetl_demo_payload -j "$(nproc)"

host="$B/host/full/libvetlhost.so"
output=$(mktemp)
trap 'rm -f "$output"' EXIT
set +e
# Native access is granted so that a JDK newer than 17 prints no warning of
# its own about System.load; any warning left comes from -Xcheck:jni.
LD_PRELOAD="$host" java -Xcheck:jni --enable-native-access=ALL-UNNAMED \
  -Dvetl.host.library="$host" \
  -Dnorv.tracing.dtrace.library="$B/lib/libvetl.so" \
  -cp "$B/java/vetl-demo.jar:$B/java/vetl-framework.jar:$B/java/vetl-host.jar:$B/java/vetl-demo-payload.jar" \
  norv.tracing.dtrace.demo.Demo 2>&1 | tee "$output"
status=${PIPESTATUS[0]}
set -e
if jvm_reports "$output" >&2; then
  echo "demo.sh: the JVM reported a problem (above)" >&2
  exit 1
fi
exit "$status"
