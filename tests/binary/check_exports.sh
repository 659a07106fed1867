#!/usr/bin/env bash
# The library's dynamic symbol table: it defines exactly the five natives,
# no JNI_OnLoad, and leaves the host allocator undefined, to be bound from
# the process's global scope.
set -euo pipefail
library=$1
nm=${NM:-nm}

expected="Java_norv_tracing_dtrace_JVM_activate0
Java_norv_tracing_dtrace_JVM_defineClass0
Java_norv_tracing_dtrace_JVM_dispose0
Java_norv_tracing_dtrace_JVM_isEnabled0
Java_norv_tracing_dtrace_JVM_isSupported0"

defined=$("$nm" -D --defined-only "$library" | awk '{print $NF}' | sort)
if [ "$defined" != "$expected" ]; then
    echo "defined dynamic symbols differ from the five natives:"
    diff <(echo "$expected") <(echo "$defined") || true
    exit 1
fi

undefined=$("$nm" -D --undefined-only "$library" | awk '{print $NF}')
for name in MELVOR_malloc MELVOR_calloc MELVOR_free; do
    if ! grep -qx "$name" <<<"$undefined"; then
        echo "$name is not an undefined dynamic symbol"
        exit 1
    fi
done
echo "exports: the five natives; imports: the three allocator functions"
