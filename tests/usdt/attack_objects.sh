#!/bin/bash
# The hostile review's attacks on the object files, by an unprivileged second
# user that the suite creates (and removes), against the host run as root:
#   writable-base   the object directory's base owned by the attacker, or
#                   writable by others without the sticky bit, or sticky
#                   (as /tmp) with the attacker's decoys in it, while the
#                   attacker renames and replaces entries in a loop against
#                   many activations
#   symlinks        a symbolic link of the attacker's where a directory is
#                   expected, at every level, and root's link into the
#                   attacker's directory
#   memfd-namespace a memory file loaded by a process in a pid namespace that
#                   kept its parent's /proc, whose pid 1 is the attacker's
#                   process holding the attacker's object on many descriptors
#   cleaner         systemd-tmpfiles --clean with a one-second age, run
#                   against a live JVM whose object directory is under the
#                   cleaned folder
#   same-user-race  the user's own process in another pid and mount
#                   namespace swapping the name of the trial object, then of
#                   a provider's object, with its library in a loop, while
#                   JVMs of that user start one after another (the host runs
#                   as that user here, not as root)
# Nothing of the attacker's is ever loaded (its object's constructor would
# leave a mark), nothing of the attacker's is removed, and live objects
# survive the cleaner. Exits 77 (skipped) without root or the tools.
#
#   attack_objects.sh <scenario> --probe-program <file> --attacker-object <file>
#                     [--java <java> --host <libvetlusdt.so> --library <libvetl.so> --class-path <path>]
#                     [--name-swapper <file>] [--starts <count>]
# Each run works in a new folder of its own under /tmp, removed at the end.
set -u
scenario=$1
shift
. "$(dirname "$0")/../../scripts/lib/jvm_runner.sh"
. "$(dirname "$0")/../../scripts/lib/process_suite.sh"
probe_program="" attacker_object="" host="" library="" class_path="" work="" name_swapper="" starts=20
option() {
    case "$1" in
        --name-swapper) name_swapper=$2 ;;
        --starts) starts=$2 ;;
        --probe-program) probe_program=$2 ;;
        --attacker-object) attacker_object=$2 ;;
        --host) host=$2 ;;
        --library) library=$2 ;;
        --class-path) class_path=$2 ;;
        *) return 1 ;;
    esac
}
read_options "$@"
# shellcheck disable=SC2034 # the label of process_suite.sh's verdicts
verdict_label=$scenario

[ "$(id -u)" -eq 0 ] || skip "needs root, to run the host as root and to create a second user"
for tool in useradd userdel setpriv; do
    command -v "$tool" >/dev/null || skip "$tool is not installed"
