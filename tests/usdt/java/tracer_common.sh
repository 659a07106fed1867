# Sourced by the tracer scripts: their options, skipping, failing, and the
# traced JVM's start.
#   <script> --java <java or empty> --jdk <label> --host <libvetlusdt.so>
#            --library <libvetl.so> --class-path <path> --work <folder>
#            [--from-jar]
# --from-jar starts the JVM as a user of the jar does: no LD_PRELOAD and no
# library property, the USDT host named by -Dnorv.tracing.dtrace.host=usdt,
# host and library both taken from the jar on the class path.

java=""
jdk="the JDK"
host=""
library=""
class_path=""
work=""
from_jar=no
while [ $# -gt 0 ]; do
    case "$1" in
        --java) java="$2"; shift 2 ;;
        --jdk) jdk="$2"; shift 2 ;;
        --host) host="$2"; shift 2 ;;
        --library) library="$2"; shift 2 ;;
        --class-path) class_path="$2"; shift 2 ;;
        --work) work="$2"; shift 2 ;;
        --from-jar) from_jar=yes; shift ;;
        *) echo "$0: unknown option $1" >&2; exit 2 ;;
    esac
done

skip() {
    echo "SKIPPED on $jdk: $*"
    exit 77
}

children=()
fail() {
    echo "FAILED on $jdk: $*"
    for log in "$work"/*.out; do
        [ -f "$log" ] && { echo "--- $log"; cat "$log"; }
    done
    kill "${children[@]}" 2>/dev/null
    exit 1
}

# Waits up to $2 seconds for the pattern $1 in the file $3; fails early when
# the process $4 has ended, or the process $5 (a tracer the line depends on).
await_line() {
    local pattern=$1 seconds=$2 file=$3 process=$4 tracer=${5:-} deadline=$((SECONDS + $2))
    while ! grep -q -E "$pattern" "$file" 2>/dev/null; do
        if [ $SECONDS -ge $deadline ]; then
            fail "no line matching '$pattern' in $file within ${seconds}s"
        fi
        if ! kill -0 "$process" 2>/dev/null; then
            grep -q -E "$pattern" "$file" 2>/dev/null && return 0
            fail "the process writing $file ended before printing '$pattern'"
        fi
        if [ -n "$tracer" ] && ! kill -0 "$tracer" 2>/dev/null; then
            fail "the tracer ended before '$pattern' appeared in $file"
        fi
        sleep 0.1
    done
}

# Skips unless bpftrace can run: root, the tool, and tracefs, which bpftrace
# 0.17 reads USDT arguments through (without it every probe looks missing).
require_bpftrace() {
    [ "$(id -u)" -eq 0 ] || skip "bpftrace needs root (CAP_BPF and CAP_PERFMON)"
    command -v bpftrace >/dev/null || skip "bpftrace is not installed"
    if ! mountpoint -q /sys/kernel/tracing; then
        mount -t tracefs nodev /sys/kernel/tracing 2>"$work/mount.out" ||
            skip "tracefs is not mounted at /sys/kernel/tracing and cannot be: $(cat "$work/mount.out")"
    fi
}

[ -n "$java" ] && [ -x "$java" ] || skip "$jdk is not installed${java:+ ($java is missing)}"
for file in "$host" "$library"; do
    [ -f "$file" ] || fail "$file is not built"
done
rm -rf "$work"
mkdir -p "$work"
# The run's own object directory ($XDG_CACHE_HOME/vetl/usdt), never the user's.
export XDG_CACHE_HOME="$work/cache"

# Starts TracedProgram with its arguments through the launcher that starts
# every JVM of the suites, output in $work/java.out (or $log when set); sets
# launcher_pid, java_pid from the program's ready line, and object. The
# launcher runs under the command in the array wrapper when set (unshare ...),
# and the JVM takes the options in the array jvm_options.
launcher="$(dirname "${BASH_SOURCE[0]}")/../../../scripts/run_jvm.sh"
wrapper=()
jvm_options=()
launch_traced_program() {
    local loading=(--preload "$host" --library "$library") log=${log:-$work/java.out} options=()
    [ $from_jar = no ] || loading=(--property norv.tracing.dtrace.host=usdt)
    for option in "${jvm_options[@]}"; do
        options+=(--jvm-option "$option")
    done
    "${wrapper[@]}" "$launcher" --java "$java" --jdk "$jdk" --quiet --log "$log" --time-limit 1100 \
        "${loading[@]}" "${options[@]}" --class-path "$class_path" \
        -- norv.tracing.dtrace.usdt.TracedProgram "$@" >"${log%.out}-launcher.out" 2>&1 &
    launcher_pid=$!
    children+=("$launcher_pid")
    await_line '^ready ' 120 "$log" "$launcher_pid"
    java_pid=$(sed -n -E 's/^ready ([0-9]+).*$/\1/p' "$log")
    children+=("$java_pid")
    object=$(sed -n -E 's/^ready [0-9]+ (.*)$/\1/p' "$log")
}

# As launch_traced_program, and checks that no tracer raised the semaphore yet.
start_traced_program() {
    launch_traced_program "$@"
    grep -q '^semaphore before 0$' "$work/java.out" || fail "the semaphore was not 0 before any tracer"
}

# The Objects command of the jar on a provider interface of the program, as
# an operator runs it before the service: its output in $work/objects.out.
print_objects() {
    "$launcher" --java "$java" --jdk "$jdk" --quiet --log "$work/objects.out" \
        --property "norv.tracing.dtrace.host=$host" --class-path "$class_path" \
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
