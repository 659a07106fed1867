#!/usr/bin/env bash
# The jar for users: its module name is norv.tracing.dtrace, it holds every
# class of the framework's classes-only jar, and besides them exactly the
# manifest, that jar's other files (the service list) and the natives
# expected (entries such as linux-x86_64/libvetl.so).
#   check_jar.sh <jar tool> <vetl jar> <classes-only jar> <expected native>...
set -euo pipefail
. "$(dirname "$0")/../../scripts/lib/verdict.sh"
jar_tool=$1 jar=$2 classes=$3
shift 3

failures=()
module=$("$jar_tool" --describe-module --file "$jar" | grep -m 1 " automatic$" || true)
if [[ "$module" != "norv.tracing.dtrace@"* ]]; then
    failures+=("module: '$module', not the automatic module norv.tracing.dtrace")
fi
entries=$("$jar_tool" tf "$jar" | grep -v '/$' | sort)
missing=$(comm -13 <(grep '\.class$' <<<"$entries") <("$jar_tool" tf "$classes" | grep '\.class$' | sort))
if [ -n "$missing" ]; then
    failures+=("classes missing: ${missing//$'\n'/ }")
fi
others=$(grep -v '\.class$' <<<"$entries")
resources=$("$jar_tool" tf "$classes" | grep -v -e '/$' -e '\.class$' -e '^META-INF/MANIFEST.MF$' || true)
expected=$(printf '%s\n' META-INF/MANIFEST.MF ${resources:+"$resources"} "$@" | sort)
if [ "$others" != "$expected" ]; then
    failures+=("files other than classes differ (< expected, > in the jar):
$(diff <(echo "$expected") <(echo "$others") || true)")
fi

[ ${#failures[@]} -eq 0 ] || fail_with "for $jar" "${failures[@]}"
echo "$module; $(grep -c '\.class$' <<<"$entries") classes; natives: $*"
