# shellcheck shell=bash
# Sourced by the tracer scripts: their options, skipping, failing, and the
# traced JVM's start.
#   <script> --java <java or empty> --jdk <label> --host <libvetlusdt.so>
#            --library <libvetl.so> --class-path <path> --work <folder>
#            [--from-jar] [--emulated] [--hide-libraries]
# --from-jar starts the JVM as a user of the jar does: no LD_PRELOAD and no
# library property, the USDT host named by -Dnorv.tracing.dtrace.host=usdt,
# host and library both taken from the jar on the class path. --emulated: the
# JVM is of another architecture, run by qemu-user, which no kernel tracer
# and no gdb of this machine can attach to: the script skips.
# --hide-libraries starts the JVM where libelf, libstdc++, libgcc_s and libz
# are hidden, all but those the JVM itself links (hidden_libraries.sh).
# A script with options of its own defines script_option, called as option
# is (scripts/lib/jvm_runner.sh), before it sources this file; one that takes
# host and library from the jar gives --jar instead of --host and --library.
. "$(dirname "${BASH_SOURCE[0]}")/../../../scripts/lib/jvm_runner.sh"
. "$(dirname "${BASH_SOURCE[0]}")/../../../scripts/lib/verdict.sh"
. "$(dirname "${BASH_SOURCE[0]}")/../../../scripts/lib/bpftrace.sh"
. "$(dirname "${BASH_SOURCE[0]}")/../../../scripts/lib/process_suite.sh"

