#!/bin/bash
# A named application module that requires the framework, its provider in a
# package it exports to no one: its provider is a generated class, and one
# bpftrace attached to the JVM sees all 100 of its firings (root); on the
# module path JFR records each with its values besides.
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
# On the module path JFR records the same firings too, by the jar's settings
# as they are (every provider); the image has no jdk.jfr.
recording="$work/shop.jfr"
if [ "$mode" = module-path ]; then
    (cd "$work" && "$bin/jar" xf "$jar" vetl.jfc) || fail "cannot extract vetl.jfc from $jar"
    launch+=(--jvm-option "-XX:StartFlightRecording:name=shop,settings=$work/vetl.jfc")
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
# The program ends once its probe is disabled: JFR's recording holds it
# enabled until it stops.
if [ "$mode" = module-path ]; then
    "$bin/jcmd" "$java_pid" JFR.stop name=shop "filename=$recording" >"$work/jcmd.out" 2>&1 ||
        fail "jcmd JFR.stop failed: $(cat "$work/jcmd.out")"
fi
finish_traced_program
grep -q -E '^@fired: 100$' "$work/bpftrace.out" || fail "bpftrace did not count 100 firings: $(cat "$work/bpftrace.out")"
grep -q -E '^@last: 99$' "$work/bpftrace.out" || fail "bpftrace saw the wrong last order"
recorded=""
if [ "$mode" = module-path ]; then
    "$bin/jfr" print --events vetlshop.order_start "$recording" >"$work/jfr.out" 2>&1 ||
        fail "jfr print failed: $(cat "$work/jfr.out")"
    # Each firing once, with its order and its customer "customer-<order>".
    [ "$(grep -c '^vetlshop.order_start {' "$work/jfr.out")" -eq 100 ] ||
        fail "the recording holds other than 100 order starts: $(head -40 "$work/jfr.out")"
    seq 0 99 >"$work/expected.txt"
    sed -n -E 's/^ +[A-Za-z0-9_]+ = ([0-9]+)$/\1/p' "$work/jfr.out" | sort -n | cmp -s - "$work/expected.txt" ||
        fail "the recording's orders are not 0 to 99 once each: $(head -40 "$work/jfr.out")"
    sed -n -E 's/^ +[A-Za-z0-9_]+ = "customer-([0-9]+)"$/\1/p' "$work/jfr.out" | sort -n |
        cmp -s - "$work/expected.txt" || fail "the recording's customers are not customer-0 to 99 once each"
    recorded=", and JFR recorded each with its values"
fi
echo "PASSED on $jdk ($mode): a named module's generated provider, and one bpftrace saw its 100 firings$recorded"
