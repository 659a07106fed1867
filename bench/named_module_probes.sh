#!/bin/bash
# A disabled probe of a provider in a named module beside the disabled
# logging guard (norv.tracing.dtrace.bench.NamedModuleProbeCalls): the module
# bench/module/vetlbench.named, compiled with the harness's sources against
# the framework jar, both on the module path, as users of named modules run
# them. Prints the figures and judges them against the target; fails only on
# a run that is not clean.
#   named_module_probes.sh <build dir> <java> [--check]
set -u
here="$(dirname "$0")"
. "$here/../scripts/lib/cmake_cache.sh"
B=$1
java=$2
shift 2
version=$(cmake_cached "$B" CMAKE_PROJECT_VERSION)
jar="$B/java/vetl-$version.jar"
bin="$(dirname "$java")"
harness="$here/java/norv/tracing/dtrace/bench"
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
# shellcheck disable=SC2046 # one file name a word
"$bin/javac" --release 11 -Xlint:all -Werror -d "$work/classes" --module-path "$jar" \
    $(find "$here/module/vetlbench.named" -name '*.java') "$harness/Rounds.java" "$harness/Report.java" \
    "$harness/Verify.java" "$harness/ProbeTargets.java" >"$work/javac.out" 2>&1 || {
    echo "FAILED: javac: $(cat "$work/javac.out")"
    exit 1
}
"$bin/jar" --create --file "$work/named.jar" -C "$work/classes" . || exit 1
# No -Xcheck:jni: it would time its own checks. The object directory and
# the natives' copies are the run's own.
XDG_CACHE_HOME="$work/cache" "$here/../scripts/run_jvm.sh" --java "$java" --jdk "$java" --no-check-jni \
    --log "$work/java.out" --time-limit 1800 --jvm-option -Xms1g --jvm-option -Xmx1g \
    --property "java.io.tmpdir=$work" --jvm-option --enable-native-access=norv.tracing.dtrace \
    --jvm-option --module-path --jvm-option "$jar:$work/named.jar" \
    -- -m vetlbench.named/norv.tracing.dtrace.bench.NamedModuleProbeCalls "$@"
