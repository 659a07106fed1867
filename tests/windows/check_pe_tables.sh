#!/usr/bin/env bash
# Checks a Windows module's export and import tables, as objdump reads them.
# Usage: check_pe_tables.sh <objdump> <module> <exports> <jvm imports> [<export prefixes>]
#   exports          comma-separated names the module must export
#   jvm imports      comma-separated names it must import from jvm.dll, and
#                    nothing else from it; empty: it must not import jvm.dll
#   export prefixes  comma-separated prefixes of further names it may export;
#                    without them it exports nothing but <exports>
# Besides jvm.dll a module may depend on KERNEL32.dll and the C runtime
# (msvcrt.dll, ucrtbase.dll, api-ms-win-crt-*.dll) alone.
set -euo pipefail
objdump=$1
module=$2
IFS=, read -r -a exports <<<"$3"
IFS=, read -r -a jvm_imports <<<"$4"
IFS=, read -r -a prefixes <<<"${5:-}"

tables=$("$objdump" -p "$module")

# "[Ordinal/Name Pointer] Table" lists the exported names, one per line.
found_exports=$(awk '/^\[Ordinal\/Name Pointer\] Table/ { on = 1; next }
                     on && /^[[:space:]]*$/ { on = 0 }
                     on && match($0, /\] /) { print substr($0, RSTART + 2) }' <<<"$tables" | sort)
# Each "DLL Name:" starts a block of imported names, one per line after the
# column heading, up to a blank line.
imports=$(awk '/^[[:space:]]*DLL Name:/ { dll = $3; next }
               dll != "" && /Member-Name/ { next }
               dll != "" && /^[[:space:]]*$/ { dll = ""; next }
               dll != "" { print dll, $NF }' <<<"$tables")

status=0
fail() {
    echo "$module: $*"
    status=1
}

missing=$(comm -23 <(printf '%s\n' "${exports[@]}" | sort) <(printf '%s\n' "$found_exports"))
[ -z "$missing" ] || fail "missing exports: ${missing//$'\n'/ }"
while read -r name; do
    [ -n "$name" ] || continue
    allowed=0
    for expected in "${exports[@]}"; do [ "$name" = "$expected" ] && allowed=1; done
    for prefix in "${prefixes[@]}"; do [ -n "$prefix" ] && [[ $name == "$prefix"* ]] && allowed=1; done
    [ $allowed -eq 1 ] || fail "unexpected export: $name"
done <<<"$found_exports"

dlls=$(awk '{ print $1 }' <<<"$imports" | sort -u)
for dll in $dlls; do
    lower=${dll,,}
    case "$lower" in
        kernel32.dll | msvcrt.dll | ucrtbase.dll | api-ms-win-crt-*.dll) ;;
        jvm.dll) [ ${#jvm_imports[@]} -gt 0 ] || fail "depends on jvm.dll" ;;
        *) fail "depends on $dll" ;;
    esac
done
expected_jvm=$(printf '%s\n' "${jvm_imports[@]}" | sed '/^$/d' | sort)
found_jvm=$(awk 'tolower($1) == "jvm.dll" { print $2 }' <<<"$imports" | sort)
[ "$found_jvm" = "$expected_jvm" ] ||
    fail "imports from jvm.dll: expected [${expected_jvm//$'\n'/ }], found [${found_jvm//$'\n'/ }]"

if [ $status -eq 0 ]; then
    echo "$module: $(wc -w <<<"$found_exports") exports; depends on ${dlls//$'\n'/ }"
    [ -z "$found_jvm" ] || echo "  from jvm.dll: ${found_jvm//$'\n'/ }"
fi
exit $status