host=""
library=""
class_path=""
work=""
from_jar=no
emulated=no
hide_libraries=no
option() {
    case "$1" in
        --host) host=$2 ;;
        --library) library=$2 ;;
        --class-path) class_path=$2 ;;
        --work) work=$2 ;;
        --from-jar) from_jar=yes ;;
        --emulated) emulated=yes ;;
        --hide-libraries) hide_libraries=yes ;;
        --jar) host=$2 library=$2 ;;
        *) declare -F script_option >/dev/null && script_option "$@" ;;
    esac
}
option_flags=(--from-jar --emulated --hide-libraries)
read_options "$@"
[ ${#arguments[@]} -eq 0 ] || usage_error "$(basename "$0") takes no arguments: ${arguments[*]}"

require_bpftrace() {
    bpftrace_check || skip "$bpftrace_unavailable"
}

require_java
[ "$emulated" = no ] || skip "the JVM runs under qemu-user emulation: uprobes and ptrace reach the emulator, not the emulated code"
require_built "$host" "$library"
rm -rf "$work"
mkdir -p "$work"
# The run's own object directory ($XDG_CACHE_HOME/vetl/usdt), never the user's.
export XDG_CACHE_HOME="$work/cache"

# Starts TracedProgram (or the class in $program) with its arguments through
# the launcher that starts every JVM of the suites, output in $work/java.out
# (or $log when set); sets launcher_pid, java_pid from the program's ready
# line, and object. The launcher runs under the command in the array wrapper
# when set (unshare ...), and the JVM takes the options in the array
# jvm_options.
program=norv.tracing.dtrace.usdt.TracedProgram
wrapper=()
jvm_options=()
launch_traced_program() {
    local loading=(--preload "$host" --library "$library") log=${log:-$work/java.out} option options=()
    local around=("${wrapper[@]}")
    [ $from_jar = no ] || loading=(--property norv.tracing.dtrace.host=usdt)
    [ $hide_libraries = no ] || around=("$(dirname "${BASH_SOURCE[0]}")/hidden_libraries.sh" "$java" "${around[@]}")
    for option in "${jvm_options[@]}"; do
        options+=(--jvm-option "$option")
    done
    "${around[@]}" "$jvm_launcher" --java "$java" --jdk "$jdk" --quiet --log "$log" --time-limit 1100 \
        "${loading[@]}" "${options[@]}" --class-path "$class_path" \
        -- "$program" "$@" >"${log%.out}-launcher.out" 2>&1 &
    launcher_pid=$!
    children+=("$launcher_pid")
    await_line '^ready ' 120 "$log" "$launcher_pid"
    java_pid=$(ready_pid "$log")
    children+=("$java_pid")
    # shellcheck disable=SC2034 # for the tracer script
    object=$(sed -n -E 's/^ready [0-9]+ (.*)$/\1/p' "$log")
}

# The pid, as this namespace sees it, of a process that its own pid
# namespace, made by the unshare process given, calls inner.
outer_pid() {
    local unshare_pid=$1 inner=$2 init namespace status pid
    init=$(cut -d' ' -f1 "/proc/$unshare_pid/task/$unshare_pid/children")
    namespace=$(readlink "/proc/$init/ns/pid")
    for status in /proc/[0-9]*/status; do
        pid=${status#/proc/}
        pid=${pid%/status}
        [ "$(readlink "/proc/$pid/ns/pid" 2>/dev/null)" = "$namespace" ] || continue
        if awk -v inner="$inner" '/^NSpid:/ { found = ($NF == inner) } END { exit !found }' "$status" 2>/dev/null; then
            echo "$pid"
            return 0
        fi
    done
    return 1
}

# As launch_traced_program, and checks that no tracer raised the semaphore yet.
start_traced_program() {
    launch_traced_program "$@"
    grep -q '^semaphore before 0$' "${log:-$work/java.out}" || fail "the semaphore was not 0 before any tracer"
}

# print_objects [--class-path <path>] <interface>...: the Objects command of
# the jar on provider interfaces of the program (on $class_path unless
# given), as an operator runs it before the service: its output in
# $work/objects.out. Given the jar (--jar), it takes the host from the jar,
# as by default.
print_objects() {
    local path=$class_path loading=(--property "norv.tracing.dtrace.host=$host")
    if [ "$1" = --class-path ]; then
        path=$2
        shift 2
    fi
    [ "$host" != "$library" ] || loading=()
    "$jvm_launcher" --java "$java" --jdk "$jdk" --quiet --log "$work/objects.out" \
        "${loading[@]}" --class-path "$path" \
        -- norv.tracing.dtrace.usdt.Objects "$@" >"$work/objects-launcher.out" 2>&1 ||
        fail "the Objects command failed: $(cat "$work/objects.out")"
}

# Waits for the traced JVM; the launcher fails on its status and on any
# report of the VM in its output.
finish_traced_program() {
    local status=0 log=${log:-$work/java.out}
    wait "$launcher_pid" || status=$?
    [ "$status" -eq 0 ] || fail "the traced JVM's run was not clean: $(cat "${log%.out}-launcher.out")"
}

# perf's events live in the kernel, shared by every process and every run on
# the machine: an event is added with -f, so that perf names it apart from
# one another run holds or a killed run left (text_1, ...), and the script
# removes the events it added when it ends, failed or not.
#   add_perf_event <object> <sdt_provider:probe>: the added name in perf_event
perf=(perf --buildid-dir "$work/debug") # a build-id cache of the run's own
perf_events=()
remove_perf_events() {
    local event
    for event in "${perf_events[@]}"; do
        "${perf[@]}" probe -d "$event" >>"$work/perf.out" 2>&1
    done
    perf_events=()
}
trap remove_perf_events EXIT
add_perf_event() {
    local added
    "${perf[@]}" buildid-cache --add "$1" >>"$work/perf.out" 2>&1 || fail "perf could not cache $1"
    added=$("${perf[@]}" probe -f -x "$1" "$2" 2>&1)
    echo "$added" >>"$work/perf.out"
    perf_event=$(sed -n -E 's/^[[:space:]]*perf record -e ([^ ]+) .*$/\1/p' <<<"$added")
    [ -n "$perf_event" ] || fail "perf could not add $2"
    perf_events+=("$perf_event")
}

# record_process <perf record's arguments, -p among them>: perf record of one
# process lists its threads first, and fails, with status 255 and (unless
# verbose) no word, when one of them ends meanwhile ("couldn't open
# /proc/<tid>/status"), as a young JVM's threads do; it is run again then, up
# to three times, each stopped after two minutes. Its output is added to
# $work/perf.out; the status is perf's.
record_process() {
    local attempt status
    for attempt in 1 2 3; do
        timeout 120 "${perf[@]}" record "$@" >>"$work/perf.out" 2>&1
        status=$?
        [ "$status" -eq 255 ] || break
        echo "perf record attempt $attempt ended with status 255" >>"$work/perf.out"
    done
    return "$status"
}
