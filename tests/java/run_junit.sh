#!/bin/bash
# Runs the JUnit console launcher in one JVM started by scripts/run_jvm.sh
# (-Xcheck:jni unless --no-check-jni, the output scanned for the VM's
# reports), and fails the run
# also when a test fails, is aborted or skipped, or when no test ran. Exits 77
# (skipped) when the JDK asked for is not installed.
#
#   run_junit.sh --java <java or empty> --jdk <label> --preload <host or NONE>
#                [--host-library <host>] --library <libvetl.so>
#                [--native-access enable|deny] [--no-check-jni]
#                --class-path <path> --log <file> [--property name=value]...
#                [--jvm-option <option>]...
#                -- <launcher selection options>
set -u
. "$(dirname "$0")/../../scripts/lib/jvm_runner.sh"
. "$(dirname "$0")/../../scripts/lib/verdict.sh"

log=""
options=()
checked="-Xcheck:jni silent"
option_flags=(--no-check-jni)
option() {
    case "$1" in
        --no-check-jni)
            options+=("$1")
            checked="unchecked"
            ;;
        --preload) [ "$2" = NONE ] || options+=(--preload "$2") ;;
        --host-library | --library | --class-path | --property | --native-access | --jvm-option) options+=("$1" "$2") ;;
        --log) log=$2 ;;
        *) return 1 ;;
    esac
}
read_options "$@"
selection=("${arguments[@]}")

"$jvm_launcher" --java "$java" --jdk "$jdk" --log "$log" --time-limit 900 "${options[@]}" -- \
    org.junit.platform.console.ConsoleLauncher \
    --disable-banner --disable-ansi-colors --details=tree --fail-if-no-tests \
    --exclude-engine=junit-vintage \
    "${selection[@]}"
status=$?
[ $status -ne 77 ] || exit 77

failures=()
[ $status -eq 0 ] || failures+=("the JVM's run was not clean (above)")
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

[ ${#failures[@]} -eq 0 ] || fail_with "on $jdk (log: $log)" "${failures[@]}"
echo "PASSED on $jdk: $successful tests, $checked"
