#!/bin/bash
# Service users, as packages and container platforms run them, traced by
# path: for each case the Objects command, run as that user in that
# environment, prints the object's path; bpftrace started first by that path
# counts every firing of a JVM started afterwards as the same user, which
# must load that very file from the directory the case expects. Nothing is
# made where a home is missing.
#   system_user    useradd -r -M: the home of the password database is missing
#   unlisted_uid   a uid with no passwd entry and no HOME
#   missing_home   root with HOME=/nonexistent (which stays missing)
#   home_is_root   HOME=/
#   cache_dir      systemd's CACHE_DIRECTORY (two entries: the first is used)
#   own_home       a home that exists: its .cache, before /var/tmp
# Then squatted: another user made /var/tmp/vetl-<uid> first. It is refused:
# the Objects command fails and says why, the JVM loads from memory and its
# warning names the folder, the reason and the property to set; once the
# squatter's folder is gone, the next activation makes the service's own.
# /var/tmp is a tmpfs (root's, sticky) of a mount namespace of the run's own,
# so the machine's /var/tmp is never touched. Needs root; skipped (77)
# without root, bpftrace or tracefs.
set -u
if [ "${VETL_PRIVATE_VAR_TMP:-}" != yes ]; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "SKIPPED: service users need root (useradd, setpriv, a mount namespace)"
        exit 77
    fi
    exec env VETL_PRIVATE_VAR_TMP=yes unshare --mount --propagation private -- "$0" "$@"
fi
. "$(dirname "$0")/tracer_common.sh"

rounds=20
require_bpftrace
for tool in useradd userdel setpriv; do
    command -v "$tool" >/dev/null || skip "no $tool"
done
mount -t tmpfs -o mode=1777,size=64m vetl-var-tmp /var/tmp || fail "cannot mount a tmpfs at /var/tmp"
unset XDG_CACHE_HOME CACHE_DIRECTORY

service="vetlsvc$$"
squatter="vetlsq$$"
cleanup() {
    userdel "$service" 2>/dev/null
    userdel "$squatter" 2>/dev/null
}
trap 'cleanup; remove_perf_events' EXIT
add_user() {
    local attempt
    for attempt in 1 2 3 4 5; do
        useradd --system --no-create-home --shell /usr/sbin/nologin "$1" 2>"$work/useradd.out" && return 0
        sleep "$attempt" # another suite may hold the user database's lock
    done
    fail "useradd $1: $(cat "$work/useradd.out")"
}
add_user "$service"
add_user "$squatter"
service_uid=$(id -u "$service")
service_home=$(getent passwd "$service" | cut -d: -f6)
[ ! -e "$service_home" ] || fail "useradd -M made $service_home"
unlisted=$((3000000000 + $$))
[ -z "$(getent passwd "$unlisted")" ] || fail "uid $unlisted has a passwd entry"
missing_home=/nonexistent
[ ! -e "$missing_home" ] || missing_home="$work/nonexistent" # this machine has one: a missing one of the run's own

# <case>|<uid>|<environment, space-separated, "-HOME" unsets>|<expected directory>
cache_dir="$work/cache_dir-cache/vetltest"
own_home="$work/own_home-home"
cases=(
    "system_user|$service_uid|-HOME|/var/tmp/vetl-$service_uid/usdt"
    "unlisted_uid|$unlisted|-HOME|/var/tmp/vetl-$unlisted/usdt"
    "missing_home|0|HOME=$missing_home|/var/tmp/vetl-0/usdt"
    "home_is_root|$service_uid|HOME=/|/var/tmp/vetl-$service_uid/usdt"
    "cache_dir|$service_uid|HOME=$missing_home CACHE_DIRECTORY=$cache_dir:$work/cache_dir-second|$cache_dir/vetl/usdt"
    "own_home|$service_uid|HOME=$own_home|$own_home/.cache/vetl/usdt"
)
mkdir -p "$cache_dir" "$own_home"
chown "$service_uid" "$cache_dir" "$own_home"

# run_as <uid> <environment> <command>...: as that user (root for 0), in that
# environment, with nothing of the run's own XDG_CACHE_HOME.
run_as() {
    local uid=$1 setting as=() environment=(env -u XDG_CACHE_HOME -u CACHE_DIRECTORY)
    for setting in $2; do
        case "$setting" in
            -*) environment+=(-u "${setting#-}") ;;
            *) environment+=("$setting") ;;
        esac
    done
    shift 2
    [ "$uid" -eq 0 ] || as=(setpriv --reuid="$uid" --regid="$uid" --clear-groups --)
    "${environment[@]}" "${as[@]}" "$@"
}

# objects_as <uid> <environment> <output>: the Objects command on the traced
# interface; its status.
objects_as() {
    run_as "$1" "$2" "$jvm_launcher" --java "$java" --jdk "$jdk" --quiet --log "$3" \
        --property "norv.tracing.dtrace.host=$host" --jvm-option -XX:-UsePerfData --class-path "$class_path" \
        -- norv.tracing.dtrace.usdt.Objects "norv.tracing.dtrace.usdt.TracedProgram\$Traced" >"${3%.out}-launcher.out" 2>&1
}

