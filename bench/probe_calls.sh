#!/bin/bash
# Probe calls of a generated provider on the USDT host, beside what users
# compare them with (norv.tracing.dtrace.bench.ProbeCallBenchmarks), on each
# JDK given: disabled, enabled, the bytes allocated, and, where bpftrace can
# run, traced against the same probes of a C program (bench/native/
# sdt_probes.cpp) under one bpftrace attached by both files' paths, in
# interleaved rounds, beside the same C program grown to the JVM's threads
# and mappings (what of the difference is the kernel's, for a process of that
# size), and 1, 8 and 32 threads firing. Checks that bpftrace counted every
# firing of Java and of both C processes; then the disabled probes and their
# allocation where the library does not load (the host property none, a jar
# without natives: bench/vetl-without-natives.jar); then a disabled probe in
# a named module (named_module_probes.sh). Prints figures and judges them against the
# targets, but fails only on a run that is not clean.
#   probe_calls.sh <build dir> <java>...
set -u
here="$(dirname "$0")"
. "$here/../scripts/lib/bpftrace.sh"
. "$here/../scripts/lib/cmake_cache.sh"
. "$here/../scripts/lib/traced_jvm.sh"
B=$1
shift
version=$(cmake_cached "$B" CMAKE_PROJECT_VERSION)
c_program="$B/bench/vetl_sdt_probes"
class_path="$B/java/vetl-bench.jar:$B/java/vetl-probe-object.jar:$B/java/vetl-$version.jar"
traced=no
if ! bpftrace_check; then
    echo "(no traced figures: $bpftrace_unavailable)"
elif [ ! -x "$c_program" ]; then
    echo "(no traced figures: $c_program is not built: sys/sdt.h, of systemtap-sdt-dev, is missing)"
else
    traced=yes
fi
status=0
for java in "$@"; do
    work=$(mktemp -d)
    arguments=()
    [ $traced = no ] || arguments=(--traced "$c_program" "$work/go")
    # No -Xcheck:jni: it would time its own checks. A fixed heap, so that
    # resizing does not land in a timed round. The jar as users take it: the
    # USDT host and the library from the jar itself. The user's cache one of
    # this run's own: an object of the same content elsewhere is the same
    # file, and bpftrace by path would count another run's firings too.
    XDG_CACHE_HOME="$work/cache" "$here/../scripts/run_jvm.sh" --java "$java" --jdk "$java" --no-check-jni --quiet --log "$work/java.out" \
        --time-limit 3600 --jvm-option -Xms1g --jvm-option -Xmx1g --class-path "$class_path" \
        -- norv.tracing.dtrace.bench.ProbeCallBenchmarks "${arguments[@]}" \
        >"$work/verdict.out" 2>&1 &
    run=$!
    if [ $traced = yes ] && wait_for_line '^attach ' 600 "$work/java.out" "$run"; then
        read -r object program <<<"$(sed -n 's/^attach //p' "$work/java.out")"
        bpftrace -e "
BEGIN { printf(\"go\\n\"); }
usdt:$object:vetl-bench:count, usdt:$object:vetl-bench:text { @java = count(); }
usdt:$program:vetlc:count, usdt:$program:vetlc:text { @c = count(); }" >"$work/bpftrace.out" 2>&1 &
        tracer=$!
        # The handlers are attached once BEGIN ran: only then may the rounds start.
        wait_for_line '^go$' 600 "$work/bpftrace.out" "$tracer" && touch "$work/go"
        wait_for_line '^fired ' 3600 "$work/java.out" "$run"
        stop_bpftrace "$tracer"
    fi
    wait "$run" || {
        status=1
        cat "$work/verdict.out"
    }
    grep -v -E '^(attach|fired) ' "$work/java.out"
    if [ $traced = yes ]; then
        read -r java_fired c_fired <<<"$(sed -n 's/^fired //p' "$work/java.out")"
        java_counted=$(sed -n -E 's/^@java: ([0-9]+)$/\1/p' "$work/bpftrace.out")
        c_counted=$(sed -n -E 's/^@c: ([0-9]+)$/\1/p' "$work/bpftrace.out")
        echo "bpftrace counted ${java_counted:-nothing} of Java's ${java_fired:-?} firings and ${c_counted:-nothing} of C's ${c_fired:-?}"
        if [ "${java_counted:-x}" != "${java_fired:-y}" ] || [ "${c_counted:-x}" != "${c_fired:-y}" ]; then
            status=1
            cat "$work/bpftrace.out"
        fi
    fi
    rm -rf "$work"
    echo
    # Where the library does not load: the host property none, and a jar
    # without natives. The provider is generated all the same.
    for without in host-none no-natives; do
        work=$(mktemp -d)
        jar="$B/java/vetl-$version.jar"
        options=()
        if [ "$without" = host-none ]; then
            options=(--property norv.tracing.dtrace.host=none)
        else
            jar="$B/bench/vetl-without-natives.jar"
        fi
        "$here/../scripts/run_jvm.sh" --java "$java" --jdk "$java" --no-check-jni --quiet --log "$work/java.out" \
            --time-limit 1800 --jvm-option -Xms1g --jvm-option -Xmx1g --property "java.io.tmpdir=$work" \
            "${options[@]}" --class-path "$B/java/vetl-bench.jar:$B/java/vetl-probe-object.jar:$jar" \
            -- norv.tracing.dtrace.bench.ProbeCallBenchmarks --without-library "$without" \
            >"$work/verdict.out" 2>&1 || {
            status=1
            cat "$work/verdict.out"
        }
        cat "$work/java.out"
        rm -rf "$work"
        echo
    done
    "$here/named_module_probes.sh" "$B" "$java" || status=1
    echo
done
exit "$status"
