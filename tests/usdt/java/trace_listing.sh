#!/bin/bash
# vetl-probes on JVMs as containers run them: two in mount and pid namespaces
# of their own (the first in a user namespace too, where the kernel allows
# one), each with its home and object cache on a tmpfs that only its own
# mount namespace sees, one outside with its objects in files, and one
# outside with its objects in memory files. Each JVM activates two versions
# of the provider "shop" (tests/usdt/java/listing), so it maps two objects of
# that name. Checked:
#   - the listing (--json) names every JVM, its pid in its namespace, its
#     cgroup (each container's own where the unified hierarchy is mounted), both objects with their probes, argument kinds, types and the
#     parameter names of the version compiled with -parameters, and a path
#     to each object that this machine can open;
#   - one bpftrace built from --attach shop:order-start counts every firing
#     of each JVM's two objects exactly;
#   - the --perf lines are taken by the kernel's uprobe_events;
#   - a user without privileges gets what it can list (a process of its own)
#     and is told which processes it could not read, and why.
# No container runtime is installed here: unshare makes the namespaces.
# Skipped (77) without root, bpftrace, tracefs, unshare or a pid namespace.
set -u
probes=""
source=""
probe_program=""
script_option() {
    case "$1" in
        --probes) probes=$2 ;;
        --source) source=$2 ;;
        --probe-program) probe_program=$2 ;;
        *) return 1 ;;
    esac
}
. "$(dirname "$0")/tracer_common.sh"

require_bpftrace
for tool in unshare jq useradd userdel setpriv; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done
[ -x "$probes" ] || fail "no vetl-probes at $probes"
unshare -fpm --mount-proc true 2>"$work/unshare.out" || skip "no pid namespaces here: $(cat "$work/unshare.out")"
user_namespace=(--user --map-root-user)
unshare "${user_namespace[@]}" -fpm --mount-proc true 2>/dev/null || user_namespace=()

bin="$(dirname "$java")"
mkdir -p "$work/classes" "$work/tmp"
"$bin/javac" --release 17 -Xlint:all -Werror -parameters -cp "$class_path" -d "$work/classes" \
    "$source/shop/Orders.java" >"$work/javac.out" 2>&1 || fail "javac: $(cat "$work/javac.out")"
"$bin/javac" --release 17 -Xlint:all -Werror -cp "$class_path:$work/classes" -d "$work/classes" \
    "$source/shop/OrdersV2.java" "$source/shop/ListedShop.java" >>"$work/javac.out" 2>&1 ||
    fail "javac: $(cat "$work/javac.out")"
program=shop.ListedShop
class_path="$class_path:$work/classes"
rounds=250
# A memory file's warning as a line that the launcher's scan does not take
# for one of the VM's.
# shellcheck disable=SC2016 # the formatter's own $s
common_options=("-Djava.io.tmpdir=$work/tmp" -XX:+PerfDisableSharedMem
    '-Djava.util.logging.SimpleFormatter.format=logged %4$s %5$s%n')
touch "$work/not-a-folder"

# Each container in a cgroup of its own, as runtimes give one, where the
# unified hierarchy is mounted.
unified=$(awk '$3 == "cgroup2" { print $2; exit }' /proc/mounts)
cgroups=()
# Once its processes are gone, which a failed run's killed JVMs take a moment for.
remove_cgroups() {
    local group attempt
    for group in "${cgroups[@]}"; do
        for attempt in $(seq 50); do
            rmdir "$group" 2>/dev/null && break
            sleep 0.2
        done
    done
    cgroups=()
}
trap 'remove_perf_events; remove_cgroups' EXIT

# Slots: a and b in namespaces of their own (a also in a user namespace),
# c outside with files, d outside with memory files.
declare -A pids
start_jvm() {
    local slot=$1 home="$work/home-$1"
    mkdir -p "$home"
    wrapper=()
    jvm_options=("${common_options[@]}")
    case $slot in
        a | b)
            local users=()
            [ "$slot" = b ] || users=("${user_namespace[@]}")
            # shellcheck disable=SC2016 # expanded by the inner shell
            wrapper=(unshare "${users[@]}" -fpm --mount-proc -- bash -c
                'mount -t tmpfs -o mode=0700 tmpfs "$1" && mkdir "$1/.cache" &&
                 HOME=$1 XDG_CACHE_HOME=$1/.cache exec "${@:2}"' container "$home")
            ;;
        d) jvm_options+=("-Dnorv.tracing.dtrace.usdt.dir=$work/not-a-folder") ;;
    esac
    log="$work/java-$slot.out"
    launch_traced_program "$work/go" "$work/stop" "$rounds"
    case $slot in
        a | b)
            [ "$java_pid" -lt 100 ] || fail "JVM $slot is not in a pid namespace of its own (pid $java_pid)"
            pids[$slot]=$(outer_pid "$launcher_pid" "$java_pid") || fail "JVM $slot (pid $java_pid inside) not found"
            local group="$unified/vetl-listing-$$-$slot"
            if [ -n "$unified" ] && mkdir "$group" 2>/dev/null; then
                cgroups+=("$group")
                echo "${pids[$slot]}" >"$group/cgroup.procs" || fail "cannot move JVM $slot into $group"
            fi
            ;;
        *) pids[$slot]=$java_pid ;;
    esac
    inner[$slot]=$java_pid
    launchers[$slot]=$launcher_pid
    children+=("${pids[$slot]}")
}
declare -A inner launchers
for slot in a b c d; do
    start_jvm "$slot"