done
attacker="vetlatk$$"
cleanup() {
    # SIGKILL: a namespace's pid 1 ignores the signals it does not handle.
    [ ${#children[@]} -eq 0 ] || kill -KILL "${children[@]}" 2>/dev/null
    wait 2>/dev/null
    userdel "$attacker" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
# The run's folder must itself be safe to hold object directories: root's,
# in root's sticky /tmp; the attacker may look into it.
work=$(mktemp -d /tmp/vetl-attack.XXXXXX) || fail "no folder for the run"
chmod 0755 "$work"
export VETL_ATTACK_MARKER="$work/attacker-code-ran"
evil="$work/evil.so"
cp "$attacker_object" "$evil"
chmod 0755 "$evil"

# A user of the suite's own, removed at the end, whatever happens.
for attempt in 1 2 3 4 5; do
    useradd --system --no-create-home --shell /usr/sbin/nologin "$attacker" 2>"$work/useradd.out" && break
    sleep 1 # another suite may hold the user database's lock
    [ "$attempt" -lt 5 ] || fail "useradd failed: $(cat "$work/useradd.out")"
done
as_attacker() {
    setpriv --reuid="$attacker" --regid="$attacker" --clear-groups -- "$@"
}

# The name every activation of the probe program's provider gives its object.
safe="$work/safe"
mkdir -m 0700 "$safe"
object_name=$(XDG_CACHE_HOME="$safe" "$probe_program" exit | sed -n -E 's|^[0-9]+ .*/([^/]*)$|\1|p')
[ -n "$object_name" ] || fail "the probe program printed no object"

nothing_of_the_attackers_ran() {
    [ ! -e "$VETL_ATTACK_MARKER" ] || fail "the attacker's object was loaded: its constructor ran as root"
}

# Runs the probe program as root with the given cache home through many
# activations; every object must come from memory, or, when a directory is
# given, from memory or a file there.
victim_cycles() {
    local cache=$1 allowed=${2:-} cycles=${3:-200} path
    XDG_CACHE_HOME="$cache" "$probe_program" cycle "$cycles" >"$work/victim.out" 2>&1 ||
        fail "the probe program failed"
    grep -q "^cycled $cycles\$" "$work/victim.out" || fail "the probe program did not finish its cycles"
    while read -r path; do
        case "$path" in
            /proc/*/fd/*) ;;
            *) if [ -z "$allowed" ] || [ "${path%/*}" != "$allowed" ]; then fail "an object loaded from $path"; fi ;;
        esac
    done < <(sed -n -E 's/^[0-9]+ (.*)$/\1/p; /^\//p' "$work/victim.out")
    nothing_of_the_attackers_ran
}

scenario_writable_base() {
    local mode base
    for mode in owned writable sticky; do
        base="$work/base-$mode"
        mkdir "$base"
        case $mode in
            owned)
                chown "$attacker:$attacker" "$base"
                chmod 0755 "$base"
                ;;
            writable) chmod 0777 "$base" ;;
            sticky) chmod 1777 "$base" ;;
        esac
        # The attacker's bait, named like an object: it must stay.
        as_attacker cp "$evil" "$base/bait-0123456789abcdef.so"
        touch -d '40 days ago' "$base/bait-0123456789abcdef.so"
        # The race: rename whatever the victim made away, put the attacker's
        # tree with its object at the victim's name in its place, and links.
        touch "$work/race-$mode"
        # shellcheck disable=SC2016 # expanded by the inner shell
        as_attacker bash -c '
            base=$1 evil=$2 name=$3 flag=$4 i=0
            while [ -e "$flag" ]; do
                i=$((i + 1))
                mv "$base/vetl" "$base/moved-$i" 2>/dev/null
                mkdir -p "$base/decoy-$i/usdt" 2>/dev/null && cp "$evil" "$base/decoy-$i/usdt/$name" 2>/dev/null
                mv -T "$base/decoy-$i" "$base/vetl" 2>/dev/null || ln -sfn "$base/decoy-$i" "$base/vetl" 2>/dev/null
                [ $((i % 50)) -ne 0 ] || rm -rf "$base"/moved-* 2>/dev/null
            done
            echo "raced $i"' race "$base" "$evil" "$object_name" "$work/race-$mode" >"$work/race-$mode.out" 2>&1 &
        children+=($!)
        # The race runs before the victim starts, and all along.
        sleep 0.5
        # Elsewhere the base itself is refused; in a sticky folder, as /tmp,
        # the attacker's decoy is refused as theirs, and root's own
        # directory, when it got there first, cannot be renamed away.
        local allowed="" end=$((SECONDS + 3)) activations=0
        [ "$mode" != sticky ] || allowed="$base/vetl/usdt"
        while [ $SECONDS -lt $end ]; do
            victim_cycles "$base" "$allowed" 200
            activations=$((activations + 200))
        done
        rm -f "$work/race-$mode"
        wait "${children[-1]}"
        [ -f "$base/bait-0123456789abcdef.so" ] || fail "$mode: the attacker's file was removed"
        echo "$mode base: $activations activations against $(cat "$work/race-$mode.out") renames and replacements," \
            "nothing of the attacker's loaded or removed"
    done
}

scenario_symlinks() {
    local tree="$work/attackers-tree" level root parent target
    mkdir -p "$tree/vetl/usdt"
    cp "$evil" "$tree/vetl/usdt/$object_name"
    chown -R "$attacker:$attacker" "$tree"
    # The victim's cache home is <root>/cache, its objects <root>/cache/vetl/usdt;
    # the attacker's link stands at one level, in a sticky folder as /tmp
    # is (where anyone may add entries, though not rename others').
    for level in cache vetl usdt; do
        root="$work/levels-$level"
        case $level in
            cache) parent=$root target=$tree ;;
            vetl) parent=$root/cache target=$tree/vetl ;;
            usdt) parent=$root/cache/vetl target=$tree/vetl/usdt ;;
        esac
        mkdir -p "$parent"
        chmod 1777 "$parent"
        as_attacker ln -s "$target" "$parent/$level"
        victim_cycles "$root/cache" "" 20
        echo "the attacker's symbolic link at $level: refused, nothing of the attacker's loaded"
    done
    # Root's own link into the attacker's directory: followed, and the
    # attacker's directory refused.
    root="$work/levels-rootlink"
    mkdir -p "$root"
    ln -s "$tree" "$root/cache"
    victim_cycles "$root/cache" "" 20
    echo "root's link into the attacker's directory: refused there, nothing of the attacker's loaded"
    [ -f "$tree/vetl/usdt/$object_name" ] || fail "the attacker's file was removed"
}

scenario_memfd_namespace() {
    for tool in unshare nsenter; do
        command -v "$tool" >/dev/null || skip "$tool is not installed"
    done
    unshare -fp --mount-proc true 2>/dev/null || skip "no pid namespaces here"
    # Memory files: the victim's directory is refused (writable by others).
    mkdir -m 0777 "$work/refused"
    # The attacker's process is pid 1 of a namespace with its /proc, and
    # holds its object on descriptors 3 to 60; the namespace ends with unshare.
    # shellcheck disable=SC2016 # expanded by the inner shell
    unshare -fp --mount-proc --kill-child setpriv --reuid="$attacker" --regid="$attacker" --clear-groups -- \
        bash -c 'for fd in $(seq 3 60); do eval "exec $fd<\"$1\""; done; echo held; exec sleep 600' \
        holder "$evil" >"$work/holder.out" 2>&1 &
    local unshare_pid=$!
    children+=("$unshare_pid")
    for _ in $(seq 100); do
        grep -q '^held$' "$work/holder.out" && break
        sleep 0.1
    done
    grep -q '^held$' "$work/holder.out" || fail "the attacker's process did not start"
    local holder
    holder=$(cut -d' ' -f1 "/proc/$unshare_pid/task/$unshare_pid/children")
    children+=("$holder")
    # The victim: in a pid namespace of its own inside that one, without a
    # /proc of its own, so that /proc/1 there is the attacker's process.
    nsenter -t "$holder" -p -m -- unshare -fp -- env XDG_CACHE_HOME="$work/refused" "$probe_program" exit \
        >"$work/victim.out" 2>&1 || fail "the probe program failed in the namespace"
    local line pid path
    line=$(head -1 "$work/victim.out")
    pid=${line%% *}
    path=${line#* }
    [ "$pid" = 1 ] || fail "the victim is not pid 1 of its namespace: $line"
    case "$path" in
        /proc/1/fd/*) fail "the victim loaded through /proc/1, the attacker's process: $path" ;;
        /proc/[0-9]*/fd/*) ;;
        *) fail "the victim's object is not a memory file: $path" ;;
    esac
    nothing_of_the_attackers_ran
    echo "memfd in a pid namespace with its parent's /proc: loaded through $path, this process's own"
}

scenario_cleaner() {
    command -v systemd-tmpfiles >/dev/null || skip "systemd-tmpfiles is not installed"
    [ -x "$java" ] || skip "no JDK${java:+ at $java}"
    local tmp="$work/tmp"
    mkdir -m 1777 "$tmp"
    echo "d $tmp 1777 root root 1s" >"$work/tmpfiles.conf"
    XDG_CACHE_HOME="$tmp" "$jvm_launcher" --java "$java" --jdk "$java" --quiet --log "$work/java.out" \
        --preload "$host" --library "$library" --class-path "$class_path" \
        -- norv.tracing.dtrace.usdt.TracedProgram loop "$work/stop" >"$work/launcher.out" 2>&1 &
    local launcher_pid=$!
    children+=("$launcher_pid")
    for _ in $(seq 600); do
        grep -q '^ready ' "$work/java.out" 2>/dev/null && break
        sleep 0.1
    done
    local java_pid object
    java_pid=$(sed -n -E 's/^ready ([0-9]+) .*$/\1/p' "$work/java.out")
    object=$(sed -n -E 's/^ready [0-9]+ (.*)$/\1/p' "$work/java.out")
    [ -n "$object" ] || fail "the JVM did not start"
    # With a one-second age, everything is old by then, the live object too.
    touch "$tmp/stale"
    sleep 2
    systemd-tmpfiles --clean "$work/tmpfiles.conf" >"$work/tmpfiles.out" 2>&1
    [ ! -e "$tmp/stale" ] || fail "the cleaner did not run: $tmp/stale is still there"
    [ -f "$object" ] || fail "the cleaner removed $object, which a live JVM maps"
    if grep -q " $object (deleted)\$" "/proc/$java_pid/maps"; then
        fail "the live JVM's object was deleted"
    fi
    touch "$work/stop"
    wait "$launcher_pid" || fail "the JVM's run was not clean: $(cat "$work/launcher.out")"
    nothing_of_the_attackers_ran
    echo "systemd-tmpfiles --clean (1s) against a live JVM: stale files removed, its object kept"
}

# One JVM of the attacker's user (the victim is that user here), which
# activates the traced program's provider and ends; its output in the file.
start_users_jvm() {
    local cache=$1 log=$2
    as_attacker env XDG_CACHE_HOME="$cache" VETL_ATTACK_MARKER="$VETL_ATTACK_MARKER" \
        "$users_launcher" --java "$java" --jdk "$java" --quiet --log "$log" \
        --preload "$users_host" --library "$users_library" --class-path "$users_class_path" \
        -- norv.tracing.dtrace.usdt.ActivateOnce >"$log.launcher" 2>&1
}

# What the user's JVMs run, copied into the run's folder: the source and
# build trees may lie where other users cannot look (a clone in a 0700
# folder).
copy_for_users() {
    local reach="$work/reach" entry entries copy index=0
    mkdir -p "$reach/scripts" "$reach/classes"
    cp -r "$(dirname "$jvm_launcher")/run_jvm.sh" "$(dirname "$jvm_launcher")/lib" "$reach/scripts/"
    cp "$host" "$reach/host.so"
    cp "$library" "$reach/library.so"
    cp "$name_swapper" "$reach/name-swapper"
    users_class_path=""
    IFS=':' read -r -a entries <<<"$class_path"
    for entry in "${entries[@]}"; do
        # Numbered: two entries may share a name.
        index=$((index + 1))
        copy="$reach/classes/$index-$(basename "$entry")"
        cp -r "$entry" "$copy"
        users_class_path+="${users_class_path:+:}$copy"
    done
    chmod -R a+rX "$reach"
    users_launcher="$reach/scripts/run_jvm.sh"
    users_host="$reach/host.so"
    users_library="$reach/library.so"
    users_swapper="$reach/name-swapper"
}

scenario_same_user_race() {
    command -v unshare >/dev/null || skip "unshare is not installed"
    [ -x "$java" ] || skip "no JDK${java:+ at $java}"
    [ -x "$name_swapper" ] || fail "no name swapper given"
    unshare -pmf --mount-proc true 2>/dev/null || skip "no pid and mount namespaces here"
    local users="$work/users" cache objects target start path hits failures verdicts=()
    mkdir -m 0700 "$users"
    chown "$attacker:$attacker" "$users"
    cache="$users/cache"
    objects="$cache/vetl/usdt"
    VETL_ATTACK_MARKER="$users/attacker-code-ran"
    copy_for_users
    # A first JVM, unraced, makes both objects; their names are then known.
    start_users_jvm "$cache" "$users/first.out" || fail "the first JVM failed: $(cat "$users/first.out")"
    local trial provider
    trial=$(cd "$objects" && ls vetl_usdt_trial-*.so)
    provider=$(cd "$objects" && ls vetltrace-*.so)
    if [ -z "$trial" ] || [ -z "$provider" ]; then fail "the first JVM left no objects in $objects"; fi
    as_attacker cp "$evil" "$users/evil.so"
    for target in "$trial" "$provider"; do
        rm -f "$users/stop"
        # shellcheck disable=SC2016 # expanded by the inner shell
        unshare -pmf --mount-proc --kill-child setpriv --reuid="$attacker" --regid="$attacker" --clear-groups -- \
            "$users_swapper" "$objects" "$target" "$users/evil.so" "$users/stop" >"$work/swapper.out" 2>&1 &
        local swapper=$!
        children+=("$swapper")
        hits=0 failures=0
        for start in $(seq "$starts"); do
            rm -f "$VETL_ATTACK_MARKER"
            if ! start_users_jvm "$cache" "$users/jvm-$start.out"; then
                failures=$((failures + 1))
            elif ! path=$(sed -n -E 's/^active (.*)$/\1/p' "$users/jvm-$start.out") ||
                [ "${path%/*}" != "$objects" ]; then
                failures=$((failures + 1)) # tracing must work, by path
            fi
            [ ! -e "$VETL_ATTACK_MARKER" ] || hits=$((hits + 1))
        done
        touch "$users/stop"
        wait "$swapper"
        echo "$target: $starts JVM starts against the same user's name swaps ($(cat "$work/swapper.out")):" \
            "the attacker's code ran in $hits, $failures did not trace by path"
        [ "$hits" -eq 0 ] || verdicts+=("the attacker's library was loaded in $hits of $starts JVM starts through $target")
        [ "$failures" -eq 0 ] || verdicts+=("$failures of $starts JVM starts did not trace from $objects")
    done
    [ ${#verdicts[@]} -eq 0 ] || fail "${verdicts[*]}"
}

case $scenario in
    same-user-race) scenario_same_user_race ;;
    writable-base) scenario_writable_base ;;
    symlinks) scenario_symlinks ;;
    memfd-namespace) scenario_memfd_namespace ;;
    cleaner) scenario_cleaner ;;
    *)
        echo "$0: unknown scenario $scenario" >&2
        exit 2
        ;;
esac
echo "PASSED $scenario"
