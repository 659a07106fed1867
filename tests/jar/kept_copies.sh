#!/bin/bash
# The copies the jar keeps in the user's cache ($XDG_CACHE_HOME/vetl/natives,
# a folder of each case's own), started as users start it (the jar and the
# program on the class path, its USDT host loaded by default). The cases (--case):
#   reuse          a second start loads the copies the first wrote: the same
#                  files (inodes), no file more, their records unchanged
#   user           the same, the JVMs run by a second user made for the test,
#                  in a cache of its own
#   changed_bytes  this user changes bytes of the kept host: the next start
#                  replaces it and loads the right bytes
#   link           the kept library is a link to another object: replaced
#                  by a file, never loaded through the link
#   other_owner    the kept host is another user's object, with a record
#                  forged to match it: replaced, never loaded
#   other_directory  the cache's natives folder is another user's, holding
#                  their object under the name of the host's copy: not used
#                  (the temporary copies instead), their file left alone
#   readonly       the cache's natives folder on a read-only file system: the
#                  temporary copies
#   noexec         the same on a file system mounted noexec
#   no_home        neither XDG_CACHE_HOME nor HOME nor user.home absolute:
#                  kept in /var/tmp/vetl-<uid>/natives (a /var/tmp of the
#                  run's own), no home made
#   sweep          a start that writes copies removes this user's copies
#                  unused for 30 days whose record no process holds, and the
#                  temporary files of killed starts; it leaves a copy whose
#                  record a live process holds, a recently used one, another
#                  user's, a link and what it names, and a recent temporary
#   damaged_jar    the jar's host cut short: refused by its digest, and
#                  nothing of it kept
# Wherever another user's object is planted, it must never have run (it
# leaves a mark when loaded: intruder.cpp). Needs root (chown, useradd,
# mounts); skipped (77) otherwise.
#   kept_copies.sh --java <java or empty> --jdk <label> --jar <vetl jar>
#                  --programs <jar of the suite's programs>
#                  --intruder <shared object> --work <dir> --case <case>
#                  --platform <the jar's name of this platform, linux-x86_64>
set -u
here="$(dirname "$0")"
. "$here/../../scripts/lib/jvm_runner.sh"
. "$here/../../scripts/lib/verdict.sh"
logging="$(cd "$here" && pwd)/debug-logging.properties"
jar=""
programs=""
intruder=""
work=""
case_name=""
platform=""
option() {
    case "$1" in
        --jar) jar=$2 ;;
        --programs) programs=$2 ;;
        --intruder) intruder=$2 ;;
        --work) work=$2 ;;
        --case) case_name=$2 ;;
        --platform) platform=$2 ;;
        *) return 1 ;;
    esac
}
read_options "$@"
require_java
require_built "$jar" "$programs"
require_built "$jar" "$intruder"
[ "$(id -u)" -eq 0 ] || {
    echo "SKIPPED: the cases need root (chown, mounts, a second user)"
    exit 77
}
rm -rf "$work"
mkdir -p "$work/tmp"
export XDG_CACHE_HOME="$work/cache"
mkdir -m 0700 "$XDG_CACHE_HOME"
natives="$XDG_CACHE_HOME/vetl/natives"
failures=()
holder_pid=""
attacker=""
area=""
cleanup() {
    [ -z "$holder_pid" ] || kill "$holder_pid" 2>/dev/null
    [ -z "$attacker" ] || userdel "$attacker" 2>/dev/null
    [ -z "$area" ] || rm -rf "$area"
}
trap cleanup EXIT

