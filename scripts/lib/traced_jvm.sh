# shellcheck shell=bash
# Sourced by the scripts that run a JVM in the background for a tracer to
# attach to: waiting for a line of its output, and its process id. The
# traced programs print "ready <pid> [<object>]" once their probes are in
# place.

# wait_for_line <pattern> <seconds> <file> <writer pid> [<tracer pid>]:
# waits until a line of the file matches the extended regular expression;
# status 1, with the reason in line_missing, when the time runs out, when the
# writer ends without printing it, or when the tracer it depends on ends.
line_missing=""
wait_for_line() {
    local pattern=$1 seconds=$2 file=$3 writer=$4 tracer=${5:-} deadline=$((SECONDS + $2))
    line_missing=""
    while ! grep -q -E "$pattern" "$file" 2>/dev/null; do
        if [ $SECONDS -ge $deadline ]; then
            line_missing="no line matching '$pattern' in $file within ${seconds}s"
        elif ! kill -0 "$writer" 2>/dev/null; then
            # It may have printed the line just before it ended.
            grep -q -E "$pattern" "$file" 2>/dev/null && return 0
            line_missing="the process writing $file ended before printing '$pattern'"
        elif [ -n "$tracer" ] && ! kill -0 "$tracer" 2>/dev/null; then
            line_missing="the tracer ended before '$pattern' appeared in $file"
        fi
        [ -z "$line_missing" ] || return 1
        sleep 0.1
    done
}

# ready_pid <file>: the process id of the ready line in a traced JVM's output.
ready_pid() {
    sed -n -E 's/^ready ([0-9]+).*$/\1/p' "$1"
}