done
grep -q 'logged WARNING USDT probes of shop: loaded from memory' "$work/java-d.out" ||
    fail "JVM d did not load its objects from memory files"

# The listing.
"$probes" --json >"$work/listing.json" 2>"$work/listing-errors.out"
status=$?
[ "$status" -eq 0 ] || [ "$status" -eq 2 ] || fail "vetl-probes --json ended with $status"
"$probes" >"$work/listing.out" 2>&1
for slot in a b c d; do
    pid=${pids[$slot]}
    process=$(jq -c --argjson pid "$pid" '.processes[] | select(.pid == $pid)' "$work/listing.json")
    [ -n "$process" ] || fail "vetl-probes does not list JVM $slot (pid $pid)"
    [ "$(jq '.namespacePid' <<<"$process")" = "${inner[$slot]}" ] ||
        fail "JVM $slot: its pid in its namespace is not ${inner[$slot]}: $process"
    [ "$(jq -r '.cgroup' <<<"$process")" = "$(sed -n 's/^0:://p' "/proc/$pid/cgroup")" ] ||
        fail "JVM $slot: not its cgroup: $process"
    case $slot in
        a | b)
            [ ${#cgroups[@]} -eq 0 ] || [ "$(jq -r '.cgroup' <<<"$process")" = "/vetl-listing-$$-$slot" ] ||
                fail "JVM $slot: not the container's cgroup: $process"
            ;;
    esac
    [ "$(jq '[.objects[] | select(.provider == "shop")] | length' <<<"$process")" = 2 ] ||
        fail "JVM $slot does not list two objects of shop: $process"
    # Each object's path opens, as this machine sees it, to the file the JVM maps.
    while read -r path; do
        case $slot in
            a | b) [[ $path == /proc/$pid/root/* ]] || fail "JVM $slot: $path is not through the process's root" ;;
            c) [[ $path == "$work/cache/"* ]] || fail "JVM c: $path is not in its object directory" ;;
            d) [[ $path =~ ^/proc/$pid/fd/[0-9]+$ ]] || fail "JVM d: $path is not its memory file's descriptor" ;;
        esac
        [ -r "$path" ] || fail "JVM $slot: $path cannot be read"
        grep -q " $(stat -L -c %i "$path") " "/proc/$pid/maps" || fail "JVM $slot does not map $path"
    done < <(jq -r '.objects[].path' <<<"$process")
    [ "$(jq '[.objects[] | select(.memoryFile)] | length' <<<"$process")" = "$([ "$slot" = d ] && echo 2 || echo 0)" ] ||
        fail "JVM $slot: memory files are not said as such: $process"
    # Both versions, their Java methods, kinds, types and names.
    probes_of() {
        jq -c --arg interface "$1" '[.objects[].probes[] | select(.interface == $interface) |
            [.name, .method, .descriptor, ([.arguments[] | [.kind, .type, .name]])]] | sort' <<<"$process"
    }
    expected='[["order-done","orderDone","(JDZ)V",[["signed","long","order"],["double-bits","double","total"],["unsigned","boolean","paid"]]],["order-start","orderStart","(JLjava/lang/String;)V",[["signed","long","order"],["text","java.lang.String","customer"]]]]'
    [ "$(probes_of shop.Orders)" = "$expected" ] || fail "JVM $slot: shop.Orders listed as $(probes_of shop.Orders)"
    expected='[["order-start","orderStart","(JLjava/lang/String;I)V",[["signed","long",""],["text","java.lang.String",""],["signed","int",""]]],["refund","refund","(JC)V",[["signed","long",""],["unsigned","char",""]]]]'
    [ "$(probes_of shop.OrdersV2)" = "$expected" ] ||
        fail "JVM $slot: shop.OrdersV2 listed as $(probes_of shop.OrdersV2)"
done
# The jar's Objects command writes the very object an activation maps, probe
# section included, so that a tracer started first by its path sees the JVMs.
print_objects shop.Orders shop.OrdersV2
for interface in shop.Orders shop.OrdersV2; do
    listed=$(jq -r --argjson pid "${pids[c]}" --arg interface "$interface" '.processes[] | select(.pid == $pid) |
        .objects[] | select(.probes[0].interface == $interface) | .path' "$work/listing.json")
    grep -q -x -F "object $listed" "$work/objects.out" ||
        fail "the Objects command does not print JVM c's object of $interface, $listed"
done
grep -q -E '^    order-start\(arg0 long order, arg1 java.lang.String customer \(text\)\)  shop.Orders.orderStart$' \
    "$work/listing.out" || fail "the listing does not show order-start with its parameters"

# One bpftrace over every object of shop:order-start, by path.
attach=$("$probes" --attach shop:order-start 2>"$work/attach-errors.out")
echo "$attach" >"$work/attach.out"
files=$(jq '[.processes[] | select(.command == "java") | .objects[] | select(.provider == "shop")] | length' \
    "$work/listing.json")
[ "$(grep -c '^usdt:' <<<"$attach")" -ge "$files" ] || fail "--attach does not cover the $files objects"
bpftrace -e "$attach { @[pid, probe] = count(); } BEGIN { printf(\"go\n\"); }" >"$work/bpftrace.out" 2>&1 &
bpftrace_pid=$!
children+=("$bpftrace_pid")
await_line '^go$' 900 "$work/bpftrace.out" "$bpftrace_pid"
touch "$work/go"
for slot in a b c d; do
    await_line "^fired $rounds\$" 600 "$work/java-$slot.out" "${launchers[$slot]}" "$bpftrace_pid"
done
sleep 1
stop_bpftrace "$bpftrace_pid" || fail "bpftrace failed: $(cat "$work/bpftrace.out")"
for slot in a b c d; do
    counts=$(grep -E "^@\[${pids[$slot]}, " "$work/bpftrace.out")
    if [ "$(grep -c -E ": $rounds\$" <<<"$counts")" != 2 ] || [ "$(wc -l <<<"$counts")" != 2 ]; then
        fail "JVM $slot: bpftrace did not count $rounds firings of each of its two objects: $(cat "$work/bpftrace.out")"
    fi
done

# The --perf lines as the kernel takes them, in a group of this run's own.
"$probes" --perf 'shop:order-*' >"$work/perf-lines.out" 2>>"$work/attach-errors.out"
status=$?
[ "$status" -eq 0 ] || [ "$status" -eq 2 ] || fail "vetl-probes --perf ended with $status"
group="vetl_listing_$$"
events=/sys/kernel/tracing/uprobe_events
sed -E "s|^p:[^/]*/|p:$group/|" "$work/perf-lines.out" >"$work/perf-events.out"
remove_probe_events() {
    grep "^p:$group/" "$events" 2>/dev/null | sed -E 's/^p:([^ ]*) .*$/-:\1/' | while read -r line; do
        echo "$line" >>"$events"
    done
}
trap 'remove_probe_events; remove_perf_events; remove_cgroups' EXIT
while read -r line; do
    echo "$line" >>"$events" 2>>"$work/perf-errors.out" || fail "uprobe_events refused: $line"
done <"$work/perf-events.out"
[ "$(grep -c "^p:$group/" "$events")" = "$(wc -l <"$work/perf-events.out")" ] || fail "not every --perf line was taken"
remove_probe_events

# Without privileges: a process of the user's own is listed, the others are
# said to be unreadable.
user="vetlprb$$"
for attempt in 1 2 3 4 5; do
    useradd --system --no-create-home --shell /usr/sbin/nologin "$user" 2>"$work/useradd.out" && break
    sleep 1 # another suite may hold the user database's lock
    [ "$attempt" -lt 5 ] || fail "useradd failed: $(cat "$work/useradd.out")"
done
trap 'remove_probe_events; remove_perf_events; remove_cgroups; userdel "$user" 2>/dev/null' EXIT
user_cache=$(mktemp -d /tmp/vetl-listing.XXXXXX)
chown "$user:" "$user_cache"
as_user() {
    setpriv --reuid="$user" --regid="$user" --clear-groups -- "$@"
}
mkfifo "$work/user-input"
as_user env XDG_CACHE_HOME="$user_cache" "$probe_program" wait <"$work/user-input" >"$work/user-program.out" 2>&1 &
user_program=$!
children+=("$user_program")
exec 7>"$work/user-input"
await_line '^[0-9]+ /' 60 "$work/user-program.out" "$user_program"
user_pid=$(sed -n -E '1s/^([0-9]+) .*$/\1/p' "$work/user-program.out")
as_user "$probes" >"$work/user-listing.out" 2>"$work/user-errors.out"
status=$?
exec 7>&-
wait "$user_program"
rm -rf "$user_cache"
[ "$status" = 2 ] || fail "vetl-probes without privileges ended with $status, not 2"
grep -q "^pid $user_pid (" "$work/user-listing.out" || fail "the user's own process is not listed"
grep -q 'provider vetltest ' "$work/user-listing.out" || fail "the user's own provider is not listed"
grep -q -E "^vetl-probes: cannot read the maps of [0-9]+ processes \(Permission denied\), so their probes are not listed: .*\b${pids[c]} \(java\)" \
    "$work/user-errors.out" || fail "without privileges, the JVMs it cannot read are not named"

touch "$work/stop"
for slot in a b c d; do
    launcher_pid=${launchers[$slot]}
    log="$work/java-$slot.out"
    finish_traced_program
done
remove_cgroups
echo "PASSED on $jdk: vetl-probes listed four JVMs (two in namespaces of their own$([ ${#user_namespace[@]} -gt 0 ] &&
    echo ", one of a user namespace"), one with memory files), each with two objects of one provider name;" \
    "one bpftrace from --attach counted every firing; a user without privileges was told what it could not read"
