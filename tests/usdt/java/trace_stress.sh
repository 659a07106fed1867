#!/bin/bash
# 32 threads fire one probe while bpftrace attaches and detaches three times
# and activations of the same provider come and go: no crash, every firing of
# each steady attached phase counted by bpftrace (once, however many
# activations share the object), nothing left mapped after the activations
# are closed, and the one object file of the provider in the directory after
# the process ends. Skipped (77) without root, bpftrace or tracefs.
set -u
. "$(dirname "$0")/tracer_common.sh"

cycles=3
require_bpftrace

start_traced_program stress "$work" "$cycles"
await_line '^stress ready ' 120 "$work/java.out" "$java_pid"
object=$(sed -n -E 's/^stress ready [0-9]+ (.*)$/\1/p' "$work/java.out")

for cycle in $(seq 1 "$cycles"); do
    out="$work/bpftrace-$cycle.out"
    # By the object's path and without -p: bpftrace -p reads the process's
    # mapped objects while it attaches, and fails on a churned one that is
    # gone by then. The kernel raises the semaphore in every process that
    # maps the object all the same.
    # BEGIN runs once the probe's program is attached, which is after the
    # semaphore rose: only then does the counted phase start.
    bpftrace -e "BEGIN { printf(\"ready\\n\"); } usdt:$object:vetlstress:tick { @[(int64)arg0] = count(); }" \
        >"$out" 2>&1 &
    bpftrace_pid=$!
    children+=("$bpftrace_pid")
    await_line '^ready$' 600 "$out" "$bpftrace_pid"
    await_line "^attached $cycle\$" 600 "$work/java.out" "$java_pid" "$bpftrace_pid"
    touch "$work/steady-$cycle"
    sleep 2
    touch "$work/end-$cycle"
    await_line "^steady $cycle phase " 600 "$work/java.out" "$java_pid"
    stop_bpftrace "$bpftrace_pid"
    read -r phase fired < <(sed -n -E "s/^steady $cycle phase ([0-9]+) fired ([0-9]+)\$/\1 \2/p" "$work/java.out")
    counted=$(sed -n -E "s/^@\[$phase\]: ([0-9]+)\$/\1/p" "$out")
    [ "$counted" = "$fired" ] ||
        fail "cycle $cycle: Java fired $fired in the steady phase, bpftrace counted ${counted:-none}"
    echo "cycle $cycle: bpftrace counted all $fired firings of 32 threads"
    await_line "^detached $cycle\$" 60 "$work/java.out" "$java_pid"
done
await_line '^stress done$' 300 "$work/java.out" "$java_pid"
finish_traced_program
# One file per provider the program activated (and the host's trial of
# whether it can trace), however many activations: no other, no temporary.
left=$(find "$(dirname "$object")" -mindepth 1 -maxdepth 1 -printf '%f\n' |
    grep -v -E '^(vetlstress|vetltrace|vetl_usdt_trial)-[0-9a-f]{16}\.so$')
if [ ! -f "$object" ] || [ -n "$left" ]; then
    fail "the directory holds other than one object per provider: $left"
fi
echo "PASSED on $jdk: $(grep '^churned' "$work/java.out"); no firing lost while attached, one object file"
