#!/bin/bash
# Starts JVMs with nothing but the jar on the class path, all at the same
# moment, each by scripts/run_jvm.sh, with java.io.tmpdir a folder of this run
# only. Passes when every run is clean, the JVMs that report the copy of the
# library they loaded ("copy: <file>") each had a copy of their own, and
# nothing is left in the temporary folder after they ended. Exits 77
# (skipped) when the JDK asked for is not installed.
#
#   run_jar_jvms.sh --java <java or empty> --jdk <label> --jar <vetl jar>
#                   --work-dir <dir> --jvms <n> [--preload <host>]
#                   [--property name=value]... -- <JarLifeCycle arguments>
set -u
. "$(dirname "$0")/../../scripts/lib/jvm_runner.sh"
. "$(dirname "$0")/../../scripts/lib/verdict.sh"
program="$(cd "$(dirname "$0")" && pwd)/JarLifeCycle.java"

jar=""
work_dir=""
jvms=1
options=()
option() {
    case "$1" in
        --jar) jar=$2 ;; # the last one given counts
        --work-dir) work_dir=$2 ;;
        --jvms) jvms=$2 ;;
        --preload | --property) options+=("$1" "$2") ;;
        *) return 1 ;;
    esac
}
read_options "$@"
set -- "${arguments[@]}"

require_java
require_built "$jar"

rm -rf "$work_dir"
temporary="$work_dir/tmp"
mkdir -p "$temporary"
pids=()
for run in $(seq 1 "$jvms"); do
    "$jvm_launcher" --java "$java" --jdk "$jdk" --quiet --log "$work_dir/run-$run.log" \
        --class-path "$jar" --property "java.io.tmpdir=$temporary" "${options[@]}" \
        -- "$program" "$@" >"$work_dir/run-$run.verdict" 2>&1 &
    pids+=($!)
done

failures=()
for run in $(seq 1 "$jvms"); do
    if ! wait "${pids[$((run - 1))]}"; then
        cat "$work_dir/run-$run.verdict"
        failures+=("run $run of $jvms was not clean")
    fi
done
for run in $(seq 1 "$jvms"); do
    echo "run $run: $(tail -n 1 "$work_dir/run-$run.log")"
done
copies=$(cat "$work_dir"/run-*.log | sed -n 's/^copy: //p')
if [ -n "$copies" ] && [ "$(sort <<<"$copies" | uniq -d)" != "" ]; then
    failures+=("JVMs shared a copy of the library:
$copies")
fi
left=$(find "$temporary" -mindepth 1)
if [ -n "$left" ]; then
    failures+=("left behind in java.io.tmpdir:
$left")
fi

[ ${#failures[@]} -eq 0 ] || fail_with "on $jdk" "${failures[@]}"
echo "PASSED on $jdk: $jvms JVM(s) with only the jar on the class path"
