#!/bin/bash
# docs/fleet.md's recipe on one node: pods of one uid sharing the node's
# object directory (a hostPath), and the two tracing DaemonSets' scripts,
# taken from their manifests (docs/fleet/) and run as their containers run
# them: as root in this pid namespace, the node's. No container runtime is
# installed here: each pod is a JVM in a mount and pid namespace of its own
# (unshare), run as a user made for the run, with a tmpfs at /srv and the
# node's folder bind-mounted in it, at one path in pods a and b and another
# in pod c. Checked:
#   - one bpftrace by the object's path on the node, started before every
#     pod, counts every firing of a, b and c exactly;
#   - the bpftrace DaemonSet's script (vetl-probes --attach) names the one
#     file once per probe for all of them, and counts every firing of a, b,
#     c and of pod d, started after it attached;
#   - the perf DaemonSet's script (vetl-probes --perf into uprobe_events,
#     perf record -a) raises the semaphore in every pod, records every
#     firing, and removes its events when it is stopped as kubelet stops it;
#   - what breaks the sharing, a table: another uid, a group-writable
#     directory (what fsGroup makes of a volume), a read-only mount of a
#     folder without the object (one with it still works), noexec.
# Skipped (77) without root, bpftrace, perf, tracefs, unshare or a pid
# namespace.
set -u
probes=""
source=""
manifests=""
script_option() {
    case "$1" in
        --probes) probes=$2 ;;
        --source) source=$2 ;;
        --manifests) manifests=$2 ;;
        *) return 1 ;;
    esac
}
. "$(dirname "$0")/tracer_common.sh"

require_bpftrace
for tool in perf unshare useradd userdel setpriv dd od; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done
[ -x "$probes" ] || fail "no vetl-probes at $probes"
require_built "$manifests/vetl-bpftrace.yaml" "$manifests/vetl-perf.yaml"
unshare -fpm --mount-proc true 2>"$work/unshare.out" || skip "no pid namespaces here: $(cat "$work/unshare.out")"

# The pods' provider, of a name of this run's own: the DaemonSets trace every
# process of the machine that maps an object of it, and other runs' JVMs,
# tracers and semaphores are not this run's to touch.
provider="fleet$$"
bin="$(dirname "$java")"
mkdir -p "$work/classes" "$work/src/shop"
cat >"$work/src/shop/Orders.java" <<SOURCE
package shop;

import com.norv.tracing.dtrace.ProbeName;
import com.norv.tracing.dtrace.ProviderName;

@ProviderName("$provider")
public interface Orders {
    @ProbeName("order-start")
    void orderStart(long order, String customer);

    @ProbeName("order-done")
    void orderDone(long order, double total, boolean paid);
}
SOURCE
"$bin/javac" --release 11 -Xlint:all -Werror -cp "$class_path" -d "$work/classes" \
    "$work/src/shop/Orders.java" "$source/fleet/shop/FleetShop.java" >"$work/javac.out" 2>&1 ||
    fail "javac: $(cat "$work/javac.out")"
program=shop.FleetShop
class_path="$class_path:$work/classes"
rounds=300
events=/sys/kernel/tracing/uprobe_events
group="vetl_fleet_$$"

# The pods' uid (their runAsUser).
user="vetlflt$$"
for attempt in 1 2 3 4 5; do
    useradd --system --no-create-home --shell /usr/sbin/nologin "$user" 2>"$work/useradd.out" && break
    sleep 1 # another suite may hold the user database's lock
    [ "$attempt" -lt 5 ] || fail "useradd failed: $(cat "$work/useradd.out")"
done
remove_events() {
    grep "^p:$group/" "$events" 2>/dev/null | sed -E 's/^p:([^ ]*) .*$/-:\1/' | while read -r line; do
        echo "$line" >>"$events"
    done
}
# A DaemonSet's script still running (a failed run) ends first: perf holds
# its events until then.
stop_daemon() {
    if [ -n "${daemon:-}" ] && kill -TERM "$daemon" 2>/dev/null; then
        wait "$daemon" 2>/dev/null
    fi
}
trap 'stop_daemon; remove_events; userdel "$user" 2>/dev/null' EXIT

# The node's folder, as the DaemonSet's init container makes it: its
# parents root's and writable by nobody else, it the pods' uid's, 0700.
node="$work/node"
shared="$node/usdt"
mkdir -p "$shared"
chmod 0755 "$node"
chown "$user:" "$shared"
chmod 0700 "$shared"