# start <name> [--wrap <command>...] -- <JarLifeCycle arguments>: one JVM, its
# log in $work/<name>.log; a failed run is a failure of the case.
start() {
    local name=$1 wrapper=()
    shift
    while [ "$1" != -- ]; do
        wrapper+=("$1")
        shift
    done
    shift
    if ! "${wrapper[@]}" "$jvm_launcher" --java "$java" --jdk "$jdk" --quiet --log "$work/$name.log" \
        --class-path "$jar:$programs" --property "java.io.tmpdir=$work/tmp" \
        --property "java.util.logging.config.file=$logging" -- JarLifeCycle "$@" >"$work/$name.verdict" 2>&1; then
        failures+=("the $name start: $(grep -h 'CHECK FAILED\|Exception\|WARNING' "$work/$name.verdict" \
            "$work/$name.log" | head -n 3)")
    fi
}
kept_file() { sed -n "s|^kept: \(.*/$2-[0-9a-f]*\.so\) .*|\1|p" "$work/$1.log"; }
kept_inode() { sed -n "s|^kept: .*/$2-[0-9a-f]*\.so \([0-9]*\)$|\1|p" "$work/$1.log"; }
listing() { (cd "$natives" && find . -printf '%p %i %s\n' | sort); }
add_attacker() {
    attacker="vetlkept$$"
    for _ in 1 2 3 4 5; do
        useradd --system --no-create-home --shell /usr/sbin/nologin "$attacker" 2>"$work/useradd.out" && return 0
        sleep 1 # another suite may hold the user database's lock
    done
    echo "FAILED: useradd $attacker: $(cat "$work/useradd.out")"
    exit 1
}
# The record a start would write for a file: its digest as the jar records
# it, size, change time in nanoseconds and file key.
forged_record() {
    echo "$2 $(stat -c '%s %.9Z (dev=%D,ino=%i)' "$1" | sed -E 's/([0-9]+)\.([0-9]{9})/\1\2/')"
}
# said <name> <extended regex>: the start's DEBUG lines say why (as FINE).
said() {
    grep -q -E "^FINE: $2" "$work/$1.log" || failures+=("the $1 start did not log '$2'")
}
# fallback_start <name> <reason> [wrapper...]: the start loads the temporary
# copies, and says why the cache was not used.
fallback_start() {
    local name=$1 reason=$2
    shift 2
    start "$name" "$@" -- traces jar
    said "$name" "the natives are not kept in the user's cache: .*$reason"
    [ -z "$(find "$work/tmp" -mindepth 1)" ] || failures+=("the temporary copies were left: $(ls -R "$work/tmp")")
}

