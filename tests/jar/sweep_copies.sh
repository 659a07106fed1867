#!/bin/bash
# A start of the jar sweeps the copy folders of ended processes out of the
# extraction folder, and only those: it removes a folder of this user's,
# named as the jar names them, whose lock no process holds; it leaves one
# whose lock a live process holds (whatever the pid in its name, as for a
# process of another pid namespace), one of another user, one of another
# name, and one whose pid no long holds (a name this jar never makes,
# planted: the sweep goes on past it). Nothing it removes is reached through
# a link: neither a folder that is a link, nor a file that a link in an
# ended folder names. The other user's folder needs root (chown); without
# root that case is left out.
#   sweep_copies.sh --java <java or empty> --jdk <label> --jar <vetl jar>
#                   --programs <jar of the suite's programs> --work <dir>
set -u
here="$(dirname "$0")"
. "$here/../../scripts/lib/jvm_runner.sh"
. "$here/../../scripts/lib/verdict.sh"
jar=""
programs=""
work=""
option() {
    case "$1" in
        --jar) jar=$2 ;;
        --programs) programs=$2 ;;
        --work) work=$2 ;;
        *) return 1 ;;
    esac
}
read_options "$@"
require_java
require_built "$jar" "$programs"
rm -rf "$work"
mkdir -p "$work/tmp"
chmod 0700 "$work/tmp"
# The user's cache keeps no copies (its natives folder is a file): the
# copies are the temporary ones in the extraction folder, whose sweep this is.
export XDG_CACHE_HOME="$work/cache"
mkdir -p "$XDG_CACHE_HOME/vetl" && chmod 0700 "$XDG_CACHE_HOME" "$XDG_CACHE_HOME/vetl"
: >"$XDG_CACHE_HOME/vetl/natives"

# copy_folder <name>: a folder as an earlier start left it, a copy and the lock file in it.
copy_folder() {
    mkdir "$work/tmp/$1"
    echo "an earlier copy" >"$work/tmp/$1/libvetl.so"
    : >"$work/tmp/$1/.lock"
}
copy_folder vetl-jar-2000000001-11 # ended
copy_folder vetl-jar-1-12          # live: pid 1 of another namespace, say
copy_folder vetl-jar-2000000003-13 # another user's
mkdir "$work/tmp/vetl-jar-notours" # another name
# Outside the folder: what links in it lead to.
mkdir -p "$work/outside/linked"
echo "kept" >"$work/outside/file"
echo "kept" >"$work/outside/linked/libvetl.so"
: >"$work/outside/linked/.lock"
ln -s "$work/outside/file" "$work/tmp/vetl-jar-2000000001-11/libvetlusdt.so"
ln -s "$work/outside/linked" "$work/tmp/vetl-jar-2000000004-14"
copy_folder vetl-jar-99999999999999999999-1
# Ended folders until one comes after the unparsable name in the folder's
# order, which is the order the sweep reads it in.
ended=(vetl-jar-2000000001-11)
for index in $(seq 10 40); do
    copy_folder "vetl-jar-20000001$index-1"
    ended+=("vetl-jar-20000001$index-1")
    # shellcheck disable=SC2012 # ls -f: the directory's own order, unsorted
    ls -f "$work/tmp" | sed '/^vetl-jar-99999999999999999999-1$/,$!d' | grep -q '^vetl-jar-20000001' && break
done
others=no
if [ "$(id -u)" -eq 0 ]; then
    chown -R nobody "$work/tmp/vetl-jar-2000000003-13"
    others=yes
else
    rm -rf "$work/tmp/vetl-jar-2000000003-13"
fi

"$java" -cp "$programs" HoldCopyLock "$work/tmp/vetl-jar-1-12/.lock" >"$work/holder.out" 2>&1 &
holder_pid=$!
trap 'kill "$holder_pid" 2>/dev/null' EXIT
for _ in $(seq 300); do
    grep -q '^held$' "$work/holder.out" && break
    sleep 0.1
done
grep -q '^held$' "$work/holder.out" || {
    echo "FAILED on $jdk: the lock holder did not start: $(cat "$work/holder.out")"
    exit 1
}

"$jvm_launcher" --java "$java" --jdk "$jdk" --quiet --log "$work/run.log" --class-path "$jar:$programs" \
    --property "java.io.tmpdir=$work/tmp" -- JarLifeCycle traces jar >"$work/run.verdict" 2>&1 || {
    echo "FAILED on $jdk: the JVM's run: $(tail -n 5 "$work/run.verdict")"
    exit 1
}
failures=()
for folder in "${ended[@]}"; do
    [ ! -e "$work/tmp/$folder" ] || failures+=("the ended process's folder $folder is still there")
done
[ -d "$work/tmp/vetl-jar-99999999999999999999-1" ] || failures+=("the folder no pid names was removed")
[ -f "$work/outside/file" ] || failures+=("a file outside that a link in an ended folder names was removed")
[ -f "$work/outside/linked/libvetl.so" ] || failures+=("a folder that a link in the folder names was swept")
[ -f "$work/tmp/vetl-jar-1-12/libvetl.so" ] || failures+=("the live process's copy was removed")
[ -d "$work/tmp/vetl-jar-notours" ] || failures+=("a folder of another name was removed")
if [ $others = yes ]; then
    [ -f "$work/tmp/vetl-jar-2000000003-13/libvetl.so" ] || failures+=("another user's folder was removed")
fi
[ ${#failures[@]} -eq 0 ] || fail_with "on $jdk" "${failures[@]}"
echo "PASSED on $jdk: the ${#ended[@]} ended processes' copies swept, past a name no pid has; the live" \
    "process's, another user's ($others), another name's and those behind links left"
