#!/usr/bin/env bash
# The first activation's start-up cost beside the first use of a logger and
# of a JFR event, each in fresh JVMs with the users' jar on the class path
# and its natives taken from the jar (kept in a cache of this run's own,
# made by one unmeasured run first, as a service's second start finds it):
#   - Tracing.activate of one provider of 8 probes, timed from the start of
#     main to its return, and then of a second provider: on the jar's USDT
#     host, with JFR's side off, with no host (the library then does not
#     load), and with neither;
#   - a first java.util.logging isLoggable, a first System.Logger, a first
#     line logged through it at INFO (as the first activation logs whether
#     tracing is on), a first read of a runtime annotation (as describing a
#     provider reads its name), a first commit of a hand-written JFR event
#     (no recording);
# the median of several runs each, and the classes each loads beyond an
# empty program (-Xlog:class+load), with the packages that hold most.
#
#   startup.sh <build dir> [--runs <n>] [--check] <java>...
#
# --check: one run of each and one count, as a correctness check of the
# benchmark (each activation is active or inactive as its configuration
# should make it, each figure is there); no timing is judged. Exits 77
# (skipped) when a java given is not installed.
set -euo pipefail

usage() {
    echo "usage: startup.sh <build dir> [--runs <n>] [--check] <java>..." >&2
    exit 2
}
[ $# -ge 1 ] || usage
build=$1
shift
runs=7
check=no
javas=()
while [ $# -gt 0 ]; do
    case "$1" in
        --runs)
            runs=$2
            shift
            ;;
        --check) check=yes ;;
        *) javas+=("$1") ;;
    esac
    shift
done
[ "$check" = no ] || runs=1
[ ${#javas[@]} -gt 0 ] || usage

jar=""
for candidate in "$build"/java/vetl-[0-9]*.jar; do
    case "$candidate" in
        *-sources.jar | *-javadoc.jar) ;;
        *) jar=$candidate ;;
    esac
done
bench_jar="$build/java/vetl-bench.jar"
if [ -z "$jar" ] || [ ! -f "$bench_jar" ]; then
    echo "startup.sh: no users' jar or vetl-bench.jar under $build/java" >&2
    exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/vetl-startup.XXXXXX")
trap 'rm -rf "$work"' EXIT

# The uses timed: a name, the JVM options of its configuration, the main
# class's arguments.
uses=(
    "activate, USDT host|-|activate --expect-active true"
    "activate, USDT host, JFR's side off|-Dnorv.tracing.dtrace.jfr=off|activate --expect-active true"
    "activate, no host|-Dnorv.tracing.dtrace.host=none|activate --expect-active false"
    "activate, no host, JFR's side off|-Dnorv.tracing.dtrace.host=none -Dnorv.tracing.dtrace.jfr=off|activate --expect-active false"
    "java.util.logging isLoggable|-|jul"
    "System.Logger isLoggable|-|system-logger"
    "System.Logger, a first INFO line|-|system-logger-line"
    "a runtime annotation read|-|annotation"
    "JFR event commit, no recording|-|jfr-event"
)

status=0
java_options=()
# One fresh JVM: its output line on standard output. Its standard error may
# hold the framework's report of whether tracing is on (INFO, once); any
# other complaint there fails the run, as does a failed JVM.
run_once() {
    local java=$1 options=$2
    shift 2
    local extra=()
    [ "$options" = - ] || read -r -a extra <<<"$options"
    if ! env -u CACHE_DIRECTORY XDG_CACHE_HOME="$work/cache" "$java" "${java_options[@]}" "${extra[@]}" \
        -Djava.io.tmpdir="$work/tmp" -cp "$bench_jar:$jar" norv.tracing.dtrace.bench.StartupCosts "$@" \
        >"$work/out" 2>"$work/err" || ! grep -q '^startup ' "$work/out" ||
        grep -v '^startup ' "$work/out" | grep -q . ||
        grep -Eqi 'warning|error|exception|fatal|CHECK FAILED' "$work/err"; then
        echo "startup.sh: $java ${extra[*]} $*: failed, or complained:" >&2
        cat "$work/out" "$work/err" >&2
        return 1
    fi
    cat "$work/out"
}

