#!/usr/bin/env bash
# Starts one JVM the way every suite, the benchmarks and the demo start one,
# and says whether the run was clean: the JVM ended with status 0 within its
# time limit, and nothing in its output reports a problem (a JNI check's
# warning or fatal error, a VM warning or error, a crash, an uncaught
# exception, a "CHECK FAILED" of our own programs; lib/jvm_reports.sh).
# Exits 0 for a clean run, 1 otherwise, and 77 (skipped) when the JDK asked
# for is not installed.
#
#   run_jvm.sh --java <java, or empty when none is installed> [--jdk <label>]
#              [--preload <host file>] [--host-library <host file>]
#              [--library <library file>] [--class-path <path>]
#              [--log <file>] [--time-limit <seconds>] [--quiet]
#              [--no-check-jni] [--native-access enable|deny]
#              [--property <name=value>]... [--jvm-option <option>]...
#              -- <main class or source file> [arguments]
#
#   --preload        LD_PRELOAD, as the host is loaded on Linux
#   --host-library   -Dvetl.host.library, where ReferenceHost binds its natives
#   --library        -Dnorv.tracing.dtrace.library
#   --log            the output's file (and the folder of a crash report);
#                    a temporary file when not given
#   --quiet          the output goes to the log only, not to standard output
#   --no-check-jni   without -Xcheck:jni, for the benchmarks, which would time
#                    its checks; the output is scanned all the same
#   --native-access  enable (the default): granted, so that a JDK from 22 on
#                    prints no warning of its own at System.load; deny: a
#                    deployment that forbids it (JDK 24 and later), where
#                    System.load throws IllegalCallerException
set -u
. "$(dirname "$0")/lib/jvm_runner.sh"
. "$(dirname "$0")/lib/jvm_reports.sh"
. "$(dirname "$0")/lib/verdict.sh"

preload=""
log=""
time_limit=${VETL_RUN_TIME_LIMIT:-300}
quiet=no
check_jni=(-Xcheck:jni)
native_access=(--enable-native-access=ALL-UNNAMED)
options=()
option() {
    case "$1" in
        --preload) preload=$2 ;;
        --host-library) options+=("-Dvetl.host.library=$2") ;;
        --library) options+=("-Dnorv.tracing.dtrace.library=$2") ;;
        --class-path) options+=(-cp "$2") ;;
        --log) log=$2 ;;
        --time-limit) time_limit=$2 ;;
        --quiet) quiet=yes ;;
        --no-check-jni) check_jni=() ;;
        --native-access)
            case "$2" in
                enable) native_access=(--enable-native-access=ALL-UNNAMED) ;;
                deny) native_access=(--illegal-native-access=deny) ;;
                *) usage_error "run_jvm.sh: --native-access takes enable or deny, not $2" ;;
            esac
            ;;
        --property) options+=("-D$2") ;;
        --jvm-option) options+=("$2") ;;
        *) return 1 ;;
    esac
}
option_flags=(--quiet --no-check-jni)
read_options "$@"
set -- "${arguments[@]}"
[ $# -gt 0 ] || usage_error "run_jvm.sh: no main class after --"

require_java
[ -z "$preload" ] || require_built "$preload"

# JDK 11 has no native access control (the option came with 17): it grants
# what the option asks for, and refuses the option as unknown.
feature=$(jdk_feature "$java")
if [ "${feature:-17}" -lt 17 ]; then
    native_access=()
    granted=()
    for each in "${options[@]}"; do
        [[ $each == --enable-native-access=* ]] || granted+=("$each")
    done
    options=("${granted[@]}")
fi

temporary=""
if [ -z "$log" ]; then
    temporary=$(mktemp -d)
    trap 'rm -rf "$temporary"' EXIT
    log="$temporary/jvm.log"
fi
mkdir -p "$(dirname "$log")"
# A crash report goes beside the log, never into the folder the run started in.
options=("${check_jni[@]}" "${native_access[@]}" "-XX:ErrorFile=$(dirname "$log")/hs_err_pid%p.log" "${options[@]}")
environment=()
[ -z "$preload" ] || environment=("LD_PRELOAD=$preload")

[ $quiet = yes ] || echo "$jdk: ${environment[*]} $java ${options[*]} $*"
# Both streams into one log: -Xcheck:jni writes to either.
if [ $quiet = yes ]; then
    env "${environment[@]}" timeout --kill-after=10 "$time_limit" "$java" "${options[@]}" "$@" >"$log" 2>&1
    status=$?
else
    env "${environment[@]}" timeout --kill-after=10 "$time_limit" "$java" "${options[@]}" "$@" 2>&1 | tee "$log"
    status=${PIPESTATUS[0]}
fi

failures=()
case $status in
    0) ;;
    124 | 137) failures+=("the JVM did not finish within ${time_limit}s (status $status)") ;;
    *) failures+=("the JVM ended with status $status") ;;
esac
reports=$(jvm_reports "$log")
if [ -n "$reports" ]; then
    failures+=("the output reports problems:
$reports")
fi
if [ ${#failures[@]} -gt 0 ]; then
    [ $quiet = no ] || cat "$log"
    # A temporary log is gone once the script ends.
    where="on $jdk (log: $log)"
    [ -z "$temporary" ] || where="on $jdk"
    fail_with "$where" "${failures[@]}"
fi
exit 0
