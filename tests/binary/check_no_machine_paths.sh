#!/usr/bin/env bash
# No path of the build machine may reach a binary: not the source tree's, not
# the build tree's (both are passed in by the build).
set -euo pipefail
source_dir=$1
binary_dir=$2
shift 2
status=0
for binary in "$@"; do
    for path in "$source_dir" "$binary_dir"; do
        if grep -qaF "$path" "$binary"; then
            echo "$binary holds the path $path:"
            strings -a "$binary" | grep -F "$path" | head -5
            status=1
        fi
    done
done
[ $status -eq 0 ] && echo "no machine path in $#" binaries
exit $status
