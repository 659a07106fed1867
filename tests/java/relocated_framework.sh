#!/bin/bash
# The framework relocated as a shading tool relocates it: every name of
# norv.tracing.dtrace (class references, and the constant strings that name
# the package, property names among them) rewritten to
# shaded.norv.tracing.dtrace, then compiled and run with the library named
# and its host preloaded. Nothing can bind by those names, and the failure
# must say so, naming the package it was relocated to and what to do: do
# not relocate norv.tracing.dtrace.
#   relocated_framework.sh --java <java or empty> --jdk <label> --sources <framework's folder>
#                          --host <host file> --library <library file> --work <dir>
set -u
. "$(dirname "$0")/../../scripts/lib/jvm_runner.sh"
. "$(dirname "$0")/../../scripts/lib/verdict.sh"
sources=""
host=""
library=""
work=""
option() {
    case "$1" in
        --sources) sources=$2 ;;
        --host) host=$2 ;;
        --library) library=$2 ;;
        --work) work=$2 ;;
        *) return 1 ;;
    esac
}
read_options "$@"
require_java
require_built "$host" "$library"
rm -rf "$work"
mkdir -p "$work/sources" "$work/classes"

cp -r "$sources/." "$work/sources/"
rm -f "$work/sources/module-info.java"
cat >"$work/sources/Main.java" <<'JAVA'
public final class Main {
    public static void main(String[] args) {
        System.out.println("loaded " + norv.tracing.dtrace.JVM.isLoaded());
        System.out.println("failure " + norv.tracing.dtrace.JVM.loadFailure());
    }
}
JAVA
find "$work/sources" -name '*.java' -exec sed -i -E \
    -e 's/(^|[^A-Za-z0-9_.])norv\.tracing\.dtrace/\1shaded.norv.tracing.dtrace/g' \
    -e 's#(^|[^A-Za-z0-9_/])norv/tracing/dtrace#\1shaded/norv/tracing/dtrace#g' {} +
grep -q -r 'package shaded\.norv\.tracing\.dtrace;' "$work/sources" || fail "the sources were not relocated"
find "$work/sources" -name '*.java' >"$work/files.txt"
"$(dirname "$java")/javac" -nowarn -d "$work/classes" @"$work/files.txt" >"$work/javac.out" 2>&1 ||
    fail "the relocated framework does not compile: $(tail -20 "$work/javac.out")"
"$jvm_launcher" --java "$java" --jdk "$jdk" --quiet --log "$work/run.out" --preload "$host" \
    --property "shaded.norv.tracing.dtrace.library=$library" --class-path "$work/classes" -- Main ||
    fail "the relocated framework's run was not clean: $(cat "$work/run.out")"
grep -q '^loaded false$' "$work/run.out" || fail "the relocated framework loaded the library: $(cat "$work/run.out")"
for said in "relocated to shaded.norv.tracing.dtrace" "do not relocate norv.tracing.dtrace"; do
    grep -q -F "$said" "$work/run.out" || fail "the failure does not say '$said': $(cat "$work/run.out")"
done
echo "PASSED on $jdk: a relocated framework loads nothing and says not to relocate norv.tracing.dtrace"
