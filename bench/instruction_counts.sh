#!/usr/bin/env bash
# Instruction counts of the library's own code, from callgrind, which counts
# deterministically: the same build gives the same counts of the library's own
# code on every run.
#
# Each scenario runs vetl_instruction_counts under callgrind, collecting only
# inside the export being counted (so the binding to the host and the set-up
# stay out). The figure is the self cost of the library's module, libvetl.so:
# every instruction executed in the library's own code, its inlined helpers and
# its PLT stubs, and nothing of the fake JNIEnv, the reference host or libc,
# which the export calls into. The floor's module, libvetlfloor.so, is counted
# the same way beside it. Per-call and per-probe figures are differences
# between two runs that differ only in the number of calls or probes, so any
# fixed part cancels out.
#
#   instruction_counts.sh <vetl_instruction_counts>          figures, against the budgets below
#   instruction_counts.sh --check <vetl_instruction_counts>  each scenario once, natively, checked only
set -euo pipefail

# Budgets of the library's own instructions. Each is the floor's own count
# (its calls through the function table, the argument set-up, the checks) plus
# what the library adds by design, plus about 15% of room:
#   isEnabled0    floor 19; nothing added: the same loads, tests and calls.
#   per probe     floor 155; three dropped references (about 10 each), the
#                 check for room for two names, the null test of the method.
#   per provider  floor 1796; 43 dropped references, the room for the name,
#                 the null tests of the probes array and the 15 values.
BUDGET_IS_ENABLED=25
BUDGET_PER_PROBE=230
BUDGET_PER_PROVIDER=2500

check=0
if [ "${1:-}" = "--check" ]; then
    check=1
    shift
fi
driver="${1:?usage: instruction_counts.sh [--check] <vetl_instruction_counts>}"

if [ "$check" -eq 1 ]; then
    for side in library floor; do
        "$driver" "$side" isEnabled 64
        "$driver" "$side" activate 0 0
        "$driver" "$side" activate 2 3
    done
    echo "instruction count scenarios: all checks held"
    exit 0
fi

if ! command -v valgrind >/dev/null; then
    echo "instruction_counts.sh: valgrind is not installed" >&2
    exit 1
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# count <side> <scenario arguments...>: the self cost of the side's module, and
# the inclusive cost of everything collected (fake JNIEnv, host and libc too).
count() {
    local side="$1"
    shift
    local symbol module
    case "$side:$1" in
        library:isEnabled) symbol=Java_norv_tracing_dtrace_JVM_isEnabled0 ;;
        library:activate) symbol=Java_norv_tracing_dtrace_JVM_activate0 ;;
        floor:isEnabled) symbol=Java_norv_tracing_dtrace_bench_Floor_isEnabled ;;
        floor:activate) symbol=Java_norv_tracing_dtrace_bench_Floor_activate ;;
    esac
    if [ "$side" = library ]; then module=libvetl.so; else module=libvetlfloor.so; fi
    local out="$work/callgrind.out"
    valgrind --tool=callgrind --callgrind-out-file="$out" --collect-atstart=no --toggle-collect="$symbol" \
        --compress-strings=no --compress-pos=no "$driver" "$side" "$@" >/dev/null 2>"$work/valgrind.log" || {
        cat "$work/valgrind.log" >&2
        return 1
    }
    # Self cost per module: a cost line after "calls=" is the callee's inclusive
    # cost and belongs to the callee, so it is skipped.
    awk -v module="/$module" '
    /^ob=/ { object = substr($0, 4); next }
    /^fn=/ { current = object; next }
    /^calls=/ { skip = 1; next }
    /^[0-9]/ { if (skip) { skip = 0; next } if (substr(current, length(current) - length(module) + 1) == module) total += $2; next }
    /^summary:/ { everything = $2 }
    END { printf "%d %d\n", total, everything }' "$out"
}

# measure <self variable> <inclusive variable> <count arguments...>
measure() {
    local self_name="$1" all_name="$2" counts
    shift 2
    counts=$(count "$@")
    printf -v "$self_name" '%s' "${counts% *}"
    printf -v "$all_name" '%s' "${counts#* }"
}

verdict() {
    if [ "$1" -le "$2" ]; then
        echo "within budget"
    else
        echo "OVER BUDGET"
        over=1
    fi
}

over=0
# Set by measure, by name.
declare lib1 lib2 floor1 floor2 lib10 lib20 floor10 floor20
echo "-- instructions in the library's own code (self cost of libvetl.so), the floor's own code beside it"

measure lib1 _ library isEnabled 1000
measure lib2 _ library isEnabled 2000
measure floor1 _ floor isEnabled 1000
measure floor2 _ floor isEnabled 2000
per_call=$(((lib2 - lib1) / 1000))
floor_call=$(((floor2 - floor1) / 1000))
printf "%-26s library %5d   floor %5d   budget %5d: %s\n" "isEnabled0 per call" "$per_call" "$floor_call" \
    "$BUDGET_IS_ENABLED" "$(verdict "$per_call" "$BUDGET_IS_ENABLED")"

sizes=(10 100 1000 10000)
declare -A library_at floor_at library_all floor_all
for probes in "${sizes[@]}"; do
    measure "library_at[$probes]" "library_all[$probes]" library activate 1 "$probes"
    measure "floor_at[$probes]" "floor_all[$probes]" floor activate 1 "$probes"
done
per_probe=$(((library_at[10000] - library_at[1000]) / 9000))
floor_probe=$(((floor_at[10000] - floor_at[1000]) / 9000))
printf "%-26s library %5d   floor %5d   budget %5d: %s\n" "activate0 per probe" "$per_probe" "$floor_probe" \
    "$BUDGET_PER_PROBE" "$(verdict "$per_probe" "$BUDGET_PER_PROBE")"
slopes=""
for index in 1 2 3; do
    from=${sizes[index - 1]}
    to=${sizes[index]}
    slopes+=$(printf " 1x%s..1x%s: %.1f;" "$from" "$to" \
        "$(awk -v a="${library_at[$from]}" -v b="${library_at[$to]}" -v n="$((to - from))" 'BEGIN { print (b - a) / n }')")
done
echo "  linear: the library's instructions per added probe between sizes:${slopes%;}"
library_inclusive=$(((library_all[10000] - library_all[1000]) / 9000))
floor_inclusive=$(((floor_all[10000] - floor_all[1000]) / 9000))
echo "  inclusive, the fake JNIEnv, the host and libc included: library $library_inclusive, floor $floor_inclusive" \
    "per probe (ratio $(awk -v a="$library_inclusive" -v b="$floor_inclusive" 'BEGIN { printf "%.3f", a / b }'));" \
    "the fake prices every JNI call alike, the three dropped references per probe included"

measure lib10 _ library activate 10 0
measure lib20 _ library activate 20 0
measure floor10 _ floor activate 10 0
measure floor20 _ floor activate 20 0
per_provider=$(((lib20 - lib10) / 10))
floor_provider=$(((floor20 - floor10) / 10))
printf "%-26s library %5d   floor %5d   budget %5d: %s\n" "activate0 per provider" "$per_provider" \
    "$floor_provider" "$BUDGET_PER_PROVIDER" "$(verdict "$per_provider" "$BUDGET_PER_PROVIDER")"
fixed=$((lib10 - 10 * per_provider))
echo "  fixed part of an activation (no provider): library $fixed, floor $((floor10 - 10 * floor_provider))"

exit "$over"
