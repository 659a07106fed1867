# shellcheck shell=bash
# Sourced by the JFR suite's scripts: their options, skipping, failing, the
# jar's settings file, and the start of a JVM through the one launcher.
#   <script> --java <java or empty> --jdk <label> --jar <vetl jar>
#            --class-path <path> --work <folder> [--preload <host>]
#            [--host-library <host>] [--library <libvetl.so>]
#            [--property <name=value>]... [--backends <HOST,JFR or JFR>]
# The loading options go to scripts/run_jvm.sh as they are; the JVM keeps
# JFR's repository in the work folder.

java=""
jdk="the JDK"
jar=""
class_path=""
work=""
# shellcheck disable=SC2034  # for the scripts that take it
backends=""
loading=()
while [ $# -gt 0 ]; do
    # shellcheck disable=SC2034  # backends is for the scripts that take it
    case "$1" in
        --java)
            java="$2"
            shift 2
            ;;
        --jdk)
            jdk="$2"
            shift 2
            ;;
        --jar)
            jar="$2"
            shift 2
            ;;
        --class-path)
            class_path="$2"
            shift 2
            ;;
        --work)
            work="$2"
            shift 2
            ;;
        --backends)
            backends="$2"
            shift 2
            ;;
        --preload | --host-library | --library | --property)
            loading+=("$1" "$2")
            shift 2
            ;;
        *)
            echo "$0: unknown option $1" >&2
            exit 2
            ;;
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
        [ -f "$log" ] && {
            echo "--- $log"
            cat "$log"
        }
    done
    [ ${#children[@]} -eq 0 ] || kill "${children[@]}" 2>/dev/null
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

if [ -z "$java" ] || [ ! -x "$java" ]; then
    skip "$jdk is not installed${java:+ ($java is missing)}"
fi
[ -f "$jar" ] || fail "$jar is not built"
tools="$(dirname "$java")"
rm -rf "$work"
mkdir -p "$work"

# The settings file as a user takes it: out of the jar.
(cd "$work" && "$tools/jar" xf "$jar" vetl.jfc) || fail "cannot extract vetl.jfc from $jar"
[ -f "$work/vetl.jfc" ] || fail "$jar holds no vetl.jfc"
# shellcheck disable=SC2034  # for the scripts
settings="$work/vetl.jfc"

launcher="$(dirname "${BASH_SOURCE[0]}")/../../scripts/run_jvm.sh"
# Runs a main class of the suite with JFR's repository in the work folder and
# the JVM options given before "--"; its output in $work/<name>.out.
#   run_program <name> [<JVM option>]... -- <main class> [<argument>]...
run_program() {
    local name=$1 jvm_options=()
    shift
    while [ "$1" != "--" ]; do
        jvm_options+=(--jvm-option "$1")
        shift
    done
    shift
    "$launcher" --java "$java" --jdk "$jdk" --quiet --log "$work/$name.out" --time-limit 600 "${loading[@]}" \
        --jvm-option "-XX:FlightRecorderOptions:repository=$work/repository" "${jvm_options[@]}" \
        --class-path "$class_path" -- "$@"
}

# Compares a recording with the events (and event types) a program wrote.
#   check_recording <recording> <module> <events file> [<types file>]
check_recording() {
    "$launcher" --java "$java" --jdk "$jdk" --quiet --log "$work/check-$(basename "$1").out" \
        --class-path "$class_path" -- norv.tracing.dtrace.jfr.tests.RecordingCheck "$@" ||
        fail "$(cat "$work/check-$(basename "$1").out")"
    cat "$work/check-$(basename "$1").out"
}