# The Objects command on the node, as the pods' uid: the file every pod maps.
: >"$work/objects.out"
chown "$user:" "$work/objects.out"
setpriv --reuid="$user" --regid="$user" --clear-groups -- "$jvm_launcher" --java "$java" --jdk "$jdk" --quiet \
    --log "$work/objects.out" --property "norv.tracing.dtrace.host=$host" \
    --jvm-option "-Dnorv.tracing.dtrace.usdt.dir=$shared" --class-path "$class_path" \
    -- norv.tracing.dtrace.usdt.Objects shop.Orders >"$work/objects-launcher.out" 2>&1 ||
    fail "the Objects command failed: $(cat "$work/objects.out")"
node_object=$(sed -n "s/^object //p" "$work/objects.out")
[[ $node_object == "$shared/$provider"-*.so ]] || fail "the Objects command printed no object in $shared"
file=$(basename "$node_object")

# A pod: start_pod <slot> <user> <mount point> [<bind options>] runs a JVM
# in namespaces of its own, the node's folder (or $source_folder, when set)
# bind-mounted at the mount point and named by the property; it fires once
# $work/signals-<slot>/go-<n> is there.
# shellcheck disable=SC2034 # wrapper and jvm_options are launch_traced_program's
# shellcheck disable=SC2016 # expanded by the pod's shell
start_pod() {
    local slot=$1 uid=$2 mount_point=$3 bind_options=${4:-} folder=${source_folder:-$shared}
    mkdir -p "$work/signals-$slot"
    log="$work/java-$slot.out"
    : >"$log"
    chown "$uid:" "$log"
    wrapper=(unshare -fpm --mount-proc -- bash -c '
        mount -t tmpfs -o mode=0755 tmpfs /srv && mkdir -p -m 1777 /srv/tmp && mkdir -p "$2" &&
            mount --bind "$1" "$2" && { [ -z "$3" ] || mount -o "remount,bind,$3" "$2"; } &&
            exec setpriv --reuid="$4" --regid="$4" --clear-groups -- "${@:5}"' pod "$folder" "$mount_point"
        "$bind_options" "$uid")
    jvm_options=(-Djava.io.tmpdir=/srv/tmp -XX:+PerfDisableSharedMem "-Dnorv.tracing.dtrace.usdt.dir=$mount_point"
        '-Djava.util.logging.SimpleFormatter.format=logged %4$s %5$s%n')
    launch_traced_program "$work/signals-$slot" "$rounds"
    [ "$java_pid" -lt 100 ] || fail "pod $slot is not in a pid namespace of its own (pid $java_pid)"
    pids[$slot]=$(outer_pid "$launcher_pid" "$java_pid") || fail "pod $slot (pid $java_pid inside) not found"
    launchers[$slot]=$launcher_pid
    children+=("${pids[$slot]}")
}
declare -A pids launchers rounds_fired
# fire <slot>...: each pod's next round, waited for.
fire() {
    local slot
    for slot in "$@"; do
        rounds_fired[$slot]=$((${rounds_fired[$slot]:-0} + 1))
        touch "$work/signals-$slot/go-${rounds_fired[$slot]}"
    done
    for slot in "$@"; do
        await_line "^fired ${rounds_fired[$slot]} $rounds\$" 600 "$work/java-$slot.out" "${launchers[$slot]}"
    done
}
# check_counts <bpftrace output> <slot>...: "@[pid, probe]: n" lines, each
# probe of each pod counted $rounds times.
check_counts() {
    local out=$1 slot probe count
    shift
    for slot in "$@"; do
        for probe in order-start order-done; do
            count=$(sed -n -E "s/^@\[${pids[$slot]}, usdt:[^,]*:$provider:$probe\]: ([0-9]+)\$/\1/p" "$out")
            [ "$count" = "$rounds" ] || fail "pod $slot: $probe counted ${count:-0} times, not $rounds, in $out"
        done
    done
}
# The pods' file is the node's: one inode, whatever path each pod mounts it at.
check_shared() {
    local slot
    for slot in "$@"; do
        grep -q -E " $(stat -c %i "$node_object") +[^ ]*/$file\$" "/proc/${pids[$slot]}/maps" ||
            fail "pod $slot does not map the node's $file: $(grep "$provider-" "/proc/${pids[$slot]}/maps")"
    done
}

