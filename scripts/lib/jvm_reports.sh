# shellcheck shell=bash
# Sourced by scripts/run_jvm.sh, which starts every JVM: prints, with line numbers, every
# line of a JVM's log that reports a problem, and nothing for a clean log.
# -Xcheck:jni writes "WARNING in native method", "FATAL ERROR in native
# method" and "WARNING: JNI local refs: ..."; unified logging writes
# "[warning]" and "[error]" lines; a crash leaves a fatal error banner and an
# hs_err file; "CHECK FAILED" is what our own programs print for a failed check.
jvm_reports() {
    grep -E -n \
        -e 'in native method' \
        -e 'JNI local refs' \
        -e 'CHECK FAILED' \
        -e '^(WARNING|Warning|FATAL ERROR)[: ]' \
        -e '\]\[(warning|error) *\]\[' \
        -e 'A fatal error has been detected' \
        -e 'hs_err_pid' \
        -e '^Exception in thread' \
        "$1"
}
