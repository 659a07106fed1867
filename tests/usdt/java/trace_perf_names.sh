#!/bin/bash
# perf on probes whose names perf probe refuses (order-start, a.b), in the
# form the Objects command prints and docs/tracing.md documents: the
# definitions appended to uprobe_events, then perf record system-wide, started
# before the JVM, records every firing with its arguments. The events are
# removed again. Skipped (77) without root, perf or tracefs.
set -u
. "$(dirname "$0")/tracer_common.sh"

[ "$(id -u)" -eq 0 ] || skip "perf and uprobe_events need root"
command -v perf >/dev/null || skip "perf is not installed"
if ! mountpoint -q /sys/kernel/tracing; then
    mount -t tracefs nodev /sys/kernel/tracing 2>"$work/mount.out" ||
        skip "tracefs is not mounted at /sys/kernel/tracing and cannot be: $(cat "$work/mount.out")"
fi
events=/sys/kernel/tracing/uprobe_events

print_objects "norv.tracing.dtrace.usdt.TracedProgram\$Named"
sed -n -E 's/^perf [^ ]+ (.*)$/\1/p' "$work/objects.out" >"$work/definitions.txt"
[ "$(wc -l <"$work/definitions.txt")" -eq 2 ] || fail "not one perf line per probe: $(cat "$work/objects.out")"
grep -q '^p:sdt_vetl_perf/order_start ' "$work/definitions.txt" || fail "no order_start: $(cat "$work/definitions.txt")"
grep -q '^p:sdt_vetl_perf/a_b ' "$work/definitions.txt" || fail "no a_b: $(cat "$work/definitions.txt")"

# The kernel's events are the machine's, shared with every other run: the
# lines go in under a group of this run's own, removed at its end with the
# events perf probe adds.
group=sdt_vetl_perf_$(od -An -N4 -tx4 /dev/urandom | tr -d ' ')
sed -i "s|^p:sdt_vetl_perf/|p:$group/|" "$work/definitions.txt"
perf_events+=("$group:order_start" "$group:a_b")
while read -r definition; do
    echo "$definition" >>"$events" || fail "the kernel refused $definition"
done <"$work/definitions.txt"

# System-wide and first: every process that maps the object, started later too.
perf record -a -o "$work/perf.data" -e "$group:order_start" -e "$group:a_b" \
    -- sleep 600 >"$work/perf.out" 2>&1 &
perf_pid=$!
children+=("$perf_pid")
# perf prints nothing once its events are open: wait for its descriptors,
# one per event and processor (a firing on a processor whose event is not
# open yet is lost), then a moment for it to enable them. The JVM waits for
# their semaphores, which rise as it maps the object.
expected=$((2 * $(getconf _NPROCESSORS_ONLN)))
for ((waited = 0; waited < 1200; waited++)); do
    open=$(find "/proc/$perf_pid/fd" -lname 'anon_inode:\[perf_event\]' 2>/dev/null | wc -l)
    [ "$open" -lt "$expected" ] || break
    kill -0 "$perf_pid" 2>/dev/null || fail "perf record ended: $(cat "$work/perf.out")"
    sleep 0.1
done
[ "$open" -ge "$expected" ] || fail "perf opened $open of its $expected events in 120 s"
sleep 0.5
launch_traced_program named 200
await_line '^named fired ' 120 "$work/java.out" "$java_pid"
finish_traced_program
kill -INT "$perf_pid"
wait "$perf_pid"
fired=$(sed -n -E 's/^named fired ([0-9]+)$/\1/p' "$work/java.out")
perf script -i "$work/perf.data" >"$work/script.out" 2>&1 || fail "perf script failed"
remove_perf_events

starts=$(grep -c "$group:order_start:" "$work/script.out")
dots=$(grep -c "$group:a_b:" "$work/script.out")
[ "$starts" -ge 10 ] || fail "perf recorded $starts order-start firings"
[ "$starts" -eq "$fired" ] || fail "perf recorded $starts order-start firings, Java fired $fired"
[ "$dots" -eq "$fired" ] || fail "perf recorded $dots a.b firings, Java fired $fired"
# Each firing's arguments: the order, the customer's text, and a.b's value.
for order in 1 "$fired"; do
    grep -q -E "$group:order_start: .* arg1=$order arg2=\"customer $order\"\$" "$work/script.out" ||
        fail "order-start $order not recorded with its arguments: $(grep -m3 order_start "$work/script.out")"
    grep -q -E "$group:a_b: .* arg1=-$order\$" "$work/script.out" ||
        fail "a.b -$order not recorded with its argument: $(grep -m3 a_b "$work/script.out")"
done
echo "PASSED on $jdk: perf, system-wide and first, recorded all $fired firings of order-start and a.b with their arguments"