# A field of the output line, in milliseconds.
field_ms() {
    sed -n "s/.* $1=\([0-9]*\).*/\1/p" | awk '{ printf "%.1f", $1 / 1e6 }'
}

median() {
    sort -n | awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2]; else printf "%.1f", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# The classes a run loads, one name a line.
loaded_classes() {
    local java=$1 options=$2
    shift 2
    rm -f "$work/classes.log"
    java_options+=("-Xlog:class+load=info:file=$work/classes.log")
    run_once "$java" "$options" "$@" >/dev/null || {
        unset 'java_options[${#java_options[@]}-1]'
        return 1
    }
    unset 'java_options[${#java_options[@]}-1]'
    awk '/\[class,load\]/ { print $2 }' "$work/classes.log" | sort -u
}

# Counts the classes beyond the empty program's, by package, the largest five.
beyond_empty() {
    comm -13 "$work/empty.classes" - | awk '{
            name = $1; sub(/\/.*/, "", name)
            package = name; if (!sub(/\.[^.]*$/, "", package)) package = "(none)"
            count[package]++; total++
        } END {
            line = total + 0
            n = 0
            for (p in count) order[++n] = p
            for (i = 1; i <= n; i++) for (j = i + 1; j <= n; j++)
                if (count[order[j]] > count[order[i]]) { t = order[i]; order[i] = order[j]; order[j] = t }
            for (i = 1; i <= n && i <= 5; i++) line = line (i == 1 ? " (" : ", ") order[i] " " count[order[i]]
            print line (n > 0 ? ")" : "")
        }'
}

for java in "${javas[@]}"; do
    if [ ! -x "$java" ]; then
        echo "startup.sh: ${java:-a JDK} is not installed: skipped" >&2
        exit 77
    fi
    feature=$("$java" -XshowSettings:properties -version 2>&1 |
        sed -n 's/^ *java.specification.version = \([0-9]*\).*/\1/p')
    java_options=(-Xshare:auto)
    # From JDK 22 on System.load warns unless native access is granted, as a
    # deployment that uses the natives grants it.
    [ "${feature:-0}" -lt 22 ] || java_options+=(--enable-native-access=ALL-UNNAMED)
    rm -rf "$work/cache" "$work/tmp"
    mkdir -p "$work/cache" "$work/tmp"
    echo "JDK $feature ($java): first use, ms from the start of main, median of $runs fresh JVMs;" \
        "classes loaded beyond an empty program, and the packages of most"
    # The natives' copies kept, as a second start of a service finds them.
    run_once "$java" - activate --expect-active true >/dev/null || status=1
    loaded_classes "$java" - empty >"$work/empty.classes" || status=1
    printf '  %-40s %8s %8s  %s\n' "first use" "ms" "2nd ms" "classes beyond empty"
    for entry in "${uses[@]}"; do
        IFS='|' read -r name options arguments <<<"$entry"
        read -r -a main_arguments <<<"$arguments"
        : >"$work/first"
        : >"$work/second"
        for ((run = 0; run < runs; run++)); do
            line=$(run_once "$java" "$options" "${main_arguments[@]}") || {
                status=1
                continue
            }
            if [ "$check" = yes ] && ! grep -q 'first_ns=[0-9]' <<<"$line"; then
                echo "startup.sh: CHECK FAILED: no figure in: $line" >&2
                status=1
            fi
            {
                field_ms first_ns <<<"$line"
                echo
            } >>"$work/first"
            {
                field_ms second_ns <<<"$line"
                echo
            } >>"$work/second"
        done
        first=$(grep . "$work/first" | median || true)
        second=$(grep . "$work/second" | median || true)
        [ "$second" != "-" ] || second=""
        classes=$(loaded_classes "$java" "$options" "${main_arguments[@]}" | beyond_empty) || status=1
        printf '  %-40s %8s %8s  %s\n' "$name" "$first" "$second" "$classes"
    done
    echo
done
exit "$status"
