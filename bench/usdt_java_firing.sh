#!/usr/bin/env bash
# What a probe call costs Java on the USDT host: disabled, enabled without a
# tracer, and traced by bpftrace (as root), with the count bpftrace saw
# against the count Java fired. Prints figures only.
#   usdt_java_firing.sh <build dir> <java>...
set -u
B=$1
shift
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$B/CMakeCache.txt")
class_path="$B/tests/usdt/java/vetl-usdt-java-tests.jar:$B/java/vetl-$version.jar"
launcher="$(dirname "$0")/../scripts/run_jvm.sh"
traced=""
if [ "$(id -u)" -eq 0 ] && command -v bpftrace >/dev/null &&
    { mountpoint -q /sys/kernel/tracing || mount -t tracefs nodev /sys/kernel/tracing 2>/dev/null; }; then
    traced=traced
else
    echo "(no traced figures: bpftrace needs root and tracefs)"
fi
status=0
for java in "$@"; do
    out=$(mktemp)
    verdict=$(mktemp)
    # No -Xcheck:jni: it would time its own checks.
    "$launcher" --java "$java" --jdk "$java" --no-check-jni --quiet --log "$out" --time-limit 3600 \
        --preload "$B/host/usdt/libvetlusdt.so" --library "$B/lib/libvetl.so" --class-path "$class_path" \
        -- norv.tracing.dtrace.usdt.FiringCost $traced >"$verdict" 2>&1 &
    run=$!
    if [ -n "$traced" ]; then
        while ! grep -q '^ready ' "$out" 2>/dev/null && kill -0 "$run" 2>/dev/null; do sleep 0.1; done
        pid=$(sed -n -E 's/^ready ([0-9]+).*$/\1/p' "$out")
        counts=$(mktemp)
        bpftrace -p "$pid" -e 'usdt:*:vetltrace:numbers, usdt:*:vetltrace:text { @fired = count(); }' >"$counts" 2>&1 &
        tracer=$!
        while ! grep -q '^fired ' "$out" && kill -0 "$run" 2>/dev/null; do sleep 0.1; done
        kill -INT "$tracer"
        wait "$tracer"
    fi
    wait "$run" || {
        status=1
        cat "$verdict"
    }
    grep -v '^ready ' "$out"
    if [ -n "$traced" ]; then
        echo "bpftrace counted $(sed -n -E 's/^@fired: ([0-9]+)$/\1/p' "$counts"), Java fired $(sed -n -E 's/^fired ([0-9]+)$/\1/p' "$out")"
        rm -f "$counts"
    fi
    rm -f "$out" "$verdict"
    echo
done
exit "$status"
