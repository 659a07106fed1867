#!/bin/bash
# Starts JVMs with the jar and the suite's compiled programs (--programs) on
# the class path, as a user's classes sit beside it, all at the same moment,
# each by scripts/run_jvm.sh, with java.io.tmpdir a folder of this run only.
# Passes when every run is clean, the JVMs that report the copy of the
# library they loaded ("copy: <file>") each had a copy of their own, each
# logged exactly one line saying whether tracing is on (matching --report
# when given), and nothing is left in the temporary folder after they ended.
# Exits 77 (skipped) when the JDK asked for is not installed, or root is
# needed and missing.
#
#   run_jar_jvms.sh --java <java or empty> --jdk <label> --jar <vetl jar>
#                   --programs <jar of the suite's programs>
#                   --work-dir <dir> --jvms <n> [--preload <host>]
#                   [--property name=value]... [--native-access deny]
#                   [--report <extended regex>] [--log-config <file>]
#                   [--expect-line <extended regex>]
#                   [--damage <entry>]
#                   [--tmpdir noexec|full|readonly|unsafe] [--cache]
#                   -- <JarLifeCycle arguments>
#
#   --cache       the user's cache (XDG_CACHE_HOME) a folder of this run,
#                 where the copies are kept; without it, the cache's natives
#                 folder is a file, so that the copies are the temporary ones
#                 in the extraction folder (the USDT objects still go to the
#                 cache)
#   --damage      runs a copy of the jar whose <entry> is cut to half its size
#   --tmpdir      java.io.tmpdir on a tmpfs, in a mount namespace of its own
#                 (root), mounted noexec, or too small for the copies (full),
#                 or read-only; or writable by all without the sticky bit
#   --log-config  java.util.logging's configuration, for the DEBUG lines
#   --expect-line a line every run's log must hold
set -u
. "$(dirname "$0")/../../scripts/lib/jvm_runner.sh"
. "$(dirname "$0")/../../scripts/lib/verdict.sh"
jar=""
programs=""
work_dir=""
jvms=1
report=""
expect_line=""
damage=""
tmpdir_kind=""
cache=no
option_flags=(--cache)
options=()
option() {
    case "$1" in
        --jar) jar=$2 ;; # the last one given counts
        --programs) programs=$2 ;;
        --work-dir) work_dir=$2 ;;
        --jvms) jvms=$2 ;;
        --preload | --property | --native-access) options+=("$1" "$2") ;;
        --report) report=$2 ;;
        --expect-line) expect_line=$2 ;;
        --log-config) options+=(--property "java.util.logging.config.file=$2") ;;
        --damage) damage=$2 ;;
        --tmpdir) tmpdir_kind=$2 ;;
        --cache) cache=yes ;;
        *) return 1 ;;
    esac
}
read_options "$@"
set -- "${arguments[@]}"

require_java
require_built "$jar"
require_built "$programs"

