#!/usr/bin/env bash
# Every site tag in the library names a real call site: "JDK <path>:<line>",
# where the path is relative to the project root and that line of that file
# calls the host allocator. Each site has its own tag, and the counts per unit
# are those of the allocation and release sites in the sources.
set -euo pipefail
library=$1
source_dir=$2
lookup_sites=$3   # allocator call sites in the platform's lookup unit
portable_sites=$4 # allocator call sites in the portable unit

tags=$(strings -a "$library" | grep -E '^JDK [^ :]+:[0-9]+$' | sort)
if [ -z "$tags" ]; then
    echo "no site tag found in $library"
    exit 1
fi
if [ "$(sort -u <<<"$tags")" != "$tags" ]; then
    echo "a site tag appears twice"
    exit 1
fi

status=0
lookup=0
portable=0
while read -r tag; do
    location=${tag#JDK }
    file=${location%:*}
    line=${location##*:}
    case "$file" in
        /*)
            echo "absolute path in tag: $tag"
            status=1
            continue
            ;;
    esac
    if [ ! -f "$source_dir/$file" ]; then
        echo "tag names no source file: $tag"
        status=1
        continue
    fi
    text=$(sed -n "${line}p" "$source_dir/$file")
    if ! grep -qE 'MELVOR_(malloc|calloc|free)\(SITE_TAG' <<<"$text"; then
        echo "tag's line makes no allocator call: $tag: $text"
        status=1
    fi
    case "$file" in
        */jvm_symbols_md.cpp) lookup=$((lookup + 1)) ;;
        */JVM.cpp) portable=$((portable + 1)) ;;
        *)
            echo "tag of an unexpected unit: $tag"
            status=1
            ;;
    esac
done <<<"$tags"

if [ "$lookup" -ne "$lookup_sites" ] || [ "$portable" -ne "$portable_sites" ]; then
    echo "expected $lookup_sites lookup and $portable_sites portable tags, found $lookup and $portable"
    status=1
fi
[ $status -eq 0 ] && echo "$((lookup + portable)) site tags, each naming its own allocator call"
exit $status
