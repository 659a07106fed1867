#!/bin/bash
# JVMs in pid namespaces of their own (unshare -fp --mount-proc, as
# containers run them, each with its pid 1) and one outside, all sharing one
# temporary folder and one object directory: each is traced by bpftrace -p
# from outside while another stops and a new one starts, and no file that any
# of them maps is ever removed. Skipped (77) without root, bpftrace, tracefs
# or unshare.
set -u
. "$(dirname "$0")/tracer_common.sh"

require_bpftrace
command -v unshare >/dev/null || skip "unshare is not installed"
unshare -fp --mount-proc true 2>"$work/unshare.out" || skip "no pid namespaces here: $(cat "$work/unshare.out")"

mkdir -p "$work/tmp"
# HotSpot names its own perf data file by pid in /tmp, whatever
# java.io.tmpdir says, and warns when two JVMs of one pid meet there, as
# JVMs in namespaces of their own do: that file is the JVM's, not the host's.
jvm_options=("-Djava.io.tmpdir=$work/tmp" -XX:+PerfDisableSharedMem)

# JVM slots: a (a namespace of its own), b (another), c (this namespace).
declare -A pids launchers generation
start_jvm() {
    local slot=$1
    generation[$slot]=$((${generation[$slot]:-0} + 1))
    local name="$slot-${generation[$slot]}"
    wrapper=()
    [ "$slot" = c ] || wrapper=(unshare -fp --mount-proc)
    log="$work/java-$name.out"
    launch_traced_program loop "$work/stop-$name"
    launchers[$slot]=$launcher_pid
    if [ "$slot" = c ]; then
        pids[$slot]=$java_pid
    else
        [ "$java_pid" -lt 100 ] || fail "JVM $name is not in a pid namespace of its own (pid $java_pid)"
        pids[$slot]=$(outer_pid "$launcher_pid" "$java_pid") || fail "JVM $name (pid $java_pid inside) not found"
    fi
    children+=("${pids[$slot]}")
    [ -z "${shared:-}" ] || [ "$object" = "$shared" ] || fail "JVM $name loaded $object, not $shared"
    shared=$object
}
stop_jvm() {
    local slot=$1
    touch "$work/stop-$slot-${generation[$slot]}"
    launcher_pid=${launchers[$slot]}
    log="$work/java-$slot-${generation[$slot]}.out"
    finish_traced_program
}

# No live JVM maps a file that is gone.
check_mapped_files() {
    local slot
    for slot in a b c; do
        if grep -E "$work/(cache|tmp)/.* \(deleted\)\$" "/proc/${pids[$slot]}/maps" >"$work/deleted.out"; then
            fail "a file that JVM $slot maps was removed: $(cat "$work/deleted.out")"
        fi
        grep -q " $shared\$" "/proc/${pids[$slot]}/maps" || fail "JVM $slot does not map $shared"
    done
}

for slot in a b c; do
    start_jvm "$slot"
done
check_mapped_files

# Each traced by pid from outside, while the next one stops and starts anew;
# for 3 s from its first firing, which a loaded machine can delay.
for traced in a b c; do
    case $traced in a) next=b ;; b) next=c ;; c) next=a ;; esac
    out="$work/bpftrace-$traced.out"
    bpftrace -p "${pids[$traced]}" -e '
BEGIN { printf("ready\n"); }
usdt:*:vetltrace:numbers { @numbers = count(); @seen = 1; }
usdt:*:vetltrace:text { @texts = count(); }
interval:ms:100 { if (@seen == 1) { @after++; } if (@after == 30) { exit(); } }
interval:s:60 { exit(); }
END { clear(@seen); clear(@after); }' >"$out" 2>&1 &
    bpftrace_pid=$!
    children+=("$bpftrace_pid")
    await_line '^ready$' 600 "$out" "$bpftrace_pid"
    stop_jvm "$next"
    start_jvm "$next"
    wait "$bpftrace_pid" || fail "bpftrace -p on JVM $traced failed: $(cat "$out")"
    numbers=$(sed -n -E 's/^@numbers: ([0-9]+)$/\1/p' "$out")
    [ "${numbers:-0}" -gt 0 ] || fail "bpftrace -p saw no firing of JVM $traced: $(cat "$out")"
    echo "JVM $traced (pid ${pids[$traced]}): bpftrace -p counted $numbers firings while JVM $next restarted"
    check_mapped_files
done
[ -f "$shared" ] || fail "$shared is gone"
for slot in a b c; do
    stop_jvm "$slot"
done
echo "PASSED on $jdk: three JVMs, two in pid namespaces of their own, traced by pid from outside while others" \
    "restarted; every mapped file stayed"
