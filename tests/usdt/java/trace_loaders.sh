#!/bin/bash
# Copies of the framework in class loaders of their own, as application
# servers deploy them (LoaderGenerations), with the users' jar alone and no
# setting: every copy fires into the one host of the process.
#   siblings     two applications side by side; one bpftrace attached to the
#                JVM sees the probes of both fire (root)
#   generations  one application redeployed ten times, each generation
#                closed and collected before the next, leaving no mapping
#                or host activation behind (the object files stay); one gdb
#                attached before the first sees every generation's probe fire (gdb
#                follows each object as it is loaded, where bpftrace 0.17
#                sees only the objects loaded when it starts)
#   generations-bpftrace  the same redeploys under one bpftrace started
#                before the JVM, by the path the Objects command prints for
#                the application's provider: every generation's object is
#                that file, so the one bpftrace sees all fire (root)
#   unclosed     one application redeployed five times that never closes its
#                activation nor its loader, each generation dropped once the
#                next is deployed, under a running JFR recording: each
#                dropped generation is collected and withdrawn, leaving one
#                generation's mappings
#   unclosed-jfr the same with no host (norv.tracing.dtrace.host=none): JFR's
#                side alone holds the activations
#   trace_loaders.sh --java <java or empty> --jdk <label> --jar <vetl jar>
#                    --app <app jar> --main <LoaderGenerations jar>
#                    --work <folder> --mode siblings|generations|generations-bpftrace|unclosed|unclosed-jfr
set -u
app=""
main=""
mode=""
script_option() {
    case "$1" in
        --app) app=$2 ;;
        --main) main=$2 ;;
        --mode) mode=$2 ;;
        *) return 1 ;;
    esac
}
. "$(dirname "$0")/tracer_common.sh"
jar=$host

jvm_settings=()
start_program() {
    "$jvm_launcher" --java "$java" --jdk "$jdk" --quiet --log "$work/java.out" --time-limit 1100 \
        --class-path "$main" --property "java.io.tmpdir=$work/tmp" "${jvm_settings[@]}" \
        -- LoaderGenerations "$@" >"$work/launcher.out" 2>&1 &
    launcher_pid=$!
    children+=("$launcher_pid")
    await_line '^ready ' 120 "$work/java.out" "$launcher_pid"
    java_pid=$(sed -n -E 's/^ready ([0-9]+).*$/\1/p' "$work/java.out")
    children+=("$java_pid")
}
mkdir -p "$work/tmp"

generations=10
# The program ran every generation, and each was collected.
check_collected() {
    local generation
    grep -q '^done$' "$work/java.out" || fail "the program did not finish its generations"
    for generation in $(seq 1 $generations); do
        grep -q "^collected generation $generation\$" "$work/java.out" || fail "generation $generation was kept"
    done
}

case "$mode" in
    siblings)
        require_bpftrace
        start_program siblings "$jar" "$app" "$work/go"
        await_line '^activated 2$' 120 "$work/java.out" "$launcher_pid"
        grep -c '^deployed [12]: .*handle [0-9].*generated class.* firing bound$' "$work/java.out" | grep -q '^2$' ||
            fail "the two applications are not both active with their firing bound"
        bpftrace -p "$java_pid" -e '
BEGIN { printf("go\n"); }
usdt:*:vetlgen:tick { @fired[arg0] = count(); }' >"$work/bpftrace.out" 2>&1 &
        bpftrace_pid=$!
        children+=("$bpftrace_pid")
        # BEGIN runs once every probe's handler is attached: only then may the JVM fire.
        await_line '^go$' 600 "$work/bpftrace.out" "$bpftrace_pid"
        touch "$work/go"
        await_line '^fired 200$' 600 "$work/java.out" "$launcher_pid" "$bpftrace_pid"
        sleep 1
        stop_bpftrace "$bpftrace_pid"
        finish_traced_program
        for application in 1 2; do
            grep -q -E "^@fired\\[$application\\]: 100\$" "$work/bpftrace.out" ||
                fail "bpftrace did not count 100 firings of application $application: $(cat "$work/bpftrace.out")"
        done
        echo "PASSED on $jdk: one bpftrace saw both applications' probes fire, 100 each"
        ;;
    generations)
        command -v gdb >/dev/null || skip "gdb is not installed"
        start_program generations "$jar" "$app" "$generations" "$work/go"
        cat >"$work/gdb.commands" <<'GDB'
