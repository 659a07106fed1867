# shellcheck shell=bash
# Sourced by the scripts that check something: how a check ends. Status 0
# is passed, 1 failed and 77 skipped (the SKIP_RETURN_CODE of the CTest
# entries, jvm_runner.sh's require_java).

# require_built <file>...: fails unless every file is there.
require_built() {
    local file
    for file in "$@"; do
        if [ ! -f "$file" ]; then
            echo "FAILED: $file is not built"
            exit 1
        fi
    done
}

# fail_with <what failed> <failure>...: "FAILED <what failed>:" after a
# blank line, then each failure on a line of its own; status 1.
fail_with() {
    echo
    echo "FAILED $1:"
    shift
    printf '  - %s\n' "$@"
    exit 1
}
