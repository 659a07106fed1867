#!/usr/bin/env bash
# The jar for users: it is the explicit module norv.tracing.dtrace of the
# project's version, which
# exports the two API packages and no other and provides the firing service,
# it holds every class of the framework's classes-only jar, and besides them
# exactly the manifest, that jar's other files (the service list), its pom
# under META-INF/maven, the license, and the natives expected (entries such as
# linux-x86_64/libvetl.so), each with its digest.
#   check_jar.sh <jar tool> <vetl jar> <classes-only jar> <version> <expected native>...
set -euo pipefail
. "$(dirname "$0")/../../scripts/lib/verdict.sh"
jar_tool=$1 jar=$2 classes=$3 version=$4
shift 4

failures=()
description=$("$jar_tool" --describe-module --file "$jar")
module=$(head -n 1 <<<"$description")
if [[ "$module" != "norv.tracing.dtrace@$version jar:"* ]]; then
    failures+=("module: '$module', not the explicit module norv.tracing.dtrace@$version")
fi
exports=$(grep '^exports ' <<<"$description" | sort | tr '\n' ' ')
if [ "$exports" != "exports com.norv.tracing.dtrace exports norv.tracing.dtrace " ]; then
    failures+=("exports: '$exports', not the two API packages")
fi
grep -q '^provides norv.tracing.dtrace.spi.ProbeFiring with norv.tracing.dtrace.usdt.UsdtFiring$' <<<"$description" ||
    failures+=("it does not provide the USDT host's firing")
entries=$("$jar_tool" tf "$jar" | grep -v '/$' | sort)
missing=$(comm -13 <(grep '\.class$' <<<"$entries") <("$jar_tool" tf "$classes" | grep '\.class$' | sort))
if [ -n "$missing" ]; then
    failures+=("classes missing: ${missing//$'\n'/ }")
fi
others=$(grep -v '\.class$' <<<"$entries")
resources=$("$jar_tool" tf "$classes" | grep -v -e '/$' -e '\.class$' -e '^META-INF/MANIFEST.MF$' || true)
digests=$(printf '%s.sha256\n' "$@")
# shellcheck disable=SC2086 # the entries, a word each
expected=$(printf '%s\n' META-INF/MANIFEST.MF META-INF/LICENSE META-INF/maven/norv.tracing/vetl/pom.xml $resources "$@" $digests | sort)
if [ "$others" != "$expected" ]; then
    failures+=("files other than classes differ (< expected, > in the jar):
$(diff <(echo "$expected") <(echo "$others") || true)")
fi

[ ${#failures[@]} -eq 0 ] || fail_with "for $jar" "${failures[@]}"
echo "$module; $(grep -c '\.class$' <<<"$entries") classes; natives: $*"
