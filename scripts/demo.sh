#!/usr/bin/env bash
# The demo, from a fresh clone on Debian 12: installs what is missing, builds
# the library, the reference host and the demo in build/demo (a build of its
# own, without the test suites, so that it needs neither GoogleTest nor JUnit
# and leaves no setting behind in the suites' builds), and runs the tracing
# life cycle in a real JVM under -Xcheck:jni, with the reference host standing
# in for the host VM module. Exits non-zero when a step of the demo fails its
# own check or the JVM reports a problem (scripts/run_jvm.sh).
set -euo pipefail
. "$(dirname "$0")/lib/ensure_packages.sh"
. "$(dirname "$0")/lib/cmake_cache.sh"
. "$(dirname "$0")/lib/bpftrace.sh"
. "$(dirname "$0")/lib/traced_jvm.sh"
cd "$(dirname "$0")/.."

packages=(cmake make g++ openjdk-17-jdk-headless libelf-dev elfutils bpftrace gdb)
ensure_packages "${packages[@]}"

B="$PWD/build/demo"
cmake -S . -B "$B" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVETL_BUILD_TESTS=OFF >/dev/null
cmake --build "$B" --target vetl_demo -j "$(nproc)" >/dev/null

host="$B/host/full/libvetlhost.so"
version=$(cmake_cached "$B" CMAKE_PROJECT_VERSION)
java_home=$(cmake_cached "$B" Java_JAVA_EXECUTABLE)
scripts/run_jvm.sh --java "${java_home:-$(command -v java)}" --jdk "the JDK" \
    --preload "$host" --host-library "$host" --library "$B/lib/libvetl.so" \
    --class-path "$B/java/vetl-demo.jar:$B/java/vetl-$version.jar:$B/java/vetl-host.jar:$B/java/vetl-demo-payload.jar" \
    -- norv.tracing.dtrace.demo.Demo || exit 1

# ---- The shop on the USDT host, with a real tracer attached (begin) --------
# The shop's probes become USDT probes of a generated object; bpftrace prints
# their firings where it can run (root, tracefs), gdb lists them where only
# ptrace is allowed, and a sentence says so where neither can.
echo
echo "== 7. The shop on the USDT host, traced for real"
control=$(mktemp -d)
trap 'rm -rf "$control"' EXIT
: >"$control/shop.out" # followed before the JVM writes its first line
# As a user runs it: the jar alone on the class path beside the program and
# no setting; the jar takes its USDT host and the library from itself.
scripts/run_jvm.sh --java "${java_home:-$(command -v java)}" --jdk "the JDK" --quiet \
    --log "$control/shop.out" \
    --class-path "$B/java/vetl-demo.jar:$B/java/vetl-$version.jar" \
    -- norv.tracing.dtrace.demo.TracedDemo "$control" >"$control/launcher.out" 2>&1 &
launcher_pid=$!
# Prints the shop's output not shown yet, as it comes, until a line matches
# $1; 1 when the shop ends first.
shop_shown=0
follow_shop() {
    local lines
    while :; do
        lines=$(wc -l <"$control/shop.out")
        if [ "$lines" -gt "$shop_shown" ]; then
            sed -n "$((shop_shown + 1)),${lines}p" "$control/shop.out"
            shop_shown=$lines
        fi
        grep -q -E "$1" "$control/shop.out" && return 0
        kill -0 "$launcher_pid" 2>/dev/null || return 1
        sleep 0.1
    done
}
follow_shop '^ready ' || {
    cat "$control/launcher.out"
    exit 1
}
shop_pid=$(ready_pid "$control/shop.out")
# VETL_DEMO_TRACER=gdb or none shows what a machine without bpftrace sees.
tracer=${VETL_DEMO_TRACER:-}
if [ -n "$tracer" ]; then
    bpftrace_unavailable="VETL_DEMO_TRACER=$tracer"
elif bpftrace_check; then
    tracer=bpftrace
elif command -v gdb >/dev/null; then
    tracer=gdb
else
    tracer=none
fi
case $tracer in
    bpftrace)
        echo "bpftrace -p $shop_pid, started after the activation:"
        bpftrace -p "$shop_pid" -e '
BEGIN { printf("  bpftrace: every probe attached\n"); }
usdt:*:shop:order-start {
  if (arg1 == 0) { printf("  bpftrace: order-start %ld, no customer\n", (int64)arg0); }
  else { printf("  bpftrace: order-start %ld for %s\n", (int64)arg0, str(arg1)); }
}
usdt:*:shop:order-done { printf("  bpftrace: order-done %ld, %ld items\n", (int64)arg0, (int64)arg1); }
usdt:*:shop:cache-miss { printf("  bpftrace: cache-miss %s\n", str(arg0)); @misses = count(); }' \
            >"$control/bpftrace.out" 2>&1 &
        bpftrace_pid=$!
        # BEGIN runs once every probe's program is attached: then the shop fires.
        wait_for_line 'every probe attached' 600 "$control/bpftrace.out" "$bpftrace_pid" || echo "  ($line_missing)"
        touch "$control/go"
        follow_shop '^fired$' || true
        # The events reach bpftrace through a ring buffer: wait for the last one.
        for _ in $(seq 50); do
            grep -q '^@misses' "$control/bpftrace.out" && break
            grep -q 'cache-miss' "$control/bpftrace.out" && break
            sleep 0.1
        done
        stop_bpftrace "$bpftrace_pid"
        grep -v -E 'RLIMIT_MEMLOCK|^$|^@' "$control/bpftrace.out"
        seen=$(grep -c -E 'bpftrace: (order|cache)' "$control/bpftrace.out")
        echo "bpftrace printed $seen of the shop's 7 firings"
        [ "$seen" -eq 7 ] || {
            echo "CHECK FAILED: bpftrace missed firings"
            tracer_failed=1
        }
        ;;
    gdb)
        echo "No bpftrace here: $bpftrace_unavailable; gdb lists the probes instead:"
        gdb -batch -nx -p "$shop_pid" -ex 'info probes stap shop' 2>&1 | grep -E '^(Type|stap) '
        touch "$control/go"
        follow_shop '^fired$' || true
        ;;
    none)
        echo "No bpftrace here ($bpftrace_unavailable), nor gdb (ptrace): the probes fire unseen."
        touch "$control/go"
        follow_shop '^fired$' || true
        ;;
esac
touch "$control/done"
# The launcher's verdict covers the JVM's status and every report of the VM.
shop_status=0
wait "$launcher_pid" || shop_status=$?
sed -n "$((shop_shown + 1)),\$p" "$control/shop.out"
[ "$shop_status" -eq 0 ] || {
    cat "$control/launcher.out"
    echo "demo.sh: the traced JVM's run was not clean (above)" >&2
}
[ "$shop_status" -eq 0 ] && [ -z "${tracer_failed:-}" ] || exit 1
# ---- The shop on the USDT host (end) ----------------------------------------
echo
echo "demo finished: both parts passed"