case "$case_name" in
    reuse | user)
        if [ "$case_name" = user ]; then
            command -v setpriv >/dev/null || {
                echo "SKIPPED: setpriv is not installed"
                exit 77
            }
            add_attacker
            # What the user reaches lives in a folder of the run's own under
            # /tmp: the source and build trees may lie where others cannot look.
            area=$(mktemp -d /tmp/vetl-kept.XXXXXX) || exit 1
            mkdir -p "$area/scripts" "$area/logs/tmp" "$area/cache"
            cp -r "$here/../../scripts/run_jvm.sh" "$here/../../scripts/lib" "$area/scripts/"
            cp "$programs" "$logging" "$jar" "$area/"
            programs="$area/$(basename "$programs")"
            logging="$area/$(basename "$logging")"
            jar="$area/$(basename "$jar")"
            jvm_launcher="$area/scripts/run_jvm.sh"
            chmod -R a+rX "$area"
            chown -R "$attacker" "$area/logs" "$area/cache"
            chmod 0700 "$area/cache"
            export XDG_CACHE_HOME="$area/cache"
            natives="$XDG_CACHE_HOME/vetl/natives"
            work_for_logs=$work
            work="$area/logs"
            runner=(setpriv --reuid "$attacker" --regid "$attacker" --clear-groups)
        else
            runner=()
        fi
        start first "${runner[@]}" -- traces kept bundled-host
        before=$(listing)
        records=$(cat "$natives"/*.checked)
        start second "${runner[@]}" -- traces kept bundled-host
        if [ "$case_name" = user ]; then
            [ "$(stat -c %U "$(kept_file second libvetlusdt)")" = "$attacker" ] ||
                failures+=("the user's kept host is not its own")
            cp "$work"/*.log "$work"/*.verdict "$work_for_logs/" 2>/dev/null
        fi
        for stem in libvetl libvetlusdt; do
            [ -n "$(kept_inode first $stem)" ] && [ "$(kept_inode first $stem)" = "$(kept_inode second $stem)" ] ||
                failures+=("$stem: the second start did not load the first one's copy")
        done
        [ "$before" = "$(listing)" ] || failures+=("the second start changed the folder:
$before
now:
$(listing)")
        [ "$records" = "$(cat "$natives"/*.checked)" ] || failures+=("the second start wrote the records anew")
        ;;
    changed_bytes | link | other_owner)
        start first -- traces kept bundled-host
        host=$(kept_file first libvetlusdt)
        library=$(kept_file first libvetl)
        if [ -z "$host" ] || [ -z "$library" ]; then
            fail_with "on $jdk" "the first start kept no copies"
        fi
        case "$case_name" in
            changed_bytes)
                printf 'changed' | dd of="$host" bs=1 seek=4096 conv=notrunc status=none
                target=$host
                reason="its bytes have the SHA-256 [0-9a-f]{64}, not the"
                ;;
            link)
                mkdir "$work/elsewhere" && cp "$intruder" "$work/elsewhere/object.so"
                ln -sf "$work/elsewhere/object.so" "$library"
                target=$library
                reason="not a regular file"
                ;;
            other_owner)
                add_attacker
                digest=$(sed -n 's/ .*//p' "$host.checked")
                cp "$intruder" "$host.new" && chown "$attacker" "$host.new" && chmod 0600 "$host.new"
                mv "$host.new" "$host"
                forged_record "$host" "$digest" >"$host.checked"
                target=$host
                reason="\\(uid $(id -u "$attacker"), mode 600\\)"
                ;;
        esac
        old=$(stat -c %i "$target")
        start second -- traces kept bundled-host
        said second "the kept copy $target is replaced, not loaded: .*$reason"
        [ -f "$target" ] && [ ! -L "$target" ] && [ "$(stat -c %u "$target")" = 0 ] ||
            failures+=("$target is not this user's file again: $(ls -l "$target")")
        [ "$(stat -c %i "$target")" != "$old" ] || failures+=("$target was not replaced")
        ;;
    other_directory)
        add_attacker
        start first -- traces kept bundled-host
        host=$(kept_file first libvetlusdt)
        cp "$intruder" "$host" && chown -R "$attacker" "$natives"
        fallback_start second "natives belongs to another user"
        [ "$(stat -c %U "$host")" = "$attacker" ] && cmp -s "$intruder" "$host" ||
            failures+=("the other user's file was changed")
        ;;
    readonly | noexec)
        command -v unshare >/dev/null || {
            echo "SKIPPED: unshare is not installed"
            exit 77
        }
        options=noexec,mode=0700
        reason="mounted noexec"
        if [ "$case_name" = readonly ]; then
            options=ro,mode=0700
            reason="Read-only file system"
        fi
        # On the natives folder only: the USDT objects beside it are not this case's.
        mkdir -p "$natives" && chmod 0700 "$natives"
        # shellcheck disable=SC2016
        fallback_start second "$reason" unshare --mount --propagation private sh -c \
            'mount -t tmpfs -o "$1" vetl-kept "$0" && shift && exec "$@"' "$natives" "$options"
        ;;
    no_home)
        command -v unshare >/dev/null || {
            echo "SKIPPED: unshare is not installed"
            exit 77
        }
        # No cache variable and no home: this user's folder under /var/tmp, as
        # for the host's objects; a /var/tmp of the run's own, nothing made above.
        # shellcheck disable=SC2016
        start second unshare --mount --propagation private sh -c \
            'mount -t tmpfs -o mode=1777 vetl-var-tmp /var/tmp && exec "$@"' sh \
            env -u XDG_CACHE_HOME HOME=relative \
            "JDK_JAVA_OPTIONS=-Duser.home=relative -Dvetltest.natives=/var/tmp/vetl-$(id -u)/natives" \
            -- traces kept bundled-host
        [ ! -e "$natives" ] || failures+=("copies were kept in $natives")
        ;;
    sweep)
        mkdir -p "$natives" && chmod 0700 "$natives"
        add_attacker
        # plant <name> <days since use> [owner]: a copy and its record.
        plant() {
            echo "an earlier copy" >"$natives/$1"
            : >"$natives/$1.checked"
            chmod 0600 "$natives/$1" "$natives/$1.checked"
            touch -d "$2 days ago" "$natives/$1" "$natives/$1.checked"
            [ -z "${3:-}" ] || chown "$3" "$natives/$1" "$natives/$1.checked"
        }
        plant libold-0123456789abcdef.so 40
        plant libheld-0123456789abcdef.so 40
        plant librecent-0123456789abcdef.so 2
        plant libtheirs-0123456789abcdef.so 40 "$attacker"
        echo "left by a killed start" >"$natives/.tmp-libvetl-0123456789abcdef.so-1"
        touch -d "2 days ago" "$natives/.tmp-libvetl-0123456789abcdef.so-1"
        echo "being written" >"$natives/.tmp-libvetl-0123456789abcdef.so-2"
        mkdir "$work/outside" && echo "kept" >"$work/outside/file" && touch -d "40 days ago" "$work/outside/file"
        ln -s "$work/outside/file" "$natives/liblink-0123456789abcdef.so"
        ln -s "$work/outside/file" "$natives/liblink-0123456789abcdef.so.checked"
        "$java" -cp "$programs" HoldCopyLock "$natives/libheld-0123456789abcdef.so.checked" >"$work/holder.out" 2>&1 &
        holder_pid=$!
        for _ in $(seq 300); do
            grep -q '^held$' "$work/holder.out" && break
            sleep 0.1
        done
        grep -q '^held$' "$work/holder.out" || fail_with "on $jdk" "the lock holder did not start"
        start first -- traces kept bundled-host
        for gone in libold-0123456789abcdef.so libold-0123456789abcdef.so.checked \
            .tmp-libvetl-0123456789abcdef.so-1; do
            [ ! -e "$natives/$gone" ] || failures+=("$gone was not swept")
        done
        for left in libheld-0123456789abcdef.so librecent-0123456789abcdef.so libtheirs-0123456789abcdef.so \
            .tmp-libvetl-0123456789abcdef.so-2 liblink-0123456789abcdef.so; do
            [ -e "$natives/$left" ] || [ -L "$natives/$left" ] || failures+=("$left was swept")
        done
        [ -f "$work/outside/file" ] || failures+=("the file a link names was removed")
        ;;
    damaged_jar)
        damaged="$work/damaged.jar"
        cp "$jar" "$damaged"
        # The running platform's host: the jar may carry other platforms' too.
        entry="$platform/libvetlusdt.so"
        mkdir -p "$work/entry"
        (cd "$work/entry" && "$(dirname "$java")/jar" --extract --file "$damaged" "$entry") || exit 1
        truncate -s "$(($(stat -c %s "$work/entry/$entry") / 2))" "$work/entry/$entry"
        "$(dirname "$java")/jar" --update --file "$damaged" -C "$work/entry" "$entry" || exit 1
        jar=$damaged
        start first -- unloaded damaged
        left=$(find "$natives" -name 'libvetlusdt-*' -o -name '.tmp-*')
        [ -z "$left" ] || failures+=("the damaged host was kept: $left")
        ;;
    *) usage_error "kept_copies.sh: no case $case_name" ;;
esac
marks=$(find "$work" -name 'intruder-ran-as-*')
[ -z "$marks" ] || failures+=("another user's object ran: $marks")
[ ${#failures[@]} -eq 0 ] || fail_with "on $jdk, $case_name" "${failures[@]}"
echo "PASSED on $jdk: kept copies, $case_name"
