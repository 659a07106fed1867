#!/bin/bash
# Another user races the jar's extraction: an unprivileged user made for the
# test (the attacker) swaps every new directory in the extraction folder,
# and the files in it, for one holding its own shared object, as fast as it
# can (swapper.cpp, intruder.cpp). Passes when, in every one of the JVM
# starts, the intruder's object never ran, and each JVM did what the case
# expects. The cases (--case):
#   shared        java.io.tmpdir writable by all without the sticky bit; the
#                 JVM runs as root: refused, naming the property
#   owned         java.io.tmpdir the attacker's own (sticky, writable by
#                 all, as a service's tmpdir in the application user's
#                 folder); the JVM runs as root: refused
#   owned_user    the same, the JVM run by a second user made for the test
#   forced_owner  java.io.tmpdir on a file system that reports the attacker
#                 as the owner of every file (bindfs --force-user, as NFS
#                 with root_squash or vfat mounted with uid= do), over a
#                 folder the attacker writes to; the JVM runs as root:
#                 refused
#   forced_owner_user  the same, the JVM run by a second user
#   squashed      java.io.tmpdir sticky and root's, on a file system that
#                 gives root's new files to the attacker (bindfs
#                 --create-for-user, as NFS with root_squash gives them to
#                 its anonymous user); the JVM runs as root: refused, since
#                 the directory it made reports another owner
#   sticky_root   java.io.tmpdir sticky and root's, as /tmp; the JVM run by a
#                 second user: the attacker cannot rename its entries, and
#                 tracing is on with the jar's own library
# Needs root (useradd, setpriv, and mount for bindfs); skipped (77)
# otherwise.
#   tmpdir_race.sh --java <java or empty> --jdk <label> --jar <vetl jar>
#                  --programs <jar of the suite's programs>
#                  --intruder <shared object> --swapper <vetl_test_swapper>
#                  --host <host file> --work <dir> [--case <case>]
#                  [--starts <n>]
set -u
here="$(dirname "$0")"
. "$here/../../scripts/lib/jvm_runner.sh"
. "$here/../../scripts/lib/verdict.sh"
jar=""
programs=""
intruder=""
swapper=""
host=""
work=""
case_name=shared
starts=12
option() {
    case "$1" in
        --jar) jar=$2 ;;
        --programs) programs=$2 ;;
        --intruder) intruder=$2 ;;
        --swapper) swapper=$2 ;;
        --host) host=$2 ;;
        --work) work=$2 ;;
        --case) case_name=$2 ;;
        --starts) starts=$2 ;;
        *) return 1 ;;
    esac
}
read_options "$@"
require_java
require_built "$jar" "$programs"
[ "$(id -u)" -eq 0 ] || {
    echo "SKIPPED: the race needs root to make a second user"
    exit 77
}
# <case>|<who runs the JVM>|<folder's kind>|<JarLifeCycle arguments, comma-separated>
cases=(
    "shared|root|shared|unloaded,no sticky bit"
    "owned|root|owned|unloaded,belongs to another user"
    "owned_user|user|owned|unloaded,belongs to another user"
    "forced_owner|root|forced|unloaded,belongs to another user"
    "forced_owner_user|user|forced|unloaded,belongs to another user"
    "squashed|root|squashed|unloaded,its file system reports it as owned by uid"
    "sticky_root|user|sticky|traces,jar"
)
row=""
for entry in "${cases[@]}"; do
    [ "${entry%%|*}" != "$case_name" ] || row=$entry
done
[ -n "$row" ] || usage_error "tmpdir_race.sh: no case $case_name"
IFS='|' read -r _ runner kind expected <<<"$row"
IFS=',' read -r -a expected <<<"$expected"
tools=(useradd userdel setpriv)
[ "$kind" != forced ] && [ "$kind" != squashed ] || tools+=(bindfs)
for tool in "${tools[@]}"; do
    command -v "$tool" >/dev/null || {
        echo "SKIPPED: $tool is not installed"
        exit 77
    }
done

rm -rf "$work"
mkdir -p "$work"
# What the second users reach lives in a folder of the run's own under
# /tmp: the source and build trees may lie where other users cannot look (a
# clone in a 0700 folder), so the JVM's scripts, program and jar are copied.
area=$(mktemp -d /tmp/vetl-race.XXXXXX) || {
    echo "FAILED: no folder for the race"
    exit 1
}
chmod 0755 "$area"
mkdir -p "$area/scripts"
cp -r "$here/../../scripts/run_jvm.sh" "$here/../../scripts/lib" "$area/scripts/"
cp "$programs" "$jar" "$area/"
programs="$area/$(basename "$programs")"
jar="$area/$(basename "$jar")"
cp "$intruder" "$area/intruder.so"
cp "$swapper" "$area/swapper"
preload=()
if [ "${expected[0]}" = traces ]; then
    cp "$host" "$area/host.so"
    preload=(--preload "$area/host.so")