set pagination off
set breakpoint pending on
handle all nostop noprint pass
break -probe-stap vetlgen:tick
commands
silent
printf "tick %ld %ld\n", $_probe_arg0, $_probe_arg1
continue
end
continue
GDB
        gdb -batch -nx -iex 'set auto-load off' -p "$java_pid" -x "$work/gdb.commands" >"$work/gdb.out" 2>&1 &
        gdb_pid=$!
        children+=("$gdb_pid")
        await_line 'pending\.$' 120 "$work/gdb.out" "$gdb_pid"
        if grep -q -E 'ptrace: Operation not permitted|Could not attach' "$work/gdb.out"; then
            kill "$java_pid" 2>/dev/null
            skip "gdb may not ptrace the JVM here"
        fi
        touch "$work/go"
        finish_traced_program
        wait "$gdb_pid"
        for generation in $(seq 1 $generations); do
            [ "$(grep -c -E "^tick $generation [0-2]\$" "$work/gdb.out")" -eq 3 ] ||
                fail "gdb did not see generation $generation fire three times"
        done
        check_collected
        echo "PASSED on $jdk: one gdb saw all $generations generations fire; each was collected with nothing left"
        ;;
    generations-bpftrace)
        require_bpftrace
        print_objects --class-path "$jar:$app" "vetltest.app.App\$Generation"
        path=$(sed -n -E 's/^object (.*)$/\1/p' "$work/objects.out")
        [ -f "$path" ] || fail "the Objects command printed no object file: $(cat "$work/objects.out")"
        bpftrace -e "
BEGIN { printf(\"go\\n\"); }
usdt:$path:vetlgen:tick { @fired[arg0] = count(); }" >"$work/bpftrace.out" 2>&1 &
        bpftrace_pid=$!
        children+=("$bpftrace_pid")
        # BEGIN runs once the probe's handler is attached: only then may the JVM fire.
        await_line '^go$' 600 "$work/bpftrace.out" "$bpftrace_pid"
        touch "$work/go"
        start_program generations "$jar" "$app" "$generations" "$work/go"
        finish_traced_program
        grep -q "^deployed 1: .*$path" "$work/java.out" ||
            fail "the first generation did not load the printed $path: $(grep '^deployed 1' "$work/java.out")"
        stop_bpftrace "$bpftrace_pid"
        for generation in $(seq 1 $generations); do
            grep -q -E "^@fired\\[$generation\\]: 3\$" "$work/bpftrace.out" ||
                fail "bpftrace did not see generation $generation fire three times: $(cat "$work/bpftrace.out")"
        done
        check_collected
        echo "PASSED on $jdk: one bpftrace, started first by path, saw all $generations generations fire; each was collected with nothing left"
        ;;
    unclosed | unclosed-jfr)
        # The recording makes JFR's side register every generation's event
        # types, which the withdrawal must unregister.
        jvm_settings=(--jvm-option "-XX:StartFlightRecording=filename=$work/recording.jfr,settings=default")
        [ "$mode" = unclosed ] || jvm_settings+=(--property norv.tracing.dtrace.host=none)
        start_program unclosed "$jar" "$app" 5
        finish_traced_program
        sed -n -E 's/^(one generation maps|generation [0-9]+:)/&/p' "$work/java.out"
        grep -q '^done$' "$work/java.out" || fail "the generations were not collected: $(grep 'CHECK FAILED' "$work/java.out")"
        echo "PASSED on $jdk: five generations that never close, each collected once dropped, one generation's mappings left"
        ;;
    *) fail "unknown mode $mode" ;;
esac
