# Sourced by the tracer scripts: their options, skipping, failing, and the
# traced JVM's start.
#   <script> --java <java or empty> --jdk <label> --host <libvetlusdt.so>
#            --library <libvetl.so> --class-path <path> --work <folder>
. "$(dirname "${BASH_SOURCE[0]}")/../../jvm_reports.sh"

java=""
jdk="the JDK"
host=""
library=""
class_path=""
work=""
while [ $# -gt 0 ]; do
    case "$1" in
        --java) java="$2"; shift 2 ;;
        --jdk) jdk="$2"; shift 2 ;;
        --host) host="$2"; shift 2 ;;
        --library) library="$2"; shift 2 ;;
        --class-path) class_path="$2"; shift 2 ;;
        --work) work="$2"; shift 2 ;;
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

[ -n "$java" ] && [ -x "$java" ] || skip "$jdk is not installed${java:+ ($java is missing)}"
for file in "$host" "$library"; do
    [ -f "$file" ] || fail "$file is not built"
done
rm -rf "$work"
mkdir -p "$work"

# Starts TracedProgram with its arguments, output in $work/java.out; sets
# java_pid.
start_traced_program() {
    LD_PRELOAD="$host" "$java" -Xcheck:jni --enable-native-access=ALL-UNNAMED \
        "-Dnorv.tracing.dtrace.library=$library" "-XX:ErrorFile=$work/hs_err_pid%p.log" \
        -cp "$class_path" norv.tracing.dtrace.usdt.TracedProgram "$@" >"$work/java.out" 2>&1 &
    java_pid=$!
    children+=("$java_pid")
    await_line '^ready ' 120 "$work/java.out" "$java_pid"
    grep -q '^semaphore before 0$' "$work/java.out" || fail "the semaphore was not 0 before any tracer"
    object=$(sed -n -E 's/^ready [0-9]+ (.*)$/\1/p' "$work/java.out")
}

# Waits for the traced JVM and fails on its failure or on any report of the VM.
finish_traced_program() {
    wait "$java_pid"
    local status=$?
    [ "$status" -eq 0 ] || fail "the traced JVM ended with status $status"
    local reports
    reports=$(jvm_reports "$work/java.out")
    [ -z "$reports" ] || fail "the VM reported problems: $reports"
}