fi
# The user's cache keeps no copies (its natives folder is a file): the
# copies are the temporary ones in the extraction folder, the path raced for
# here.
mkdir -p "$area/cache/vetl"
: >"$area/cache/vetl/natives"
export XDG_CACHE_HOME="$area/cache"
chmod -R a+rX "$area"

attacker="vetlrace$$"
victim="vetlvict$$"
swapper_pid=""
mounted=""
cleanup() {
    [ -z "$swapper_pid" ] || kill "$swapper_pid" 2>/dev/null
    [ -z "$swapper_pid" ] || wait "$swapper_pid" 2>/dev/null
    [ -z "$mounted" ] || umount "$mounted" 2>/dev/null || umount -l "$mounted" 2>/dev/null
    userdel "$attacker" 2>/dev/null
    userdel "$victim" 2>/dev/null
    rm -rf "$area"
}
trap cleanup EXIT
trap 'exit 1' INT TERM
add_user() {
    for _ in 1 2 3 4 5; do
        useradd --system --no-create-home --shell /usr/sbin/nologin "$1" 2>"$work/useradd.out" && return 0
        sleep 1 # another suite may hold the user database's lock
    done
    echo "FAILED: useradd $1: $(cat "$work/useradd.out")"
    exit 1
}
add_user "$attacker"
as_runner=()
logs="$area/logs"
mkdir "$logs"
if [ "$runner" = user ]; then
    add_user "$victim"
    as_runner=(setpriv --reuid="$victim" --regid="$victim" --clear-groups)
    chown "$victim" "$logs"
fi

# The extraction folder, and the folder the attacker watches and writes to.
folder="$area/folder"
mkdir "$folder"
watched=$folder
case "$kind" in
    shared) chmod 0777 "$folder" ;;
    sticky) chmod 1777 "$folder" ;;
    owned)
        chown "$attacker:" "$folder"
        chmod 1777 "$folder"
        ;;
    forced)
        watched="$area/underneath"
        mkdir "$watched"
        chown "$attacker:" "$watched"
        chmod 1777 "$watched"
        bindfs --force-user="$attacker" --force-group="$attacker" "$watched" "$folder" 2>"$work/bindfs.out" || {
            echo "FAILED: bindfs: $(cat "$work/bindfs.out")"
            exit 1
        }
        mounted=$folder
        ;;
    squashed)
        watched="$area/underneath"
        mkdir "$watched"
        chmod 1777 "$watched"
        bindfs --create-for-user="$attacker" --create-for-group="$attacker" "$watched" "$folder" \
            2>"$work/bindfs.out" || {
            echo "FAILED: bindfs: $(cat "$work/bindfs.out")"
            exit 1
        }
        mounted=$folder
        ;;
esac

setpriv --reuid="$attacker" --regid="$attacker" --clear-groups "$area/swapper" "$watched" "$area/intruder.so" &
swapper_pid=$!
sleep 0.5
kill -0 "$swapper_pid" 2>/dev/null || {
    echo "FAILED: the swapper did not start"
    exit 1
}
failures=()
ran=()
for start in $(seq 1 "$starts"); do
    "${as_runner[@]}" "$area/scripts/run_jvm.sh" --java "$java" --jdk "$jdk" --quiet --log "$logs/run-$start.log" \
        --class-path "$jar:$programs" "${preload[@]}" --property "java.io.tmpdir=$folder" -- JarLifeCycle "${expected[@]}" \
        >"$work/run-$start.verdict" 2>&1 ||
        failures+=("start $start: $(tail -n 3 "$work/run-$start.verdict")")
    cp "$logs/run-$start.log" "$work/" 2>/dev/null
    if [ "${expected[0]}" = unloaded ]; then
        grep -q -E '^INFO: tracing is off: .*norv\.tracing\.dtrace\.tmpdir' "$work/run-$start.log" ||
            failures+=("start $start did not say which property fixes it")
    fi
    # Looked for and removed after each start, to count the starts it got into.
    marks=$(find "$area" "$work" -name 'intruder-ran-as-*')
    if [ -n "$marks" ]; then
        ran+=("$start")
        find "$area" "$work" -name 'intruder-ran-as-*' -delete
    fi
done
[ ${#ran[@]} -eq 0 ] || failures+=("the intruder's object ran in ${#ran[@]} of $starts starts (${ran[*]})")

[ ${#failures[@]} -eq 0 ] || fail_with "on $jdk ($case_name)" "${failures[@]}"
echo "PASSED on $jdk ($case_name): $starts JVM starts against a racing second user; its object never ran," \
    "every start did as expected (${expected[*]})"
