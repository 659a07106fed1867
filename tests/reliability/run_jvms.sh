#!/bin/bash
# Runs a Java program in fresh JVMs, one after another, each started by
# scripts/run_jvm.sh with -Xcheck:jni and the reference host preloaded as the
# library is meant to be loaded on Linux. A run fails when it is not clean
# (run_jvm.sh says what that takes). Exits 77 (skipped) when the JDK asked for
# is not installed.
#
#   run_jvms.sh --java <java or empty> --jdk <label> --host <host .so>
#               --library <libvetl.so> --class-path <path> --log-dir <dir>
#               --runs <n> [--soak-runs <n>] [--property name=value]...
#               [--soak-property name=value]... -- <main class> [arguments]
#
# With VETL_SOAK set to anything but 0 or empty, the soak runs and properties
# replace the ordinary ones. VETL_STRESS_SEED, when set, becomes the property
# vetl.stress.seed, to repeat a stress run's choices.
set -u
. "$(dirname "$0")/../../scripts/lib/jvm_runner.sh"
. "$(dirname "$0")/../../scripts/lib/verdict.sh"

host=""
library=""
class_path=""
log_dir=""
runs=1
soak_runs=""
properties=()
soak_properties=()
option() {
    case "$1" in
        --host) host=$2 ;;
        --library) library=$2 ;;
        --class-path) class_path=$2 ;;
        --log-dir) log_dir=$2 ;;
        --runs) runs=$2 ;;
        --soak-runs) soak_runs=$2 ;;
        --property) properties+=("$2") ;;
        --soak-property) soak_properties+=("$2") ;;
        *) return 1 ;;
    esac
}
read_options "$@"
program=("${arguments[@]}")

require_java
require_built "$host" "$library"

soak=no
if [ -n "${VETL_SOAK:-}" ] && [ "${VETL_SOAK}" != 0 ]; then
    soak=yes
    [ -z "$soak_runs" ] || runs="$soak_runs"
    # Later definitions of a property win on the java command line.
    properties+=("${soak_properties[@]}")
fi
if [ -n "${VETL_STRESS_SEED:-}" ]; then
    properties+=("vetl.stress.seed=$VETL_STRESS_SEED")
fi
# Generous for one JVM; a run that takes longer has hung.
per_run_limit=${VETL_RUN_TIME_LIMIT:-$([ $soak = yes ] && echo 3600 || echo 300)}

options=(--java "$java" --jdk "$jdk" --preload "$host" --host-library "$host" --library "$library"
    --class-path "$class_path" --time-limit "$per_run_limit" --quiet)
for property in "${properties[@]}"; do
    options+=(--property "$property")
done

mkdir -p "$log_dir"
label="$runs fresh JVM(s)"
[ $soak = no ] || label="$label, soak"
echo "$jdk, $label:"
echo "  LD_PRELOAD=$host $java -Dvetl.host.library=$host -Dnorv.tracing.dtrace.library=$library" \
    "${properties[*]/#/-D} -cp $class_path ${program[*]}"
started=$SECONDS
for run in $(seq 1 "$runs"); do
    log="$log_dir/run-$run.log"
    "$jvm_launcher" "${options[@]}" --log "$log" -- "${program[@]}"
    status=$?
    if [ $status -ne 0 ]; then
        echo "FAILED in run $run of $runs"
        exit 1
    fi
    if [ "$runs" -eq 1 ]; then
        cat "$log"
    else
        echo "  run $run: $(grep -v -e '^FirstUseRace:' -e '^Stress:' "$log" | tail -n 1)"
    fi
done
echo "PASSED on $jdk: $runs fresh JVM(s) in $((SECONDS - started))s, -Xcheck:jni silent"
