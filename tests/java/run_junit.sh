#!/bin/bash
# Runs the JUnit console launcher in a real JVM with -Xcheck:jni and the
# reference host preloaded, and fails the run when the VM reports any JNI
# problem, when a test fails or is aborted, when no test ran, or when the JVM
# dies. Exits 77 (skipped) when the JDK asked for is not installed.
#
#   run_junit.sh --java <java or empty> --jdk <label> --preload <host or NONE>
#                [--host-library <host>] --library <libvetl.so>
#                [--native-access enable|deny]
#                --class-path <path> --log <file> [--property name=value]...
#                -- <launcher selection options>
set -u
. "$(dirname "$0")/../jvm_reports.sh"

java=""
jdk="the JDK"
preload=""
host_library=""
library=""
class_path=""
log=""
native_access=enable
jvm_options=(-Xcheck:jni)
while [ $# -gt 0 ]; do
    case "$1" in
        --java) java="$2"; shift 2 ;;
        --jdk) jdk="$2"; shift 2 ;;
        --preload) preload="$2"; shift 2 ;;
        --host-library) host_library="$2"; shift 2 ;;
        --library) library="$2"; shift 2 ;;
        --native-access) native_access="$2"; shift 2 ;;
        --class-path) class_path="$2"; shift 2 ;;
        --log) log="$2"; shift 2 ;;
        --property) jvm_options+=("-D$2"); shift 2 ;;
        --) shift; break ;;
        *) echo "run_junit.sh: unknown option $1" >&2; exit 2 ;;
    esac
done
selection=("$@")

if [ -z "$java" ] || [ ! -x "$java" ]; then
    echo "SKIPPED: $jdk is not installed${java:+ ($java is missing)}; configure with -DVETL_${jdk// /}_HOME=<its home> to run these tests"
    exit 77
fi
for file in "$library" ${host_library:+"$host_library"} ${preload:+"$preload"}; do
    if [ "$file" != NONE ] && [ ! -f "$file" ]; then
        echo "FAILED: $file is not built"
        exit 1
    fi
done

# What a deployment on JDK 22 and later grants a framework that loads a library;
# without it the VM warns at System.load. "deny" is a deployment that forbids
# it (JDK 24 and later), where loading throws IllegalCallerException.
case "$native_access" in
    enable) jvm_options+=(--enable-native-access=ALL-UNNAMED) ;;
    deny) jvm_options+=(--illegal-native-access=deny) ;;
    *) echo "run_junit.sh: --native-access takes enable or deny, not $native_access" >&2; exit 2 ;;
esac
jvm_options+=("-Dnorv.tracing.dtrace.library=$library")
if [ -n "$host_library" ]; then
    jvm_options+=("-Dvetl.host.library=$host_library")
fi
environment=()
if [ "$preload" != NONE ]; then
    environment=("LD_PRELOAD=$preload")
fi

mkdir -p "$(dirname "$log")"
# A crash report goes beside the log, never into whatever folder the run started in.
jvm_options+=("-XX:ErrorFile=$(dirname "$log")/hs_err_pid%p.log")
echo "$jdk: ${environment[*]} $java ${jvm_options[*]} -cp $class_path org.junit.platform.console.ConsoleLauncher ${selection[*]}"
# Both streams into one log: -Xcheck:jni writes to either.
env "${environment[@]}" "$java" "${jvm_options[@]}" -cp "$class_path" \
    org.junit.platform.console.ConsoleLauncher \
    --disable-banner --disable-ansi-colors --details=tree --fail-if-no-tests \
    --exclude-engine=junit-vintage \
    "${selection[@]}" >"$log" 2>&1
status=$?
cat "$log"

failures=()
# A crash, an abort by -Xcheck:jni, or a launcher failure.
case $status in
    0) ;;
    1) failures+=("the launcher reports failed tests or containers (exit 1)") ;;
    2) failures+=("the launcher found no tests (exit 2)") ;;
    *) failures+=("the JVM ended with status $status (crash or abort)") ;;
esac
jni_reports=$(jvm_reports "$log")
if [ -n "$jni_reports" ]; then
    failures+=("the VM reported problems:
$jni_reports")
fi
# The launcher's summary: at least one test ran, none failed, was aborted or
# was skipped.
summary_count() {
    sed -n -E "s/^\[ *([0-9]+) $1 *\]$/\1/p" "$log" | tail -n 1
}
successful=$(summary_count "tests successful")
for field in "tests failed" "tests aborted" "tests skipped" "containers failed" "containers aborted" \
    "containers skipped"; do
    value=$(summary_count "$field")
    if [ -n "$value" ] && [ "$value" != 0 ]; then
        failures+=("$value $field")
    fi
done
if [ -z "$successful" ] || [ "$successful" = 0 ]; then
    failures+=("no test succeeded")
fi

if [ ${#failures[@]} -gt 0 ]; then
    echo
    echo "FAILED on $jdk (log: $log):"
    for failure in "${failures[@]}"; do
        echo "  - $failure"
    done
    exit 1
fi
echo "PASSED on $jdk: $successful tests, -Xcheck:jni silent"
