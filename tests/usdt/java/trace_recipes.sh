#!/bin/bash
# The two recipes of docs/tracing.md's *Stacks* section, taken from the doc
# and run as written, as root, on the doc's example program (recipes/:
# com.example.ShopProbes and app.Main) with vetl.jar and app.jar in the
# run's folder and the JDK under test first on PATH:
#   bpftrace, by the object's path, started before the JVM: ustack() names
#   the Java method that called the probe method, through the perf map
#   perf record -g, the map written after the recording: perf script names it
# and in every firing both name the host's frames (its fireSite), from its
# copy in the run's cache.
# JDK 11 writes no perf map (Compiler.perfmap is 17's): there only the
# stub's and the host's frames are checked. Elsewhere, in each, four firings
# in five must name app.Main.checkout (or main, where
# the JIT inlined it there), the rest being those of the first moments, still
# interpreted: with the map written before the recording, about half did
# (the code compiled again after it is not in it); with bpftrace -p attached
# before the activation, none.
#   trace_recipes.sh --java <java> --jdk <label> --jar <vetl jar> --app <app jar>
#                    --doc <docs/tracing.md> --work <folder> [--emulated]
# Skipped (77) without root, bpftrace, perf or tracefs.
set -u
app=""
doc=""
script_option() {
    case "$1" in
        --app) app=$2 ;;
        --doc) doc=$2 ;;
        *) return 1 ;;
    esac
}
. "$(dirname "$0")/tracer_common.sh"

require_bpftrace
command -v perf >/dev/null || skip "perf is not installed"
require_built "$app" "$doc"

ln -s "$host" "$work/vetl.jar"
ln -s "$app" "$work/app.jar"
PATH="$(dirname "$java"):$PATH"
export PERF_BUILDID_DIR="$work/debug" # perf record's cache, else the user's ~/.debug

# recipe <n>: the n-th sh block of the doc's Stacks section.
recipe() {
    awk -v n="$1" '
        /^## / { stacks = ($0 ~ /^## Stacks/) }
        stacks && /^```sh$/ { block++; inside = 1; next }
        inside && /^```$/ { inside = 0; next }
        inside && block == n' "$doc"
}

# run_recipe <name> <n>: recipe n, run by bash in $work, in a session of its
# own so that what it leaves running can be told apart and stopped; its
# output in $work/<name>.out. Sets jvm_pid from jcmd's "<pid>:" line.
run_recipe() {
    local shell deadline=$((SECONDS + 180)) tracer status=0
    recipe "$2" >"$work/$1.sh"
    [ -s "$work/$1.sh" ] || fail "no recipe $2 in the Stacks section of $doc"
    (cd "$work" && exec setsid bash "$1.sh") >"$work/$1.out" 2>&1 &
    shell=$!
    while kill -0 "$shell" 2>/dev/null && [ $SECONDS -lt $deadline ]; do
        sleep 1
    done
    if kill -0 "$shell" 2>/dev/null; then
        for tracer in $(pgrep -s "$shell" -x bpftrace); do
            stop_bpftrace "$tracer"
        done
        kill -- -"$shell" 2>/dev/null
    fi
    wait "$shell" || status=$?
    [ $SECONDS -lt $deadline ] || status=timeout
    # What the recipe left running (a JVM it did not stop) goes with it.
    kill -- -"$shell" 2>/dev/null
    jvm_pid=$(sed -n -E 's/^([0-9]+):$/\1/p' "$work/$1.out")
    [ -z "$jvm_pid" ] || rm -f "/tmp/perf-$jvm_pid.map"
    [ "$status" != timeout ] || fail "the $1 recipe did not end within 3 minutes"
    [ "$status" -eq 0 ] || fail "the $1 recipe ended with status $status"
    [ -n "$jvm_pid" ] || fail "the $1 recipe's jcmd named no JVM"
}

perf_map=yes
[ "$(jdk_feature "$java")" -ge 17 ] || perf_map=no
# check_named <tracer> <firings naming app.Main> <firings>: fails unless four
# in five of them do (where the JVM writes a perf map).
check_named() {
    local what=$1 named=$2 all=$3
    echo "$what: $named of $all firings name app.Main"
    [ "$all" -gt 0 ] || fail "$what: no firing recorded"
    [ $perf_map = yes ] || return 0
    [ $((5 * named)) -ge $((4 * all)) ] || fail "$what: $named of $all firings name app.Main"
}

run_recipe stacks-bpftrace 1
grep -q 'shop__checkout__order_start' "$work/stacks-bpftrace.out" || fail "no bpftrace stack starts at the probe's stub"
# bpftrace prints each stack as "@[", its frames, then "]: <count>".
read -r named all < <(awk '
    /^@\[$/ { stack = ""; next }
    /^\]: [0-9]+$/ { all += $2; if (stack ~ /app\.Main\.(checkout|main)/) named += $2; next }
    { stack = stack $0 }
    END { print named + 0, all + 0 }' "$work/stacks-bpftrace.out")
check_named "bpftrace" "$named" "$all"
# The host's frames are named from its copy kept in the user's cache.
read -r hosted all < <(awk '
    /^@\[$/ { stack = ""; next }
    /^\]: [0-9]+$/ { all += $2; if (stack ~ /fireSite[^ ]* .*\/libvetlusdt-[0-9a-f]+\.so\)/) hosted += $2; next }
    { stack = stack $0 }
    END { print hosted + 0, all + 0 }' "$work/stacks-bpftrace.out")
[ "$hosted" -eq "$all" ] || fail "bpftrace: $hosted of $all firings name the host's frames"

# The recipe adds an event by a fixed name for the whole machine: runs of
# other checkouts take turns through a lock, and one left by a killed run is
# removed first.
events=/sys/kernel/tracing/uprobe_events
exec {lock}>/tmp/vetl-recipe-sdt_shop.lock
flock -w 600 "$lock" || fail "another run held the sdt_shop event for 10 minutes"
remove_shop_event() {
    ! grep -q '^p:sdt_shop/order_start ' "$events" || echo '-:sdt_shop/order_start' >>"$events"
}
remove_shop_event
trap 'remove_shop_event; remove_perf_events' EXIT
run_recipe stacks-perf 2
grep -q 'shop__checkout__order_start' "$work/stacks-perf.out" || fail "no perf stack starts at the probe's stub"
# perf script prints each sample as a line naming the event, then its frames.
read -r named all < <(awk '
    /sdt_shop:order_start:/ { all++; counted = 0; next }
    /app\.Main\.(checkout|main)/ && !counted { named++; counted = 1 }
    END { print named + 0, all + 0 }' "$work/stacks-perf.out")
check_named "perf" "$named" "$all"
read -r hosted all < <(awk '
    /sdt_shop:order_start:/ { all++; counted = 0; next }
    /fireSite.*\/libvetlusdt-[0-9a-f]+\.so\)/ && !counted { hosted++; counted = 1 }
    END { print hosted + 0, all + 0 }' "$work/stacks-perf.out")
[ "$hosted" -eq "$all" ] || fail "perf: $hosted of $all firings name the host's frames"
grep -q '^p:sdt_shop/order_start ' "$events" && fail "the perf recipe left its event behind"
if [ $perf_map = no ]; then
    echo "PASSED on $jdk: the Stacks recipes of docs/tracing.md, run as written, name the probe's stub and the host (no perf map to name the Java caller)"
else
    echo "PASSED on $jdk: the Stacks recipes of docs/tracing.md, run as written, name the Java caller"
fi
