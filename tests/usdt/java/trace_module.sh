#!/bin/bash
# A named application module that requires the framework, its provider in a
# package it exports to no one: its provider is a generated class, and one
# bpftrace attached to the JVM sees all 100 of its firings (root).
#   module-path  the framework jar and the module on the module path
#   jlink        both linked into a run-time image by jlink, run from there
#   trace_module.sh --java <java or empty> --jdk <label> --jar <vetl jar>
#                   --source <module folder> --work <folder>
#                   --mode module-path|jlink
set -u
source=""
mode=""
script_option() {
    case "$1" in
        --source) source=$2 ;;
        --mode) mode=$2 ;;
        *) return 1 ;;
    esac
}
. "$(dirname "$0")/tracer_common.sh"
jar=$host
require_bpftrace
bin="$(dirname "$java")"
mkdir -p "$work/classes" "$work/tmp"
# shellcheck disable=SC2046
"$bin/javac" --release 11 -Xlint:all -Werror -d "$work/classes" --module-path "$jar" \
    $(find "$source" -name '*.java') >"$work/javac.out" 2>&1 || fail "javac: $(cat "$work/javac.out")"
"$bin/jar" --create --file "$work/shop.jar" -C "$work/classes" . || fail "jar failed"

run_java="$java"
launch=(--jvm-option --module-path --jvm-option "$jar:$work/shop.jar")
if [ "$mode" = jlink ]; then
    "$bin/jlink" --module-path "$jar:$work/shop.jar" --add-modules vetltest.shop --output "$work/image" \
        >"$work/jlink.out" 2>&1 || fail "jlink refused: $(cat "$work/jlink.out")"
    run_java="$work/image/bin/java"
    launch=()
fi
"$jvm_launcher" --java "$run_java" --jdk "$jdk" --quiet --log "$work/java.out" --time-limit 1100 \
    --property "java.io.tmpdir=$work/tmp" --jvm-option --enable-native-access=norv.tracing.dtrace "${launch[@]}" \
    -- -m vetltest.shop/vetltest.shop.Shop trace "$work/go" >"$work/launcher.out" 2>&1 &
launcher_pid=$!
children+=("$launcher_pid")
await_line '^ready ' 120 "$work/java.out" "$launcher_pid"
java_pid=$(sed -n -E 's/^ready ([0-9]+).*$/\1/p' "$work/java.out")
children+=("$java_pid")
# shellcheck disable=SC2016 # the $ of a nested class's name
grep -q '^module vetltest.shop: .*(generated class vetltest.shop.Shop$ShopProbes$$VetlProvider)$' "$work/java.out" ||
    fail "the named module's provider is not a generated class"

bpftrace -p "$java_pid" -e '
BEGIN { printf("go\n"); }
usdt:*:vetlshop:order-start { @fired = count(); @last = arg0; }' >"$work/bpftrace.out" 2>&1 &
bpftrace_pid=$!
children+=("$bpftrace_pid")
# BEGIN runs once every probe's handler is attached: only then may the JVM fire.
await_line '^go$' 600 "$work/bpftrace.out" "$bpftrace_pid"
touch "$work/go"
await_line '^fired 100$' 600 "$work/java.out" "$launcher_pid" "$bpftrace_pid"
sleep 1
stop_bpftrace "$bpftrace_pid"
finish_traced_program
grep -q -E '^@fired: 100$' "$work/bpftrace.out" || fail "bpftrace did not count 100 firings: $(cat "$work/bpftrace.out")"
grep -q -E '^@last: 99$' "$work/bpftrace.out" || fail "bpftrace saw the wrong last order"
echo "PASSED on $jdk ($mode): a named module's generated provider, and one bpftrace saw its 100 firings"
