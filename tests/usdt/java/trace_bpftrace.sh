#!/bin/bash
# bpftrace attached with -p to a real JVM that fires its probes through the
# USDT host: every firing is printed with the right values, the count equals
# what Java fired, and the semaphore goes 0, non-zero, 0 as bpftrace attaches
# and detaches. Skipped (77) without root, bpftrace or tracefs.
set -u
. "$(dirname "$0")/tracer_common.sh"

rounds=600
require_bpftrace

start_traced_program trace "$work/expected.txt" "$rounds" "$work/go"

# Started after the activation: bpftrace resolves probes when it starts.
bpftrace -p "$java_pid" -e "$(numbers_and_text_program vetltrace)" >"$work/bpftrace.out" 2>&1 &
bpftrace_pid=$!
children+=("$bpftrace_pid")
attach_start=$SECONDS
await_line '^Attaching ' 600 "$work/bpftrace.out" "$bpftrace_pid"
await_line '^attached semaphore [1-9]' 600 "$work/java.out" "$java_pid" "$bpftrace_pid"
await_line '^ready$' 600 "$work/bpftrace.out" "$bpftrace_pid"
echo "bpftrace attached in $((SECONDS - attach_start))s"
touch "$work/go"
await_line '^fired ' 600 "$work/java.out" "$java_pid"
fired=$(sed -n -E 's/^fired ([0-9]+)$/\1/p' "$work/java.out")

# Events reach bpftrace's output through a ring buffer: wait until all have.
deadline=$((SECONDS + 60))
while [ "$(grep -c -E '^(numbers|text) ' "$work/bpftrace.out")" -lt "$fired" ] && [ $SECONDS -lt $deadline ]; do
    sleep 0.2
done
stop_bpftrace "$bpftrace_pid"
await_line '^detached semaphore 0$' 60 "$work/java.out" "$java_pid"
finish_traced_program
grep -q '^closed, object unloaded$' "$work/java.out" || fail "the object was not unloaded after close"
[ -f "$object" ] || fail "$object is gone: it stays for the next activation and other processes"

grep -E '^(numbers|text) ' "$work/bpftrace.out" >"$work/seen.txt"
counted=$(sed -n -E 's/^@fired: ([0-9]+)$/\1/p' "$work/bpftrace.out")
if grep -q -E 'Lost [0-9]+ events' "$work/bpftrace.out"; then
    fail "bpftrace lost events"
fi
[ "$counted" = "$fired" ] || fail "bpftrace counted ${counted:-nothing}, Java fired $fired"
if ! diff "$work/expected.txt" "$work/seen.txt" >"$work/diff.out"; then
    fail "bpftrace printed other values than Java fired: $(head -20 "$work/diff.out")"
fi
echo "PASSED on $jdk: bpftrace saw all $fired firings with their values; semaphore 0 -> non-zero -> 0"
