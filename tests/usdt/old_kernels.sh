#!/bin/bash
# The object files where the kernel or the file system lacks what the host
# uses first:
#   enosys  renameat2 and memfd_create failing with ENOSYS (as before Linux
#           3.15 and 3.17), under a seccomp filter the launcher installs: a
#           new object is named with a link instead; without memory files, a
#           directory that cannot serve turns tracing off with that reason
#   fuse    an object directory on FUSE (bindfs), which refuses
#           RENAME_NOREPLACE with EINVAL: objects are named with a link and
#           traced by path
# Each case runs the probe program, and with --java a JVM (ActivateOnce)
# through the framework, whose one line must say why tracing is off. Exits 77
# (skipped) without the tools.
#
#   old_kernels.sh <scenario> --probe-program <file> --launcher <enosys launcher>
#                  [--java <java> --host <libvetlusdt.so> --library <libvetl.so> --class-path <path>]
# Each run works in a new folder of its own under /tmp, removed at the end.
set -u
scenario=$1
shift
. "$(dirname "$0")/../../scripts/lib/jvm_runner.sh"
. "$(dirname "$0")/../../scripts/lib/process_suite.sh"
probe_program="" launcher="" host="" library="" class_path="" work="" mounted=""
option() {
    case "$1" in
        --probe-program) probe_program=$2 ;;
        --launcher) launcher=$2 ;;
        --host) host=$2 ;;
        --library) library=$2 ;;
        --class-path) class_path=$2 ;;
        *) return 1 ;;
    esac
}
read_options "$@"
# shellcheck disable=SC2034 # the label of process_suite.sh's verdicts
verdict_label="$scenario${java:+ on $java}"
cleanup() {
    [ -z "$mounted" ] || fusermount -u "$mounted" 2>/dev/null || umount "$mounted" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
work=$(mktemp -d /tmp/vetl-old-kernels.XXXXXX) || fail "no folder for the run"

# Runs the probe program, or the JVM when one is given, with the cache home
# under the given calls' ENOSYS; its output in the file.
run_case() {
    local calls=$1 cache=$2 out=$3 prefix=()
    [ -z "$calls" ] || prefix=("$launcher" "$calls" --)
    if [ -n "$java" ]; then
        XDG_CACHE_HOME="$cache" "${prefix[@]}" "$jvm_launcher" --java "$java" --jdk "$java" --quiet --log "$out" \
            --preload "$host" --library "$library" --class-path "$class_path" \
            -- norv.tracing.dtrace.usdt.ActivateOnce >"$out.launcher" 2>&1
    else
        XDG_CACHE_HOME="$cache" "${prefix[@]}" "$probe_program" exit >"$out" 2>&1
    fi
}

# The object the case loaded, by path, in the directory.
expect_by_path() {
    local out=$1 objects=$2 path
    path=$(sed -n -E 's/^(active |[0-9]+ )(\/.*)$/\2/p' "$out" | head -1)
    [ "${path%/*}" = "$objects" ] || fail "$(basename "$out"): no object from $objects: $(cat "$out")"
    [ -f "$path" ] || fail "$(basename "$out"): $path is not a file"
}

# Tracing off, with the reason given.
expect_off() {
    local out=$1 reason=$2
    if [ -n "$java" ]; then
        grep -q "tracing is off: the host cannot trace here: .*$reason" "$out" ||
            fail "$(basename "$out"): the framework's line does not say why: $(cat "$out")"
    else
        grep -q "^activation failed: .*$reason" "$out" || fail "$(basename "$out"): no reason given: $(cat "$out")"
    fi
}

scenario_enosys() {
    [ -x "$launcher" ] || fail "no launcher given"
    "$launcher" renameat2 -- true || skip "seccomp filters cannot be installed here"
    local calls cache
    mkdir -m 0777 "$work/refused" # writable by others: refused, so memory files
    for calls in renameat2 memfd_create renameat2,memfd_create; do
        cache="$work/cache-$calls"
        run_case "$calls" "$cache" "$work/$calls.out"
        expect_by_path "$work/$calls.out" "$cache/vetl/usdt"
        echo "ENOSYS for $calls: the object by path from $cache/vetl/usdt"
    done
    run_case renameat2 "$work/refused" "$work/refused-renameat2.out"
    grep -q -E '(^active |^[0-9]+ )/proc/[0-9]+/fd/[0-9]+$' "$work/refused-renameat2.out" ||
        fail "a refused directory without renameat2: no memory file: $(cat "$work/refused-renameat2.out")"
    run_case memfd_create "$work/refused" "$work/refused-memfd.out"
    expect_off "$work/refused-memfd.out" "is writable by its group or by others.*memfd_create: Function not implemented"
    echo "ENOSYS for memfd_create and a refused directory: tracing off, with both reasons"
}

scenario_fuse() {
    command -v bindfs >/dev/null || skip "bindfs is not installed"
    [ -e /dev/fuse ] || skip "no /dev/fuse here"
    mkdir -m 0700 "$work/real" "$work/mount"
    bindfs --no-allow-other "$work/real" "$work/mount" 2>"$work/bindfs.out" || skip "bindfs cannot mount here"
    mounted="$work/mount"
    run_case "" "$work/mount" "$work/fuse.out"
    expect_by_path "$work/fuse.out" "$work/mount/vetl/usdt"
    ls "$work/real/vetl/usdt/"*.so >/dev/null || fail "no object in the folder under the mount"
    if find "$work/real" -name '.tmp-*' | grep -q .; then fail "a temporary file was left: $(find "$work/real")"; fi
    echo "FUSE (bindfs): the object by path from $work/mount/vetl/usdt, named with a link"
}

case $scenario in
    enosys) scenario_enosys ;;
    fuse) scenario_fuse ;;
    *)
        echo "$0: unknown scenario $scenario" >&2
        exit 2
        ;;
esac
echo "PASSED $scenario"
