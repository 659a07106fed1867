#!/bin/bash
# The Objects command as an operator meets it, one JVM per case: what it
# prints on each stream and its exit status. Standard output holds only the
# command's output (never the framework's INFO line), and standard error
# only its reasons: a class not found names the class path searched, and a
# nested interface given by its canonical name (Outer.Inner) gets the binary
# name that finds it.
#   objects_command.sh --java <java or empty> --jdk <label> --host <host file>
#                      --library <library file> --class-path <path> --work <dir>
set -u
. "$(dirname "$0")/../../../scripts/lib/jvm_runner.sh"
. "$(dirname "$0")/../../../scripts/lib/verdict.sh"
host=""
library=""
class_path=""
work=""
option() {
    case "$1" in
        --host) host=$2 ;;
        --library) library=$2 ;;
        --class-path) class_path=$2 ;;
        --work) work=$2 ;;
        *) return 1 ;;
    esac
}
read_options "$@"
require_java
require_built "$host" "$library"
rm -rf "$work"
mkdir -p "$work"

traced="norv.tracing.dtrace.usdt.TracedProgram\$Traced"
# <case>|<arguments, space-separated>|<status>|<standard output, a regex; empty: nothing>|<standard error, the same>
cases=(
    "help|--help|0|^usage: .*Objects <provider interface>|"
    "short_help|-h|0|^usage: |"
    "no_argument||2||^usage: "
    "unknown_option|--list|2||^Objects: no option --list$"
    "missing|com.example.Missing|1||^Objects: com\.example\.Missing: no such class on the class path \(.*vetl-usdt-java-tests\.jar"
    "canonical_name|norv.tracing.dtrace.usdt.TracedProgram.Traced|1||binary name: norv\.tracing\.dtrace\.usdt\.TracedProgram\\\$Traced$"
    "provider|$traced|0|^provider vetltrace norv\.tracing\.dtrace\.usdt\.TracedProgram\\\$Traced$|"
    "one_missing|$traced com.example.Missing|1|^object $work/cache/vetl/usdt/vetltrace-[0-9a-f]+\.so$|^Objects: com\.example\.Missing: "
)
native_access=()
"$java" --enable-native-access=ALL-UNNAMED -version >/dev/null 2>&1 && native_access=(--enable-native-access=ALL-UNNAMED)
for entry in "${cases[@]}"; do
    IFS='|' read -r name arguments expected_status expected_out expected_err <<<"$entry"
    read -r -a given <<<"$arguments"
    status=0
    XDG_CACHE_HOME="$work/cache" "$java" "${native_access[@]}" -XX:-UsePerfData \
        "-Dnorv.tracing.dtrace.host=$host" "-Dnorv.tracing.dtrace.library=$library" -cp "$class_path" \
        norv.tracing.dtrace.usdt.Objects "${given[@]}" >"$work/$name.out" 2>"$work/$name.err" || status=$?
    [ "$status" -eq "$expected_status" ] ||
        fail "$name: exit status $status, not $expected_status: $(cat "$work/$name.out" "$work/$name.err")"
    for stream in out err; do
        expected=$expected_out
        [ "$stream" = out ] || expected=$expected_err
        if [ -z "$expected" ]; then
            [ ! -s "$work/$name.$stream" ] || fail "$name: standard $stream is not empty: $(cat "$work/$name.$stream")"
        elif ! grep -q -E -e "$expected" "$work/$name.$stream"; then
            fail "$name: no line of standard $stream matches $expected: $(cat "$work/$name.$stream")"
        fi
    done
    echo "$name: status $status"
done
echo "PASSED on $jdk: the Objects command's ${#cases[@]} cases"
