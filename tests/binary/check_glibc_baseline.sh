#!/usr/bin/env bash
# Every Linux native the jar carries loads on glibc <baseline> and later with
# nothing else installed: its machine is its folder's (linux-x86_64,
# linux-aarch64), it needs no shared library but glibc's own, and it asks
# for no symbol version but GLIBC_ ones up to the baseline (no GLIBCXX_,
# CXXABI_ or GCC_: those are libstdc++'s and libgcc_s's).
#   check_glibc_baseline.sh <jar tool> <readelf> <baseline, e.g. 2.17> <jar>
set -euo pipefail
jar_tool=$1 readelf=$2 baseline=$3 jar=$4

allowed_libraries="libc.so.6 libm.so.6 libdl.so.2 libpthread.so.0 librt.so.1
ld-linux-x86-64.so.2 ld-linux-aarch64.so.1"

contents=$(mktemp -d)
trap 'rm -rf "$contents"' EXIT
(cd "$contents" && "$jar_tool" xf "$jar")

# Whether version a.b[.c] is at most the baseline.
not_newer() {
    [ "$(printf '%s\n%s\n' "$1" "$baseline" | sort -V | tail -n 1)" = "$baseline" ]
}

failures=()
checked=()
while IFS= read -r -d '' native; do
    entry=${native#"$contents"/}
    case "$entry" in
        linux-x86_64/*) machine="Advanced Micro Devices X86-64" ;;
        linux-aarch64/*) machine="AArch64" ;;
        *)
            failures+=("$entry: a Linux native outside the folders the loader knows")
            continue
            ;;
    esac
    found_machine=$("$readelf" -h "$native" | sed -n 's/^ *Machine: *//p')
    if [ "$found_machine" != "$machine" ]; then
        failures+=("$entry: built for '$found_machine', not '$machine'")
    fi
    newest=""
    while read -r library; do
        if ! grep -qxF "$library" <<<"$(tr ' ' '\n' <<<"$allowed_libraries")"; then
            failures+=("$entry needs $library")
        fi
    done < <("$readelf" -dW "$native" | sed -n 's/.*(NEEDED).*\[\(.*\)\]$/\1/p')
    while read -r version; do
        case "$version" in
            GLIBC_PRIVATE) failures+=("$entry asks for GLIBC_PRIVATE") ;;
            GLIBC_[0-9]*)
                number=${version#GLIBC_}
                if ! not_newer "$number"; then
                    failures+=("$entry asks for $version: $("$readelf" --dyn-syms -W "$native" |
                        awk -v v="@$version" 'index($0, v) { print $8 }' | sort -u | tr '\n' ' ')")
                fi
                newest=$(printf '%s\n%s\n' "$number" "${newest:-0}" | sort -V | tail -n 1)
                ;;
            *) failures+=("$entry asks for $version, not of glibc") ;;
        esac
    done < <("$readelf" -VW "$native" | sed -n '/^Version needs section/,/^$/s/.*Name: \([^ ]*\) .*Flags.*/\1/p')
    checked+=("$entry (GLIBC_${newest:-none})")
done < <(find "$contents" -name '*.so' -print0 | sort -z)

if [ ${#checked[@]} -eq 0 ]; then
    failures+=("the jar carries no Linux native")
fi
if [ ${#failures[@]} -gt 0 ]; then
    echo "FAILED: $jar against glibc $baseline"
    for failure in "${failures[@]}"; do
        echo "  - $failure"
    done
    exit 1
fi
echo "glibc $baseline and nothing else suffices for: ${checked[*]}"
