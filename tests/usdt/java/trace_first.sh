#!/bin/bash
# bpftrace started before any JVM, by the path the Objects command prints, as
# an operator starts it before the service: it sees every firing, with its
# values, of a JVM started afterwards, then of that JVM's second activation
# of the provider (closed, unloaded and activated again), then of a second
# JVM started later, all while the same bpftrace runs on. Skipped (77)
# without root, bpftrace or tracefs.
set -u
. "$(dirname "$0")/tracer_common.sh"

rounds=50
require_bpftrace

print_objects "norv.tracing.dtrace.usdt.TracedProgram\$Traced"
path=$(sed -n -E 's/^object (.*)$/\1/p' "$work/objects.out")
[ -f "$path" ] || fail "the Objects command printed no object file: $(cat "$work/objects.out")"
grep -q "^probe numbers usdt:$path:vetltrace:numbers\$" "$work/objects.out" ||
    fail "no bpftrace address of numbers: $(cat "$work/objects.out")"

bpftrace -e "
BEGIN { printf(\"ready\\n\"); }
usdt:$path:vetltrace:numbers { printf(\"numbers %ld %ld %ld\\n\", (int64)arg0, (int64)arg1, (int64)arg2); }
usdt:$path:vetltrace:text {
    if (arg0 == 0) { printf(\"text null %ld\\n\", (int64)arg1); }
    else { printf(\"text [%s] %ld\\n\", str(arg0), (int64)arg1); }
}" >"$work/bpftrace.out" 2>&1 &
bpftrace_pid=$!
children+=("$bpftrace_pid")
# BEGIN runs once every probe is attached.
await_line '^ready$' 600 "$work/bpftrace.out" "$bpftrace_pid"

for run in 1 2; do
    log="$work/java-$run.out"
    launch_traced_program sequence "$work/expected-$run.txt" "$rounds" "$run"
    [ "$object" = "$path" ] || fail "JVM $run loaded $object, not the printed $path"
    await_line '^activated again$' 120 "$log" "$java_pid" "$bpftrace_pid"
    await_line '^fired ' 120 "$log" "$java_pid" "$bpftrace_pid"
    finish_traced_program
done
unset log
cat "$work"/expected-1.txt "$work"/expected-2.txt >"$work/expected.txt"
expected=$(wc -l <"$work/expected.txt")

# Events reach bpftrace's output through ring buffers: wait until all have.
deadline=$((SECONDS + 60))
while [ "$(grep -c -E '^(numbers|text) ' "$work/bpftrace.out")" -lt "$expected" ] && [ $SECONDS -lt $deadline ]; do
    sleep 0.2
done
stop_bpftrace "$bpftrace_pid"
if grep -q -E 'Lost [0-9]+ events' "$work/bpftrace.out"; then
    fail "bpftrace lost events"
fi
# Per-processor buffers may interleave the runs: compared as sets of lines.
grep -E '^(numbers|text) ' "$work/bpftrace.out" | sort >"$work/seen.txt"
sort "$work/expected.txt" >"$work/expected-sorted.txt"
if ! diff "$work/expected-sorted.txt" "$work/seen.txt" >"$work/diff.out"; then
    fail "bpftrace by path saw other firings than the JVMs made: $(head -20 "$work/diff.out")"
fi
echo "PASSED on $jdk: bpftrace, started first by path, saw all $expected firings of two JVMs and a re-activation"
