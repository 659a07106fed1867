#!/bin/bash
# What vetl-probes takes to scan processes: 100 processes (the USDT suites'
# probe program), each mapping an object, given by pid, with and without the
# objects in containers' own mount namespaces; and the whole machine as it is.
# Prints the median of 11 runs of each, in milliseconds.
#   listing_scan.sh <vetl-probes> <probe program> [processes (100)]
set -u
probes=$1
probe_program=$2
count=${3:-100}
work=$(mktemp -d /tmp/vetl-listing-bench.XXXXXX)
pids=()
cleanup() {
    [ ${#pids[@]} -eq 0 ] || kill "${pids[@]}" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
mkdir -m 0700 "$work/cache"
mkfifo "$work/input"
exec 7<>"$work/input"

# Starts a probe program, in a mount namespace of its own when asked; its pid
# (as this namespace sees it) in started.
start() {
    local out=$work/program-$1.out
    if [ "$2" = own ]; then
        unshare -m -- env XDG_CACHE_HOME="$work/cache" "$probe_program" wait <&7 >"$out" 2>&1 &
    else
        XDG_CACHE_HOME="$work/cache" "$probe_program" wait <&7 >"$out" 2>&1 &
    fi
    started=$!
    pids+=("$started")
    for _ in $(seq 200); do
        [ -s "$out" ] && return 0
        sleep 0.05
    done
    echo "the probe program did not start: $(cat "$out")" >&2
    exit 1
}

# The median of 11 runs of vetl-probes with the arguments, in ms.
median_ms() {
    local runs=() start end
    for _ in $(seq 11); do
        start=$(date +%s%N)
        "$probes" "$@" >/dev/null 2>&1
        end=$(date +%s%N)
        runs+=($(((end - start) / 1000)))
    done
    printf '%s\n' "${runs[@]}" | sort -n | sed -n 6p | awk '{ printf("%.2f", $1 / 1000) }'
}

for mode in shared own; do
    [ ${#pids[@]} -eq 0 ] || kill "${pids[@]}" 2>/dev/null
    pids=()
    for index in $(seq "$count"); do
        start "$mode-$index" "$mode"
    done
    listed=$("$probes" "${pids[@]}" 2>/dev/null | grep -c '^pid ')
    echo "$count processes, one object each, mount namespace $mode ($listed listed): $(median_ms "${pids[@]}") ms"
done
echo "the whole machine ($(find /proc -maxdepth 1 -name '[0-9]*' 2>/dev/null | wc -l) processes, the $count above among them):" \
    "$(median_ms) ms"
