#!/usr/bin/env bash
# The benchmarks, from a fresh clone on Debian 12: installs what is missing,
# builds with the "default" preset's settings in a build folder of its own,
# then prints, in one run:
#   - the JVM benchmarks on JDK 11, 17 and 25: each export against its
#     floor, activation over a grid of sizes with its linear fit, and the
#     host-allocated memory;
#   - Google Benchmark over the fake JNIEnv;
#   - Google Benchmark of the USDT host's generation and firing;
#   - probe calls of a generated provider on the USDT host, JDK 11, 17 and 25;
#   - a probe recorded by JFR beside a hand-written JFR event, JDK 11, 17 and 25;
#   - the first activation's start-up cost beside a first logger use and a
#     first JFR event, JDK 11, 17 and 25 (bench/startup.sh);
#   - callgrind's instruction counts of the library's own code, with budgets.
# docs/benchmarks.md explains the figures and what each floor means.
#
# Environment: VETL_BENCH_BUILD_DIR (default build/bench), VETL_JDK11_HOME,
# VETL_JDK17_HOME and VETL_JDK25_HOME (default: the JDKs the configure found).
# Exits non-zero when a benchmark's own check fails or an instruction count
# exceeds its budget; a ratio that misses its target is reported, not failed,
# since timings depend on the machine.
set -euo pipefail
. "$(dirname "$0")/lib/ensure_packages.sh"
. "$(dirname "$0")/lib/cmake_cache.sh"
cd "$(dirname "$0")/.."

packages=(cmake make g++ openjdk-17-jdk-headless googletest libgtest-dev libgmock-dev libbenchmark-dev valgrind
    libasm-java junit5 libelf-dev elfutils systemtap-sdt-dev bpftrace)
ensure_packages "${packages[@]}"
ensure_jdk11

B="$PWD/${VETL_BENCH_BUILD_DIR:-build/bench}"
cmake --preset default -B "$B" >/dev/null
cmake --build "$B" --target vetl_bench_jvm vetl_native_bench vetl_instruction_counts vetl_usdt_bench -j "$(nproc)" >/dev/null

# The JDKs the build's configure found (cmake/VetlJava.cmake), unless given.
jdk11="${VETL_JDK11_HOME:-$(cmake_cached "$B" VETL_JDK11_HOME)}"
jdk17="${VETL_JDK17_HOME:-$(cmake_cached "$B" VETL_JDK17_HOME)}"
jdk25="${VETL_JDK25_HOME:-$(cmake_cached "$B" VETL_JDK25_HOME)}"
class_jar=$(cmake_cached "$B" VETL_BENCH_CLASS_JAR)
version=$(cmake_cached "$B" CMAKE_PROJECT_VERSION)

echo "== vetl benchmarks, $(date -u '+%Y-%m-%d %H:%M UTC')"
echo "machine: $(nproc) processors, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')," \
    "$(awk '/MemTotal/ { printf "%.0f GiB", $2 / 1048576 }' /proc/meminfo), Linux $(uname -r)," \
    "load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "compiler: $(g++ --version | head -1); build: ${VETL_BENCH_BUILD_DIR:-build/bench} (default preset, RelWithDebInfo)"
for home in "$jdk11" "$jdk17" "$jdk25"; do
    [ -n "$home" ] && echo "JDK: $home: $("$home/bin/java" -version 2>&1 | head -1)"
done

status=0
run_jvm() {
    local feature="$1" home="$2"
    echo
    if [ -z "$home" ]; then
        echo "== JDK $feature: not found under /usr/lib/jvm (set VETL_JDK${feature}_HOME): skipped"
        status=1
        return
    fi
    echo "== JVM benchmarks on JDK $feature"
    # No -Xcheck:jni: it would time its own checks, and the floor keeps more
    # local references than a frame announces. A fixed heap, so that resizing
    # does not land in a timed round.
    scripts/run_jvm.sh --java "$home/bin/java" --jdk "JDK $feature" --no-check-jni --time-limit 7200 \
        --jvm-option -Xms1g --jvm-option -Xmx1g \
        --preload "$B/host/full/libvetlhost.so" --host-library "$B/host/full/libvetlhost.so" \
        --library "$B/lib/libvetl.so" --property "vetl.bench.floor.library=$B/bench/lib/libvetlfloor.so" \
        --class-path "$B/java/vetl-bench.jar:$B/java/vetl-test-support.jar:$B/java/vetl-$version.jar:$B/java/vetl-host.jar:$class_jar" \
        -- norv.tracing.dtrace.bench.JvmBenchmarks --jar "$class_jar" || status=1
}
run_jvm 11 "$jdk11"
run_jvm 17 "$jdk17"
run_jvm 25 "$jdk25"

echo
echo "== native benchmarks over the fake JNIEnv (Google Benchmark, medians of 7 repetitions, interleaved)"
"$B/bench/vetl_native_bench" --benchmark_repetitions=7 --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true 2>/dev/null || status=1

echo
echo "== USDT host: generation, loading and firing (Google Benchmark, medians of 7 repetitions)"
"$B/bench/vetl_usdt_bench" --benchmark_repetitions=7 --benchmark_report_aggregates_only=true 2>/dev/null || status=1

echo
echo "== USDT host: probe calls of a generated provider beside their baselines, disabled, enabled and traced"
javas=()
for home in "$jdk11" "$jdk17" "$jdk25"; do [ -n "$home" ] && javas+=("$home/bin/java"); done
bench/probe_calls.sh "$B" "${javas[@]}" || status=1

echo
echo "== JFR: a recorded probe beside a hand-written JFR event with the same fields, and the disabled probe"
for home in "$jdk11" "$jdk17" "$jdk25"; do
    [ -n "$home" ] || continue
    scripts/run_jvm.sh --java "$home/bin/java" --jdk "$home" --no-check-jni --time-limit 7200 \
        --jvm-option -Xms1g --jvm-option -Xmx1g \
        --preload "$B/host/usdt/libvetlusdt.so" --library "$B/lib/libvetl.so" \
        --property "norv.tracing.dtrace.host=$B/host/usdt/libvetlusdt.so" \
        --class-path "$B/java/vetl-bench.jar:$B/java/vetl-$version.jar" \
        -- norv.tracing.dtrace.bench.JfrProbeBenchmarks || status=1
    echo
done

echo
echo "== start-up: the first activation in fresh JVMs, beside a logger's and a JFR event's first use"
bench/startup.sh "$B" "${javas[@]}" || status=1

echo
echo "== instruction counts (callgrind)"
bench/instruction_counts.sh "$B/bench/vetl_instruction_counts" || status=1

exit "$status"
