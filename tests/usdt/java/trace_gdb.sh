#!/bin/bash
# gdb attached to a real JVM that fires its probes through the USDT host:
# it lists the provider's probes and stops on each with the arguments Java
# passed, a string included. Skipped (77) without gdb or ptrace.
set -u
. "$(dirname "$0")/tracer_common.sh"

command -v gdb >/dev/null || skip "gdb is not installed"

start_traced_program loop "$work/stop"

# The JVM handles SIGSEGV and others itself: gdb lets them through unseen.
# shellcheck disable=SC2016 # $_probe_arg0 and the others are gdb's
gdb -batch -nx -p "$java_pid" \
    -ex 'set pagination off' \
    -ex 'set charset UTF-8' \
    -ex 'handle all nostop noprint pass' \
    -ex 'info probes stap vetltrace' \
    -ex 'break -probe-stap vetltrace:text' \
    -ex 'continue' \
    -ex 'printf "text argc=%d sequence=%ld\n", $_probe_argc, $_probe_arg1' \
    -ex 'printf "text string=[%s]\n", (char *) $_probe_arg0' \
    -ex 'delete' \
    -ex 'break -probe-stap vetltrace:numbers' \
    -ex 'continue' \
    -ex 'printf "numbers argc=%d small=%ld large=%ld flag=%lu\n", $_probe_argc, $_probe_arg0, $_probe_arg1, $_probe_arg2' \
    -ex 'delete' \
    -ex 'break -probe-stap vetltrace:others' \
    -ex 'continue' \
    -ex 'printf "others argc=%d char=%lu float=%lx double=%lx byte=%ld short=%ld\n", $_probe_argc, $_probe_arg0, $_probe_arg1, $_probe_arg2, $_probe_arg3, $_probe_arg4' \
    -ex 'printf "others object=[%s]\n", (char *) $_probe_arg5' \
    -ex 'delete' \
    -ex 'detach' >"$work/gdb.out" 2>&1
gdb_status=$?
touch "$work/stop"
if grep -q -E 'ptrace: Operation not permitted|Could not attach' "$work/gdb.out"; then
    kill "$java_pid" 2>/dev/null
    skip "gdb may not ptrace the JVM here: $(grep -m1 -E 'ptrace|attach' "$work/gdb.out")"
fi
finish_traced_program
[ "$gdb_status" -eq 0 ] || fail "gdb ended with status $gdb_status"

for probe in numbers text others; do
    grep -q -E "^stap +vetltrace +$probe +0x[0-9a-f]+ +0x[0-9a-f]+ +$object *\$" "$work/gdb.out" ||
        fail "info probes does not list vetltrace $probe in $object"
done
grep -q -E '^text argc=2 sequence=[0-9]+$' "$work/gdb.out" || fail "gdb's text probe arguments are wrong"
grep -q -F "text string=[$(printf 'gr\xc3\xbc\xc3\x9fe \xe2\x98\x83')]" "$work/gdb.out" ||
    fail "gdb's text probe string is wrong"
grep -q -E '^numbers argc=3 small=-7 large=-9223372036854775808 flag=1$' "$work/gdb.out" ||
    fail "gdb's numbers probe arguments are wrong"
# char zero-extended, float and double as their raw bits, byte and short
# sign-extended, any other object as its text.
grep -q -E '^others argc=6 char=233 float=3fc00000 double=c002000000000000 byte=-8 short=-300$' "$work/gdb.out" ||
    fail "gdb's others probe arguments are wrong"
grep -q -F 'others object=[[1, 2]]' "$work/gdb.out" || fail "gdb's others probe object text is wrong"
echo "PASSED on $jdk: gdb lists the probes and stops on each with the arguments Java passed"
