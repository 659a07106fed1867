#!/usr/bin/env bash
# What a probe call costs Java on the USDT host: disabled, enabled without a
# tracer, and traced by bpftrace (as root), with the count bpftrace saw
# against the count Java fired. Prints figures only.
#   usdt_java_firing.sh <build dir> <java>...
set -u
. "$(dirname "$0")/../scripts/lib/cmake_cache.sh"
. "$(dirname "$0")/../scripts/lib/bpftrace.sh"
. "$(dirname "$0")/../scripts/lib/traced_jvm.sh"

B=$1
shift
version=$(cmake_cached "$B" CMAKE_PROJECT_VERSION)
class_path="$B/tests/usdt/java/vetl-usdt-java-tests.jar:$B/java/vetl-probe-object.jar:$B/java/vetl-$version.jar"
traced=""
if bpftrace_check; then
    traced=traced
else
    echo "(no traced figures: $bpftrace_unavailable)"
fi
status=0
for java in "$@"; do
    out=$(mktemp)
    verdict=$(mktemp)
    # No -Xcheck:jni: it would time its own checks.
    "$(dirname "$0")/../scripts/run_jvm.sh" --java "$java" --jdk "$java" --no-check-jni --quiet --log "$out" --time-limit 3600 \
        --preload "$B/host/usdt/libvetlusdt.so" --library "$B/lib/libvetl.so" --class-path "$class_path" \
        -- norv.tracing.dtrace.usdt.FiringCost $traced >"$verdict" 2>&1 &
    run=$!
    counts=""
    if [ -n "$traced" ] && wait_for_line '^ready ' 3600 "$out" "$run"; then
        counts=$(mktemp)
        bpftrace -p "$(ready_pid "$out")" -e 'usdt:*:vetltrace:numbers, usdt:*:vetltrace:text { @fired = count(); }' \
            >"$counts" 2>&1 &
        tracer=$!
        wait_for_line '^fired ' 3600 "$out" "$run" || true
        stop_bpftrace "$tracer"
    fi
    wait "$run" || {
        status=1
        cat "$verdict"
    }
    grep -v '^ready ' "$out"
    if [ -n "$counts" ]; then
        echo "bpftrace counted $(sed -n -E 's/^@fired: ([0-9]+)$/\1/p' "$counts"), Java fired $(sed -n -E 's/^fired ([0-9]+)$/\1/p' "$out")"
        rm -f "$counts"
    fi
    rm -f "$out" "$verdict"
    echo
done
exit "$status"
