#!/bin/bash
# perf on the object a real JVM generated: the SDT probe added from the
# object's notes records the firings with their arguments, and is removed
# again. Skipped (77) without root or perf.
set -u
. "$(dirname "$0")/tracer_common.sh"

[ "$(id -u)" -eq 0 ] || skip "perf probe needs root"
command -v perf >/dev/null || skip "perf is not installed"

start_traced_program loop "$work/stop"
add_perf_event "$object" sdt_vetltrace:text
record_process -o "$work/perf.data" -e "$perf_event" -p "$java_pid" -- sleep 1
record_status=$?
remove_perf_events
touch "$work/stop"
finish_traced_program
[ "$record_status" -eq 0 ] || fail "perf record ended with status $record_status"
"${perf[@]}" script -i "$work/perf.data" >"$work/script.out" 2>&1 || fail "perf script failed"

# The program fires text with its sequence number as the second argument:
# perf must see consecutive numbers.
sequences=$(sed -n -E "s/.*$perf_event: .* arg2=([0-9]+)\$/\\1/p" "$work/script.out")
count=$(echo "$sequences" | grep -c .)
[ "$count" -ge 10 ] || fail "perf recorded $count firings in a second"
first=$(echo "$sequences" | head -n 1)
last=$(echo "$sequences" | tail -n 1)
[ $((last - first + 1)) -eq "$count" ] || fail "perf missed firings: $count recorded from $first to $last"
echo "PASSED on $jdk: perf recorded $count consecutive firings of sdt_vetltrace:text (as $perf_event)"