for entry in "${cases[@]}"; do
    IFS='|' read -r name uid environment expected <<<"$entry"
    folder="$work/$name"
    mkdir "$folder"
    chown "$uid" "$folder"
    objects_as "$uid" "$environment" "$folder/objects.out" ||
        fail "$name: the Objects command failed: $(cat "$folder/objects.out")"
    path=$(sed -n -E 's/^object (.*)$/\1/p' "$folder/objects.out")
    [ "$(dirname "$path")" = "$expected" ] || fail "$name: the object is $path, not in $expected: $(cat "$folder/objects.out")"
    for made in "$expected" "$(dirname "$expected")"; do
        [ "$(stat -c '%u %a' "$made")" = "$uid 700" ] ||
            fail "$name: $made is $(stat -c 'owned by %u, mode %a' "$made")"
    done
    bpftrace -e "
BEGIN { printf(\"ready\\n\"); }
usdt:$path:vetltrace:numbers, usdt:$path:vetltrace:text { @fired = count(); }" >"$folder/bpftrace.out" 2>&1 &
    bpftrace_pid=$!
    children+=("$bpftrace_pid")
    await_line '^ready$' 600 "$folder/bpftrace.out" "$bpftrace_pid"
    log="$folder/java.out"
    wrapper=(run_as "$uid" "$environment")
    jvm_options=(-XX:-UsePerfData)
    launch_traced_program sequence "$folder/expected.txt" "$rounds" 1
    [ "$object" = "$path" ] || fail "$name: the JVM loaded $object, not the printed $path"
    await_line '^fired ' 120 "$log" "$java_pid" "$bpftrace_pid"
    finish_traced_program
    fired=$(grep -c -E '^(numbers|text) ' "$folder/expected.txt")
    stop_bpftrace "$bpftrace_pid"
    counted=$(sed -n -E 's/^@fired: ([0-9]+)$/\1/p' "$folder/bpftrace.out")
    [ "$counted" = "$fired" ] || fail "$name: bpftrace by path counted ${counted:-nothing}, the JVM fired $fired"
    [ ! -e "$service_home" ] || fail "$name: $service_home, the missing home, was made"
    [ ! -e "$missing_home" ] || fail "$name: $missing_home, the missing home, was made"
    echo "$name: $counted firings seen by path in $expected"
done
[ ! -e "$work/cache_dir-second/vetl" ] || fail "cache_dir: the second entry of CACHE_DIRECTORY was used"

# Squatted: the squatter's folder, made first with the name the service's is due.
squatted="/var/tmp/vetl-$service_uid"
rm -rf "$squatted"
setpriv --reuid="$squatter" --regid="$squatter" --clear-groups -- mkdir -m 0700 "$squatted" || fail "cannot squat"
folder="$work/squatted"
mkdir "$folder"
chown "$service_uid" "$folder"
if objects_as "$service_uid" -HOME "$folder/objects.out"; then
    fail "squatted: the Objects command used a folder another user made: $(cat "$folder/objects.out")"
fi
grep -q -F "$squatted is owned by uid $(id -u "$squatter"), not by this user (uid $service_uid): another user made it first" \
    "$folder/objects.out" || fail "squatted: the Objects command does not say whose folder it is: $(cat "$folder/objects.out")"
[ -z "$(ls -A "$squatted")" ] || fail "squatted: something was made in the squatter's folder"
log="$folder/java.out"
mkdir "$folder/control"
chown "$service_uid" "$folder/control"
# The warning as a line of its own that the launcher's scan does not take
# for one of the VM's.
# shellcheck disable=SC2016 # the formatter's own $s
run_as "$service_uid" -HOME "$jvm_launcher" --java "$java" --jdk "$jdk" --quiet --log "$log" \
    --preload "$host" --library "$library" --class-path "$class_path" --jvm-option -XX:-UsePerfData \
    --property 'java.util.logging.SimpleFormatter.format=logged %4$s %5$s%n' \
    -- norv.tracing.dtrace.usdt.RecoveryProgram "$folder/control" >"$folder/java-launcher.out" 2>&1 &
launcher_pid=$!
children+=("$launcher_pid")
await_line '^waiting$' 120 "$log" "$launcher_pid"
# Once the squatter's folder is gone, the next activation makes its own.
rm -rf "$squatted"
touch "$folder/control/freed"
wait "$launcher_pid" || fail "squatted: the JVM's run was not clean: $(cat "$folder/java-launcher.out")"
grep -q -E '^first /proc/[0-9]+/fd/[0-9]+$' "$log" || fail "squatted: the object is not a memory file: $(cat "$log")"
grep -q -E "^second $squatted/usdt/[^/]+\.so\$" "$log" ||
    fail "squatted: once the squatter's folder was gone, the object was not in $squatted/usdt: $(cat "$log")"
grep '^logged WARNING .*loaded from memory' "$log" >"$folder/warnings.out"
[ -s "$folder/warnings.out" ] || fail "squatted: no warning of memory files: $(cat "$log")"
for said in "$squatted is owned by uid $(id -u "$squatter")" "another user made it first" \
    "set -Dnorv.tracing.dtrace.usdt.dir"; do
    if grep -v -q -F -e "$said" "$folder/warnings.out"; then
        fail "squatted: a warning does not say '$said': $(cat "$folder/warnings.out")"
    fi
done
echo "PASSED on $jdk: six service users traced by path, a squatted folder refused with its reason"