# 1. bpftrace by the node's path, before every pod.
bpftrace -e "usdt:$node_object:$provider:order-start, usdt:$node_object:$provider:order-done { @[pid, probe] = count(); }
BEGIN { printf(\"go\n\"); }" >"$work/bpftrace-first.out" 2>&1 &
tracer=$!
children+=("$tracer")
await_line '^go$' 900 "$work/bpftrace-first.out" "$tracer"
start_pod a "$user" /srv/vetl/usdt
start_pod b "$user" /srv/vetl/usdt
start_pod c "$user" /srv/pods/c/objects
check_shared a b c
fire a b c
sleep 1
stop_bpftrace "$tracer" || fail "bpftrace failed: $(cat "$work/bpftrace-first.out")"
check_counts "$work/bpftrace-first.out" a b c

# manifest_script <manifest>: the tracing container's script, the block of
# the manifest's last "- |".
manifest_script() {
    awk '/^ *- \|$/ { indent = index($0, "-") + 1; script = ""; inside = 1; next }
        inside && /^ *[^ ]/ && match($0, /^ */) && RLENGTH < indent { inside = 0 }
        inside { script = script substr($0, indent + 1) "\n" }
        END { printf "%s", script }' "$1"
}
# run_daemon <name> <env>...: the script of docs/fleet/<name>.yaml, as its
# container runs it, with vetl-probes on PATH and the environment given;
# sets daemon to its pid.
run_daemon() {
    local name=$1
    shift
    manifest_script "$manifests/$name.yaml" >"$work/$name.sh"
    grep -q 'vetl-probes' "$work/$name.sh" || fail "no script in $manifests/$name.yaml"
    env PATH="$(dirname "$probes"):$PATH" "$@" bash "$work/$name.sh" >"$work/$name.out" 2>&1 &
    daemon=$!
    children+=("$daemon")
}

# 2. The bpftrace DaemonSet, on the running pods, and a pod started after it.
run_daemon vetl-bpftrace PROBE="$provider:order-*" \
    PROGRAM='{ @[pid, probe] = count(); } BEGIN { printf("go\n"); }'
await_line '^go$' 900 "$work/vetl-bpftrace.out" "$daemon"
# One specifier for the three pods' one file, whichever pod's path names it.
named=$(grep -o -E "usdt:[^,]*/$file:$provider:order-\*(,|\$)" "$work/vetl-bpftrace.out" | wc -l)
[ "$named" = 1 ] || fail "--attach names the pods' one file $named times"
start_pod d "$user" /srv/vetl/usdt
check_shared d
fire a b c d
sleep 1
stop_bpftrace "$daemon" || fail "the bpftrace DaemonSet's script failed: $(cat "$work/vetl-bpftrace.out")"
check_counts "$work/vetl-bpftrace.out" a b c d

# 3. The perf DaemonSet, stopped as kubelet stops a pod (SIGTERM).
# semaphore <slot> <file offset>: the pod's semaphore at that offset of the
# node's file, read from its memory.
semaphore() {
    local inode range offset rest start end address=""
    inode=$(stat -c %i "$node_object")
    while read -r range _ offset _ rest; do
        [ "${rest%% *}" = "$inode" ] || continue
        start=$((0x${range%-*}))
        end=$((0x${range#*-}))
        offset=$((0x$offset))
        if [ "$2" -ge "$offset" ] && [ "$2" -lt $((offset + end - start)) ]; then
            address=$((start + $2 - offset))
            break
        fi
    done <"/proc/${pids[$1]}/maps"
    [ -n "$address" ] || return 1
    dd if="/proc/${pids[$1]}/mem" bs=2 count=1 iflag=skip_bytes skip="$address" 2>/dev/null | od -An -tu2 | tr -d ' '
}
run_daemon vetl-perf PROBE="$provider:order-*" GROUP="$group" PERF_DATA="$work/perf.data"
for attempt in $(seq 600); do
    grep -q "^p:$group/" "$events" && pgrep -P "$daemon" -x perf >/dev/null && break
    kill -0 "$daemon" 2>/dev/null || fail "the perf DaemonSet's script ended"
    sleep 0.1
done
lines=$(grep -c "^p:$group/" "$events")
[ "$lines" = 2 ] || fail "$lines events of the pods' one file, not 2: $(grep "^p:$group/" "$events")"
# Recording once the kernel has raised the semaphores in every pod.
ref_offsets=$(grep "^p:$group/" "$events" | grep -o -E "/$file:0x[0-9a-f]+\(0x[0-9a-f]+\)" |
    sed -E 's/.*\((0x[0-9a-f]+)\)$/\1/' | sort -u)
[ "$(wc -w <<<"$ref_offsets")" = 2 ] || fail "not two semaphores of $file in $events: $(grep "^p:$group/" "$events")"
for slot in a b c d; do
    for ref_offset in $ref_offsets; do
        for attempt in $(seq 600); do
            value=$(semaphore "$slot" "$((ref_offset))") || fail "pod $slot maps no page of $file at $ref_offset: $(grep "$file" "/proc/${pids[$slot]}/maps")"
            [ "${value:-0}" = 0 ] || break
            sleep 0.1
        done
        [ "${value:-0}" != 0 ] || fail "perf's events did not raise pod $slot's semaphore at $ref_offset"
    done
done
sleep 1 # perf enables its events on every CPU at once; a second's room for the last
fire a b c d
sleep 1
kill -TERM "$daemon"
wait "$daemon" || fail "the perf DaemonSet's script ended with $?: $(cat "$work/vetl-perf.out")"
! grep -q "^p:$group/" "$events" || fail "the perf DaemonSet's script left its events: $(grep "^p:$group/" "$events")"
perf script -i "$work/perf.data" -F pid,event >"$work/perf-script.out" 2>"$work/perf-script-errors.out" ||
    fail "perf script failed: $(cat "$work/perf-script-errors.out")"
for slot in a b c d; do
    for probe in order_start order_done; do
        count=$(grep -c -E "^ *${pids[$slot]} +$group:$probe: *\$" "$work/perf-script.out")
        [ "$count" = "$rounds" ] || fail "perf recorded $count firings of $probe in pod $slot, not $rounds"
    done
done
# Back to 0 in every pod once perf is gone.
sleep 1
for slot in a b c d; do
    for ref_offset in $ref_offsets; do
        [ "$(semaphore "$slot" "$((ref_offset))")" = 0 ] || fail "pod $slot's semaphore at $ref_offset stayed raised"
    done
done

# 4. What breaks the sharing: a pod that loads its object from memory, with
# the reason, is seen by no tracer by the node's path. A read-only mount
# breaks it only for an object that is not there yet.
#   <pod> <uid> <node's folder> <bind options> <"file", or the reason's words>
mkdir -p "$node/group-writable" "$node/empty"
chown "$user:" "$node/group-writable" "$node/empty"
chmod 2770 "$node/group-writable" # what kubelet's fsGroup does to the volumes it manages
chmod 0700 "$node/empty"
while read -r slot uid folder bind outcome; do
    source_folder="$node/$folder"
    [ "$bind" != - ] || bind=""
    start_pod "$slot" "$uid" /srv/vetl/usdt "$bind"
    if [ "$outcome" = file ]; then
        ! grep -q 'loaded from memory' "$work/java-$slot.out" || fail "pod $slot loaded from memory"
        check_shared "$slot"
        continue
    fi
    grep -q "logged WARNING USDT probes of $provider: loaded from memory, not from a file: .*$outcome" \
        "$work/java-$slot.out" || fail "pod $slot: not loaded from memory for '$outcome'"
    ! grep -q "/$file\$" "/proc/${pids[$slot]}/maps" || fail "pod $slot maps a file of the directory"
    grep "logged WARNING" "$work/java-$slot.out" | sed "s/^/$slot: /" >>"$work/broken.txt"
done <<CASES
other-uid root usdt - is owned by uid $(id -u "$user"), not by this user (uid 0)
fsgroup $user group-writable - is writable by its group or by others
read-only $user empty ro cannot create a file there: Read-only file system
read-only-filled $user usdt ro file
noexec $user usdt noexec is on a file system mounted noexec
CASES
unset source_folder

for slot in "${!launchers[@]}"; do
    touch "$work/signals-$slot/stop"
done
for slot in "${!launchers[@]}"; do
    launcher_pid=${launchers[$slot]}
    log="$work/java-$slot.out"
    finish_traced_program
done
cat "$work/broken.txt"
echo "PASSED on $jdk: four pods of one uid shared the node's folder at two paths; bpftrace by path started" \
    "before them, and the DaemonSets' bpftrace (--attach) and perf (--perf) scripts, counted each's $rounds" \
    "firings of each probe; another uid, a group-writable folder, a read-only mount of an empty folder and noexec" \
    "loaded from memory"