rm -rf "$work_dir"
temporary="$work_dir/tmp"
mkdir -p "$temporary"
export XDG_CACHE_HOME="$work_dir/cache"
mkdir -p "$XDG_CACHE_HOME/vetl" && chmod 0700 "$XDG_CACHE_HOME" "$XDG_CACHE_HOME/vetl"
[ $cache = yes ] || : >"$XDG_CACHE_HOME/vetl/natives"
# A folder named by norv.tracing.dtrace.tmpdir is made, and must be left empty too.
folders=("$temporary")
for ((index = 0; index < ${#options[@]}; index++)); do
    if [[ "${options[$index]}" == norv.tracing.dtrace.tmpdir=* ]]; then
        folders+=("${options[$index]#*=}")
        mkdir -p "${options[$index]#*=}"
    fi
done
if [ -n "$damage" ]; then
    # The jar tool of the JDK that runs: it updates the entry in place.
    damaged="$work_dir/damaged.jar"
    cp "$jar" "$damaged"
    mkdir -p "$work_dir/entry"
    if ! (cd "$work_dir/entry" && "$(dirname "$java")/jar" --extract --file "$damaged" "$damage") ||
        [ ! -f "$work_dir/entry/$damage" ]; then
        echo "FAILED: $jar has no $damage"
        exit 1
    fi
    truncate -s "$(($(stat -c %s "$work_dir/entry/$damage") / 2))" "$work_dir/entry/$damage"
    "$(dirname "$java")/jar" --update --file "$damaged" -C "$work_dir/entry" "$damage" || exit 1
    jar="$damaged"
fi
wrapper=()
case "$tmpdir_kind" in
    "") ;;
    unsafe) chmod 0777 "$temporary" ;;
    noexec | full | readonly)
        [ "$(id -u)" -eq 0 ] || {
            echo "SKIPPED: a $tmpdir_kind mount needs root"
            exit 77
        }
        command -v unshare >/dev/null || {
            echo "SKIPPED: unshare is not installed"
            exit 77
        }
        case "$tmpdir_kind" in
            noexec) mount_options=noexec,mode=0700 ;;
            full) mount_options=size=64k,mode=0700 ;; # a quarter of libvetl.so
            readonly) mount_options=ro,mode=0700 ;;
        esac
        # shellcheck disable=SC2016
        wrapper=(unshare --mount --propagation private sh -c
            'mount -t tmpfs -o "$1" "vetl-$2" "$0" && shift 2 && exec "$@"' "$temporary" "$mount_options"
            "$tmpdir_kind")
        ;;
    *)
        echo "run_jar_jvms.sh: --tmpdir takes noexec, full, readonly or unsafe, not $tmpdir_kind" >&2
        exit 2
        ;;
esac
pids=()
for run in $(seq 1 "$jvms"); do
    "${wrapper[@]}" "$jvm_launcher" --java "$java" --jdk "$jdk" --quiet --log "$work_dir/run-$run.log" \
        --class-path "$jar:$programs" --property "java.io.tmpdir=$temporary" "${options[@]}" \
        -- JarLifeCycle "$@" >"$work_dir/run-$run.verdict" 2>&1 &
    pids+=($!)
done

failures=()
for run in $(seq 1 "$jvms"); do
    if ! wait "${pids[$((run - 1))]}"; then
        cat "$work_dir/run-$run.verdict"
        failures+=("run $run of $jvms was not clean")
    fi
done
for run in $(seq 1 "$jvms"); do
    echo "run $run: $(tail -n 1 "$work_dir/run-$run.log")"
done
for run in $(seq 1 "$jvms"); do
    lines=$(grep -c -E '^INFO: tracing is (on|off): ' "$work_dir/run-$run.log" 2>/dev/null)
    if [ "$lines" -ne 1 ]; then
        failures+=("run $run logged $lines lines on whether tracing is on, not 1")
    elif [ -n "$report" ] && ! grep -q -E "^INFO: tracing is (on|off): .*$report" "$work_dir/run-$run.log"; then
        failures+=("run $run did not report '$report': $(grep -E '^INFO: tracing is' "$work_dir/run-$run.log")")
    fi
    if [ -n "$expect_line" ] && ! grep -q -E "$expect_line" "$work_dir/run-$run.log"; then
        failures+=("run $run logged no line matching '$expect_line'")
    fi
done
copies=$(cat "$work_dir"/run-*.log | sed -n 's/^copy: //p')
if [ -n "$copies" ] && [ "$(sort <<<"$copies" | uniq -d)" != "" ]; then
    failures+=("JVMs shared a copy of the library:
$copies")
fi
left=$(find "${folders[@]}" -mindepth 1)
if [ -n "$left" ]; then
    failures+=("left behind in the folders of the copies:
$left")
fi

[ ${#failures[@]} -eq 0 ] || fail_with "on $jdk" "${failures[@]}"
echo "PASSED on $jdk: $jvms JVM(s) with only the jar on the class path"
