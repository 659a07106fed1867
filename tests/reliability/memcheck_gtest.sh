#!/bin/bash
# Runs every test of a GoogleTest executable under valgrind's memcheck, each
# in a process of its own as the suites expect (the library binds to its host
# once per process), several at a time. A test fails on any memcheck error,
# a definite or indirect leak among them, and on its own failure.
#
#   memcheck_gtest.sh <valgrind> <log dir> <executable> [arguments for it]...
#
# VETL_MEMCHECK_JOBS sets how many run at once (default: the processor count).
set -u

valgrind=$1
log_dir=$2
executable=$3
shift 3
arguments=("$@")

if [ ! -x "$executable" ]; then
    echo "FAILED: $executable is not built"
    exit 1
fi
# The list names each test on its own line under its suite's line; parameter
# comments after '#' are not part of the name.
tests=$("$executable" --gtest_list_tests "${arguments[@]}" | sed -e 's/ *#.*//' | awk '
    /^[^ ]/ { suite = $1; next }
    /^  / { print suite $1 }')
count=$(printf '%s\n' "$tests" | grep -c .)
if [ "$count" -eq 0 ]; then
    echo "FAILED: $executable lists no tests"
    exit 1
fi

rm -rf "$log_dir"
mkdir -p "$log_dir"
suppressions="$(cd "$(dirname "$0")" && pwd)/memcheck.supp"
export valgrind executable log_dir suppressions
export arguments_text
arguments_text=$(printf '%q ' "${arguments[@]}")
run_one() {
    local test=$1
    local log
    log="$log_dir/$(printf '%s' "$test" | tr '/' '_').log"
    eval "local arguments=($arguments_text)"
    # 99 is memcheck's: errors or leaks. Anything else non-zero is the test's.
    "$valgrind" --error-exitcode=99 --leak-check=full --show-leak-kinds=definite,indirect \
        --errors-for-leak-kinds=definite,indirect --num-callers=30 "--suppressions=$suppressions" \
        "$executable" "--gtest_filter=$test" "${arguments[@]}" >"$log" 2>&1
    local status=$?
    if ! grep -q '^\[  PASSED  \] 1 test' "$log"; then
        [ $status -ne 0 ] || status=1
    fi
    echo "$status $test"
}
export -f run_one

echo "memcheck: $count tests of $(basename "$executable"), each in its own process"
results=$(printf '%s\n' "$tests" | xargs -P "${VETL_MEMCHECK_JOBS:-$(nproc)}" -I{} bash -c 'run_one "$@"' _ {})
failed=$(printf '%s\n' "$results" | awk '$1 != 0')
if [ -n "$failed" ]; then
    printf '%s\n' "$failed" | while read -r status test; do
        log="$log_dir/$(printf '%s' "$test" | tr '/' '_').log"
        echo
        echo "=== $test (status $status$([ "$status" = 99 ] && echo ', memcheck errors'))"
        cat "$log"
    done
    echo
    echo "FAILED: $(printf '%s\n' "$failed" | grep -c .) of $count tests under memcheck (logs: $log_dir)"
    exit 1
fi
echo "PASSED: $count tests under memcheck, no errors and no definite or indirect leaks"
