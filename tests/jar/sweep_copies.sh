#!/bin/bash
# A start of the jar sweeps the copy folders of ended processes out of the
# extraction folder, and only those: it removes a folder of this user's,
# named as the jar names them, whose lock no process holds; it leaves one
# whose lock a live process holds (whatever the pid in its name, as for a
# process of another pid namespace), one of another user, and one of
# another name. The other user's folder needs root (chown); without root
# that case is left out.
#   sweep_copies.sh --java <java or empty> --jdk <label> --jar <vetl jar> --work <dir>
set -u
here="$(dirname "$0")"
. "$here/../../scripts/lib/jvm_runner.sh"
. "$here/../../scripts/lib/verdict.sh"
program="$(cd "$here" && pwd)/JarLifeCycle.java"
holder="$(cd "$here" && pwd)/HoldCopyLock.java"
jar=""
work=""
option() {
    case "$1" in
        --jar) jar=$2 ;;
        --work) work=$2 ;;
        *) return 1 ;;
    esac
}
read_options "$@"
require_java
rm -rf "$work"
mkdir -p "$work/tmp"
chmod 0700 "$work/tmp"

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
others=no
if [ "$(id -u)" -eq 0 ]; then
    chown -R nobody "$work/tmp/vetl-jar-2000000003-13"
    others=yes
else
    rm -rf "$work/tmp/vetl-jar-2000000003-13"
fi

"$java" "$holder" "$work/tmp/vetl-jar-1-12/.lock" >"$work/holder.out" 2>&1 &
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

"$jvm_launcher" --java "$java" --jdk "$jdk" --quiet --log "$work/run.log" --class-path "$jar" \
    --property "java.io.tmpdir=$work/tmp" -- "$program" traces jar >"$work/run.verdict" 2>&1 || {
    echo "FAILED on $jdk: the JVM's run: $(tail -n 5 "$work/run.verdict")"
    exit 1
}
failures=()
[ ! -e "$work/tmp/vetl-jar-2000000001-11" ] || failures+=("the ended process's folder is still there")
[ -f "$work/tmp/vetl-jar-1-12/libvetl.so" ] || failures+=("the live process's copy was removed")
[ -d "$work/tmp/vetl-jar-notours" ] || failures+=("a folder of another name was removed")
if [ $others = yes ]; then
    [ -f "$work/tmp/vetl-jar-2000000003-13/libvetl.so" ] || failures+=("another user's folder was removed")
fi
[ ${#failures[@]} -eq 0 ] || fail_with "on $jdk" "${failures[@]}"
echo "PASSED on $jdk: the ended process's copies swept; the live process's, another user's ($others) and another name's left"
