# shellcheck shell=bash
# Sourced by the suites that start processes in a work folder of their own
# ($work): how they end and how they wait for their processes.
#   skip <reason>         "SKIPPED <label>: <reason>", status 77
#   fail <failure>        "FAILED <label>: <failure>", every $work/*.out after
#                         it, the processes listed in children stopped;
#                         status 1
#   await_line <pattern> <seconds> <file> <writer pid> [<tracer pid>]
#                         wait_for_line (traced_jvm.sh), failing when the
#                         line does not come
# The label is verdict_label when the script sets it, else "on <the JDK>".
. "$(dirname "${BASH_SOURCE[0]}")/traced_jvm.sh"

children=()

skip() {
    echo "SKIPPED ${verdict_label:-on $jdk}: $*"
    exit 77
}

# shellcheck disable=SC2154 # work and jdk are the sourcing script's
fail() {
    local log
    echo "FAILED ${verdict_label:-on $jdk}: $*"
    for log in "$work"/*.out; do
        [ -f "$log" ] && {
            echo "--- $log"
            cat "$log"
        }
    done
    [ ${#children[@]} -eq 0 ] || kill "${children[@]}" 2>/dev/null
    exit 1
}

await_line() {
    wait_for_line "$@" || fail "$line_missing"
}
