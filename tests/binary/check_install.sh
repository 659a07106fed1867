#!/usr/bin/env bash
# Installs the build into an empty prefix and compares what arrived with the
# files expected there, each a path relative to the prefix: the library, the
# USDT host where it is built, and the jar, and nothing else (no reference
# host, test, benchmark or demo file).
#   check_install.sh <cmake> <build dir> <empty prefix to use> <expected file>...
set -euo pipefail
cmake=$1 build=$2 prefix=$3
shift 3

rm -rf "$prefix"
"$cmake" --install "$build" --prefix "$prefix" >/dev/null
installed=$(cd "$prefix" && find . -mindepth 1 -not -type d | sed 's|^\./||' | sort)
expected=$(printf '%s\n' "$@" | sort)
if [ "$installed" != "$expected" ]; then
    echo "installed files differ from the expected ones (< expected, > installed):"
    diff <(echo "$expected") <(echo "$installed") || true
    exit 1
fi
echo "installed exactly: ${installed//$'\n'/ }"
