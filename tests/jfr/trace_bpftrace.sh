#!/bin/bash
# bpftrace and a JFR recording on the same probes at once: a JVM on the USDT
# host started with a recording that asks for the provider (BothProgram),
# bpftrace attached with -p. bpftrace prints every firing with its values,
# and the recording holds every one. Skipped (77) without root, bpftrace or
# tracefs.
set -u
. "$(dirname "$0")/jfr_common.sh"

rounds=400
bpftrace_check || skip "$bpftrace_unavailable"

recording="$work/recording.jfr"
asked="settings=$settings,providers=both"
[ "$jfc_options" = yes ] || asked="settings=$(settings_file recording both)"
run_program program "-XX:StartFlightRecording:$asked,filename=$recording" -- \
    norv.tracing.dtrace.jfr.tests.BothProgram "$work/printed.txt" "$work/recorded.txt" "$rounds" "$work/go" \
    >"$work/launcher.out" 2>&1 &
launcher_pid=$!
children+=("$launcher_pid")
await_line '^ready ' 120 "$work/program.out" "$launcher_pid"
pid=$(sed -n -E 's/^ready ([0-9]+)$/\1/p' "$work/program.out")

# Started after the activation: bpftrace resolves probes when it starts.
bpftrace -p "$pid" -e "$(numbers_and_text_program both)" >"$work/bpftrace.out" 2>&1 &
bpftrace_pid=$!
children+=("$bpftrace_pid")
await_line '^attached$' 600 "$work/program.out" "$launcher_pid" "$bpftrace_pid"
await_line '^ready$' 600 "$work/bpftrace.out" "$bpftrace_pid"
touch "$work/go"
await_line '^fired ' 600 "$work/program.out" "$launcher_pid"
fired=$(sed -n -E 's/^fired ([0-9]+)$/\1/p' "$work/program.out")

# Events reach bpftrace's output through a ring buffer: wait until all have.
deadline=$((SECONDS + 60))
while [ "$(grep -c -E '^(numbers|text) ' "$work/bpftrace.out")" -lt "$fired" ] && [ $SECONDS -lt $deadline ]; do
    sleep 0.2
done
stop_bpftrace "$bpftrace_pid"
await_line '^detached$' 60 "$work/program.out" "$launcher_pid"
wait "$launcher_pid" || fail "the program's run was not clean"

grep -E '^(numbers|text) ' "$work/bpftrace.out" >"$work/seen.txt"
counted=$(sed -n -E 's/^@fired: ([0-9]+)$/\1/p' "$work/bpftrace.out")
! grep -q -E 'Lost [0-9]+ events' "$work/bpftrace.out" || fail "bpftrace lost events"
[ "$counted" = "$fired" ] || fail "bpftrace counted ${counted:-nothing}, Java fired $fired"
diff "$work/printed.txt" "$work/seen.txt" >"$work/diff.txt" ||
    fail "bpftrace printed other values than Java fired: $(head -20 "$work/diff.txt")"
check_recording "$recording" both-program "$work/recorded.txt"
echo "PASSED on $jdk: bpftrace and the JFR recording both saw all $fired firings with their values"
