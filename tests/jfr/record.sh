#!/bin/bash
# A JVM started with -XX:StartFlightRecording and the jar's settings fires
# probes of every argument kind (RecordedProgram); the recording, read back
# with RecordingFile, holds exactly the events fired with their values, and
# the event types with their names, categories, labels, fields and
# attributes; what no setting asked for is not there; jfr print shows the
# firings. The provider is a generated class; with --backends JFR the JVM
# loads no library at all, and it is generated all the same.
#   record.sh <options of jfr_common.sh> --backends <HOST,JFR or JFR>
set -u
. "$(dirname "$0")/jfr_common.sh"

[ -n "$backends" ] || fail "--backends is missing"
recording="$work/recording.jfr"
# Providers by the settings file's option (spaces: the option list is split
# at commas), one probe turned off by its own setting, one on by its name.
flight_recording="-XX:StartFlightRecording:settings=$settings,providers=shop odd-names.v2 unnamed"
flight_recording+=",+shop.muted#enabled=false,+picked.chosen#enabled=true,filename=$recording"
run_program program "$flight_recording" -- norv.tracing.dtrace.jfr.tests.RecordedProgram \
    "$work/events.txt" "$work/types.txt" "$backends" || fail "the program's run was not clean"
grep '^fired ' "$work/program.out"
# Generated with the library or without it: never a proxy, which would box.
# shellcheck disable=SC2016 # the binary name's dollars, as they are
generated='(generated class norv.tracing.dtrace.jfr.tests.RecordedProbes$Shop$$VetlProvider)'
grep -q -F "$generated" "$work/program.out" ||
    fail "the provider is not a generated class"
[ -f "$recording" ] || fail "no recording was written"
check_recording "$recording" recorded-program "$work/events.txt" "$work/types.txt"

# What a user reads: jfr print by event name.
"$tools/jfr" print --events shop.order_start "$recording" >"$work/print.out" 2>&1 || fail "jfr print failed"
for line in "orderId = 42" 'customer = "Zo' "customer = N/A"; do
    grep -q -F "$line" "$work/print.out" || fail "jfr print --events shop.order_start shows no '$line'"
done
[ "$(grep -c '^shop.order_start {' "$work/print.out")" -eq 4 ] || fail "jfr print shows other than 4 events"
echo "PASSED on $jdk: backends $backends; the recording holds exactly what was fired, and jfr print shows it"
