#!/bin/bash
# shellcheck disable=SC2016 # $_probe_arg0 and the others are gdb's
# A probe of twelve arguments of every kind, six or more of them on the stack,
# and the stack above it, in a real JVM run with -XX:+PreserveFramePointer:
#   bpftrace prints every argument right (arg0..arg5, the most bpftrace 0.17
#   takes of a USDT probe, and the rest from the stub's frame, where the notes
#   put them), and ustack() at the probe, with the JVM's perf map (jcmd PID
#   Compiler.perfmap, JDK 17 and later), names the Java method that called
#   the probe method;
#   gdb and perf read every argument right from the notes.
# Skipped (77) without root, bpftrace, gdb or perf.
set -u
. "$(dirname "$0")/tracer_common.sh"

require_bpftrace
command -v gdb >/dev/null || skip "gdb is not installed"
command -v perf >/dev/null || skip "perf is not installed"

# shellcheck disable=SC2034 # read by start_traced_program
program=norv.tracing.dtrace.usdt.WideProgram
# The caller keeps a frame of its own: inlined, the stack would name its caller.
jvm_options=(-XX:+PreserveFramePointer "-XX:CompileCommand=quiet"
    "-XX:CompileCommand=dontinline,norv.tracing.dtrace.usdt.WideProgram::callerOfTheProbe")
start_traced_program "$work/stop"
expected=$(sed -n 's/^expected //p' "$work/java.out")

# Arguments from the first firings; the stacks of firings after the JIT has
# compiled the caller, symbolised at exit with the perf map written meanwhile.
frame='reg("bp")'
[ "$(uname -m)" != aarch64 ] || frame='reg("x29")'
bpftrace -e "
usdt:$object:vetlwide:wide {
    if (@printed < 3) {
        printf(\"wide %ld %ld %ld %ld %s %s %ld %ld %ld %ld %ld %ld\n\", (int64)arg0, (int64)arg1, arg2, arg3,
               str(arg4), str(arg5), *(int64 *)($frame + 16), *(int64 *)($frame + 24), *(uint64 *)($frame + 32),
               *(int64 *)($frame + 40), *(uint64 *)($frame + 48), *(int64 *)($frame + 56));
        @printed++;
    }
    if (@seconds >= 8) { @stacks[ustack(perf, 40)] = count(); }
}
interval:s:1 { @seconds++; if (@seconds == 14) { exit(); } }
END { clear(@printed); clear(@seconds); }" >"$work/bpftrace.out" 2>&1 &
bpftrace_pid=$!
children+=("$bpftrace_pid")
sleep 10
# JDK 11 writes no perf map (Compiler.perfmap is 17's): its JIT's frames stay
# unnamed there, and only the stack's start is checked.
perf_map=yes
[ "$(jdk_feature "$java")" -ge 17 ] || perf_map=no
if [ $perf_map = yes ]; then
    "$(dirname "$java")/jcmd" "$java_pid" Compiler.perfmap >"$work/jcmd.out" 2>&1 ||
        fail "jcmd Compiler.perfmap failed: $(cat "$work/jcmd.out")"
fi
wait "$bpftrace_pid" || fail "bpftrace ended with an error"

gdb -batch -nx -p "$java_pid" \
    -ex 'set pagination off' \
    -ex 'set charset UTF-8' \
    -ex 'handle all nostop noprint pass' \
    -ex 'break -probe-stap vetlwide:wide' \
    -ex 'continue' \
    -ex 'printf "gdb argc=%d\n", $_probe_argc' \
    -ex 'printf "wide %ld %ld %ld %ld %s %s %ld %ld %ld %ld %ld %ld\n", $_probe_arg0, $_probe_arg1, $_probe_arg2, $_probe_arg3, (char *) $_probe_arg4, (char *) $_probe_arg5, $_probe_arg6, $_probe_arg7, $_probe_arg8, $_probe_arg9, $_probe_arg10, $_probe_arg11' \
    -ex 'delete' \
    -ex 'detach' >"$work/gdb.out" 2>&1
gdb_status=$?
# perf: the event's twelve arguments, as perf derives them from the note.
add_perf_event "$object" sdt_vetlwide:wide
record_process -q -e "$perf_event" -p "$java_pid" -o "$work/perf.data" -- sleep 1 &&
    "${perf[@]}" script -i "$work/perf.data" 2>>"$work/perf.out" | head -1 >"$work/perf.script"
perf_status=$?
remove_perf_events
touch "$work/stop"
rm -f "/tmp/perf-$java_pid.map"
finish_traced_program
[ "$gdb_status" -eq 0 ] || fail "gdb ended with status $gdb_status"
[ "$perf_status" -eq 0 ] || fail "perf failed: $(cat "$work/perf.out")"

grep -q -x -F "wide $expected" "$work/bpftrace.out" || fail "bpftrace's arguments differ from: $expected"
grep -q -x -F "gdb argc=12" "$work/gdb.out" || fail "gdb counts other than 12 arguments"
grep -q -x -F "wide $expected" "$work/gdb.out" || fail "gdb's arguments differ from: $expected"
# perf prints the strings' addresses and an unsigned argument as unsigned.
# The four numbers before the two texts, and the six after ("[1, 2]" ends them).
read -r -a first <<<"$expected"
read -r -a last <<<"${expected##*] }"
perf_expected="arg1=${first[0]} arg2=${first[1]} arg3=${first[2]} arg4=${first[3]} arg5=[0-9]+ arg6=[0-9]+"
perf_expected+=" arg7=${last[0]} arg8=${last[1]} arg9=${last[2]} arg10=$(printf '%u' "${last[3]}")"
perf_expected+=" arg11=${last[4]} arg12=${last[5]}"
grep -q -E "$perf_expected\$" "$work/perf.script" || fail "perf's arguments differ from: $perf_expected ($(cat "$work/perf.script"))"
# The stack from the probe: the stub, the host's firing, then the JVM's frames
# up to the Java method that called the probe method.
grep -q 'vetlwide__wide' "$work/bpftrace.out" || fail "no stack starts at the probe's stub"
if [ $perf_map = no ]; then
    echo "PASSED on $jdk: bpftrace, gdb and perf read twelve arguments right, and ustack() starts at the probe (no perf map to name the Java caller)"
    exit 0
fi
grep -q 'WideProgram.*callerOfTheProbe' "$work/bpftrace.out" ||
    fail "no stack reaches WideProgram.callerOfTheProbe"
echo "PASSED on $jdk: bpftrace, gdb and perf read twelve arguments right, and ustack() names the Java caller"
