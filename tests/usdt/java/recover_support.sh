#!/bin/bash
# Temporary failures are temporary, in a real JVM: its object directory is a
# small file system with no room left when it starts.
#   - Memory files allowed: it traces from the start, its first object from
#     memory (reported once through System.Logger), and once there is room
#     the next object is a file of the directory.
#   - No room for a memory file either (a file size limit of 1 KB, which
#     memory files obey too): it cannot trace at first, and once the limit is
#     lifted and there is room, it can, its object a file of the directory;
#     the firing's binding, asked while the host could not trace, follows,
#     and the new activation's raised probe fires.
#   - Room at the start, none later (NoRoomProgram): with its trial object
#     loaded, it loses the room of both while it runs; activations of new
#     providers are then inactive with the host's reason, which the
#     framework logs once for all of them, and once there is room again the
#     next is active.
# Skipped (77) without root (mount, prlimit on another process).
set -u
. "$(dirname "$0")/tracer_common.sh"

[ "$(id -u)" -eq 0 ] || skip "needs root to mount a small file system"
command -v prlimit >/dev/null || skip "prlimit is not installed"

# One phase: memory files allowed or not; its output in $work/<phase>.out.
run_phase() {
    local phase=$1 cache="$work/$1-cache" control="$work/$1-control"
    mkdir -p "$cache" "$control"
    mount -t tmpfs -o size=32k tmpfs "$cache" || fail "cannot mount a small file system"
    mounted+=("$cache")
    dd if=/dev/zero of="$cache/filler" bs=4k count=64 status=none 2>/dev/null
    local prefix=()
    # The JVM ignores SIGXFSZ: a write past the limit fails. No perf data
    # file, which the JVM would warn it cannot make.
    [ "$phase" = memory ] || prefix=(prlimit --fsize=1024:unlimited --)
    # The warning as a line of its own that the launcher's scan does not take
    # for one of the VM's.
    # shellcheck disable=SC2016 # the formatter's own $s
    XDG_CACHE_HOME="$cache" "${prefix[@]}" "$jvm_launcher" --java "$java" --jdk "$jdk" --quiet --log "$work/$phase.out" \
        --preload "$host" --library "$library" --class-path "$class_path" --jvm-option -XX:-UsePerfData \
        --property 'java.util.logging.SimpleFormatter.format=logged %4$s %5$s%n' \
        -- norv.tracing.dtrace.usdt.RecoveryProgram "$control" >"$work/$phase-launcher.out" 2>&1 &
    local launcher_pid=$!
    children+=("$launcher_pid")
    await_line '^waiting$' 120 "$work/$phase.out" "$launcher_pid"
    local java_pid
    java_pid=$(sed -n -E 's/^pid ([0-9]+)$/\1/p' "$work/$phase.out")
    [ "$phase" = memory ] || prlimit --pid "$java_pid" --fsize=unlimited:unlimited || fail "cannot lift the limit"
    rm -f "$cache/filler"
    touch "$control/freed"
    wait "$launcher_pid" || fail "the $phase phase's JVM run was not clean: $(cat "$work/$phase-launcher.out")"
}
mounted=()
unmount() {
    for point in "${mounted[@]}"; do
        umount "$point" 2>/dev/null
    done
}
trap unmount EXIT

run_phase memory
out="$work/memory.out"
grep -q '^supported true$' "$out" || fail "with memory files it could not trace at first"
grep -q -E '^first /proc/[0-9]+/fd/[0-9]+$' "$out" || fail "its first object is not a memory file"
grep -q -E '^logged WARNING USDT probes of vetl-recovery-first: loaded from memory, not from a file: .*No space left on device.*bpftrace -p' "$out" ||
    fail "the memory file was not reported"
grep -q -E "^second $work/memory-cache/vetl/usdt/vetl-recovery-second-[0-9a-f]{16}\\.so\$" "$out" ||
    fail "with room again, the next object is not a file of the directory"

run_phase no-memory
out="$work/no-memory.out"
[ "$(grep -c '^supported ' "$out")" -eq 2 ] || fail "the program did not ask twice"
[ "$(grep '^supported ' "$out" | head -1)" = "supported false" ] || fail "without room nor memory files it could trace"
grep -q '^supported true$' "$out" || fail "with room again, it still could not trace"
grep -q -E "^second $work/no-memory-cache/vetl/usdt/vetl-recovery-second-[0-9a-f]{16}\\.so\$" "$out" ||
    fail "its object is not a file of the directory"
[ "$(grep '^bound ' "$out" | head -1)" = "bound false" ] || fail "the firing was bound while the host could not trace"
grep -q '^bound true$' "$out" || fail "the firing's first no lasted: it was not bound once the host could trace"
grep -q '^fired true$' "$out" || fail "once the host could trace again, the raised probe did not fire"
# Room at the start, then neither the directory nor memory files. The JVM's
# output goes through a pipe (no --quiet), which the file size limit does not
# bound.
cache="$work/no-room-cache" control="$work/no-room-control" out="$work/no-room.out"
mkdir -p "$cache" "$control"
mount -t tmpfs -o size=64k tmpfs "$cache" || fail "cannot mount a small file system"
mounted+=("$cache")
# shellcheck disable=SC2016 # the formatter's own $s
XDG_CACHE_HOME="$cache" "$jvm_launcher" --java "$java" --jdk "$jdk" --log "$out" \
    --preload "$host" --library "$library" --class-path "$class_path" --jvm-option -XX:-UsePerfData \
    --property 'java.util.logging.SimpleFormatter.format=logged %4$s %5$s%n' \
    -- norv.tracing.dtrace.usdt.NoRoomProgram "$control" 3 >"$work/no-room-launcher.out" 2>&1 &
launcher_pid=$!
children+=("$launcher_pid")
await_line '^waiting$' 120 "$out" "$launcher_pid"
java_pid=$(sed -n -E 's/^pid ([0-9]+)$/\1/p' "$out")
dd if=/dev/zero of="$cache/filler" bs=4k count=64 status=none 2>/dev/null
prlimit --pid "$java_pid" --fsize=1024:unlimited || fail "cannot limit the file size"
touch "$control/full"
await_line '^waiting again$' 60 "$out" "$launcher_pid"
prlimit --pid "$java_pid" --fsize=unlimited:unlimited || fail "cannot lift the limit"
rm -f "$cache/filler"
touch "$control/freed"
wait "$launcher_pid" || fail "the no-room JVM run was not clean: $(cat "$work/no-room-launcher.out")"
grep -q '^supported true$' "$out" || fail "with room at the start it could not trace"
grep -q -E '^first Activation\[no-room, handle [0-9]+, ' "$out" || fail "the first activation is not active"
inactive=$(grep -c -E '^no room Activation\[no-room, inactive: HOST_COULD_NOT_PUBLISH \(USDT probes not published: vetl-noroom-[0-9]: .*nor from memory: ' "$out")
[ "$inactive" -eq 3 ] || fail "not every activation without room is inactive with the host's reason ($inactive of 3)"
logged=$(grep -c '^logged WARNING tracing is off for the providers vetl-noroom-' "$out")
[ "$logged" -eq 1 ] || fail "the reason was logged $logged times for 3 activations, not once"
grep -q -E '^after Activation\[no-room, handle [0-9]+, ' "$out" || fail "with room again, the next activation is not active"
echo "PASSED on $jdk: a full object directory falls back to memory, a failed trial is tried again, the firing's binding follows, and an activation without room is inactive, its reason logged once"
