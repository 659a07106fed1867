#!/bin/bash
# Runs a command in a private mount namespace where the libraries that the
# jar's natives must not need (libelf, libstdc++, libgcc_s, libz) are hidden,
# an empty file bind-mounted over each; only those that the JVM of <java>
# itself links stay (Debian's JDK 17 links libstdc++, libgcc_s and libz; a
# Temurin JDK none of them). Says which it hid on standard error.
#   hidden_libraries.sh <java> <command> [arguments...]
set -eu
java=$1
shift
home=$(dirname "$(dirname "$(readlink -f "$java")")")
needed_by_jvm=$(ldd "$home"/lib/server/libjvm.so "$home"/lib/*.so 2>/dev/null | awk '/=>/ { print $1 }' | sort -u)
hidden=()
for library in libelf.so.1 libstdc++.so.6 libgcc_s.so.1 libz.so.1; do
    grep -qx -F "$library" <<<"$needed_by_jvm" && continue
    path=$(ldconfig -p | awk -v name="$library" '$1 == name && /x86-64/ { print $NF; exit }')
    [ -n "$path" ] && hidden+=("$(readlink -f "$path")")
done
[ ${#hidden[@]} -gt 0 ] || {
    echo "hidden_libraries.sh: nothing to hide" >&2
    exit 1
}
echo "hidden from the JVM: ${hidden[*]}" >&2
empty=$(mktemp)
# shellcheck disable=SC2016 # expanded by the inner shell
exec unshare --mount --propagation private bash -c '
    empty=$1; count=$2; shift 2
    for ((i = 0; i < count; i++)); do mount --bind "$empty" "$1"; shift; done
    rm -f "$empty" # the mounts keep the file; its name is left to nobody
    exec "$@"' hide "$empty" "${#hidden[@]}" "${hidden[@]}" "$@"
