#!/bin/bash
# Another user races the jar's extraction: java.io.tmpdir is writable by all
# without the sticky bit, and an unprivileged user made for the test swaps
# every new directory there, and the files in it, for one holding its own
# shared object, as fast as it can. Passes when, in every one of the JVM
# starts, the intruder's object never ran, and each JVM refused the folder
# with a reason naming the property. Needs root (useradd, setpriv); skipped
# (77) otherwise.
#   tmpdir_race.sh --java <java or empty> --jdk <label> --jar <vetl jar>
#                  --intruder <shared object> --swapper <vetl_test_swapper>
#                  --work <dir> [--starts <n>]
set -u
here="$(dirname "$0")"
. "$here/../../scripts/lib/jvm_runner.sh"
. "$here/../../scripts/lib/verdict.sh"
program="$(cd "$here" && pwd)/JarLifeCycle.java"
jar=""
intruder=""
swapper=""
work=""
starts=12
option() {
    case "$1" in
        --jar) jar=$2 ;;
        --intruder) intruder=$2 ;;
        --swapper) swapper=$2 ;;
        --work) work=$2 ;;
        --starts) starts=$2 ;;
        *) return 1 ;;
    esac
}
read_options "$@"
require_java
[ "$(id -u)" -eq 0 ] || {
    echo "SKIPPED: the race needs root to make a second user"
    exit 77
}
for tool in useradd userdel setpriv; do
    command -v "$tool" >/dev/null || {
        echo "SKIPPED: $tool is not installed"
        exit 77
    }
done

rm -rf "$work"
mkdir -p "$work"
# What the second user reaches lives in a folder of the run's own under /tmp:
# the build tree may lie where other users cannot look (a clone in a 0700
# folder).
area=$(mktemp -d /tmp/vetl-race.XXXXXX) || {
    echo "FAILED: no folder for the race"
    exit 1
}
chmod 0755 "$area"
shared="$area/shared"
mkdir "$shared"
chmod 0777 "$shared"
cp "$intruder" "$area/intruder.so"
cp "$swapper" "$area/swapper"
chmod 0755 "$area/intruder.so" "$area/swapper"

user="vetlrace$$"
attacker=""
cleanup() {
    [ -z "$attacker" ] || kill "$attacker" 2>/dev/null
    [ -z "$attacker" ] || wait "$attacker" 2>/dev/null
    userdel "$user" 2>/dev/null
    rm -rf "$area"
}
trap cleanup EXIT
for attempt in 1 2 3 4 5; do
    useradd --system --no-create-home --shell /usr/sbin/nologin "$user" 2>"$work/useradd.out" && break
    sleep 1 # another suite may hold the user database's lock
    [ "$attempt" -lt 5 ] || {
        echo "FAILED: useradd $user: $(cat "$work/useradd.out")"
        exit 1
    }
done

# The intruder (swapper.cpp), as the second user.
setpriv --reuid="$user" --regid="$user" --clear-groups "$area/swapper" "$shared" "$area/intruder.so" &
attacker=$!

sleep 0.5
kill -0 "$attacker" 2>/dev/null || {
    echo "FAILED: the swapper did not start"
    exit 1
}
failures=()
for start in $(seq 1 "$starts"); do
    "$jvm_launcher" --java "$java" --jdk "$jdk" --quiet --log "$work/run-$start.log" --class-path "$jar" \
        --property "java.io.tmpdir=$shared" -- "$program" unloaded "no sticky bit" >"$work/run-$start.verdict" 2>&1 ||
        failures+=("start $start: $(tail -n 3 "$work/run-$start.verdict")")
    grep -q -E '^INFO: tracing is off: .*norv\.tracing\.dtrace\.tmpdir' "$work/run-$start.log" ||
        failures+=("start $start did not say which property fixes it")
done
marks=$(find "$area" "$work" -name 'intruder-ran-as-*')
[ -z "$marks" ] || failures+=("the intruder's object ran in the JVM: $marks")

[ ${#failures[@]} -eq 0 ] || fail_with "on $jdk" "${failures[@]}"
echo "PASSED on $jdk: $starts JVM starts against a racing second user; its object never ran, every start refused the folder"
