#!/bin/bash
# jcmd starts and stops recordings on a running JVM (JcmdProgram): activating
# with JFR does not start JFR's recorder; a probe reads enabled exactly while a recording that asks for it runs, by the
# jar's settings and their provider option or by +<event>#enabled=true, not
# for a recording that asks for other providers, nor for one that asks for
# its provider but excludes it with a setting after a comma, as jcmd users
# write it (providers=jcmdprobes,+jcmdprobes.tick#enabled=false); each
# recording holds exactly the probe calls made while it ran.
set -u
. "$(dirname "$0")/jfr_common.sh"

control="$work/control"
mkdir -p "$control"
run_program program -- norv.tracing.dtrace.jfr.tests.JcmdProgram "$control" 8 >"$work/launcher.out" 2>&1 &
launcher_pid=$!
children+=("$launcher_pid")
await_line '^ready ' 120 "$work/program.out" "$launcher_pid"
pid=$(sed -n -E 's/^ready ([0-9]+) .*$/\1/p' "$work/program.out")
grep -q -F "ready $pid [HOST, JFR] recorder started false" "$work/program.out" ||
    fail "the activation is not held by the host and JFR, or started JFR's recorder"

# Runs jcmd, failing on its status or any warning it prints (an option the
# JDK does not take is only a warning).
jcmd_run() {
    "$tools/jcmd" "$pid" "$@" >"$work/jcmd.txt" 2>&1 || fail "jcmd $* failed: $(cat "$work/jcmd.txt")"
    ! grep -q -i 'warning' "$work/jcmd.txt" || fail "jcmd $* warned: $(cat "$work/jcmd.txt")"
}

# One step: the jcmd command, then the program's answer for the step, whether
# tick and tock read enabled.
step=0
await_line "^step 0 enabled false tock false " 60 "$work/program.out" "$launcher_pid"
expect_step() {
    step=$((step + 1))
    touch "$control/$step"
    await_line "^step $step enabled $1 tock $2 " 60 "$work/program.out" "$launcher_pid"
}
# The recordings' settings: on the command line, or on JDK 11 in a file.
if [ "$jfc_options" = yes ]; then
    by_provider=("settings=$settings" providers=jcmdprobes)
    by_name=('+jcmdprobes.tick#enabled=true')
    others=("settings=$settings" "providers=shop,cache")
    excluding=("settings=$settings" 'providers=jcmdprobes,+jcmdprobes.tick#enabled=false')
else
    by_provider=("settings=$(settings_file by-provider jcmdprobes)")
    by_name=("settings=$(settings_file by-name "" jcmdprobes.tick#enabled=true)")
    others=("settings=$(settings_file others shop,cache)")
    excluding=("settings=$(settings_file excluding jcmdprobes jcmdprobes.tick#enabled=false)")
fi
jcmd_run JFR.start name=by-provider "${by_provider[@]}"
expect_step true true
jcmd_run JFR.stop name=by-provider "filename=$work/by-provider.jfr"
expect_step false false
jcmd_run JFR.start name=by-name "${by_name[@]}"
expect_step true false
jcmd_run JFR.stop name=by-name "filename=$work/by-name.jfr"
expect_step false false
jcmd_run JFR.start name=others "${others[@]}"
expect_step false false
jcmd_run JFR.stop name=others "filename=$work/others.jfr"
expect_step false false
jcmd_run JFR.start name=excluding "${excluding[@]}"
expect_step false true
jcmd_run JFR.stop name=excluding "filename=$work/excluding.jfr"
expect_step false false
wait "$launcher_pid" || fail "the program's run was not clean"
grep -q '^closed$' "$work/program.out" || fail "the program did not close its activation"

: >"$work/nothing.expected"
check_recording "$work/by-provider.jfr" jcmd-program "$control/1.expected"
check_recording "$work/by-name.jfr" jcmd-program "$control/3.expected"
check_recording "$work/others.jfr" jcmd-program "$work/nothing.expected"
check_recording "$work/excluding.jfr" jcmd-program "$control/7.expected"
echo "PASSED on $jdk: probes enabled exactly while jcmd's recordings asked for them, recorded only then"
