# shellcheck shell=bash
# Sourced by the scripts that attach bpftrace to a JVM: whether it can run
# here, and how it is stopped. tests/README.md says, for people, when the
# tracer suites, the demo and the benchmarks trace.

# bpftrace_check: status 0 when bpftrace can run here; otherwise 1, with the
# reason in bpftrace_unavailable. It needs root (bpftrace 0.17 refuses any other user, capabilities or not),
# the tool, and tracefs at /sys/kernel/tracing, through which bpftrace 0.17
# reads USDT arguments (without it every probe looks missing); tracefs is
# mounted there when it is not yet.
bpftrace_unavailable=""
bpftrace_check() {
    local mounting
    bpftrace_unavailable=""
    if [ "$(id -u)" -ne 0 ]; then
        bpftrace_unavailable="bpftrace 0.17 runs as root only"
    elif ! command -v bpftrace >/dev/null; then
        bpftrace_unavailable="bpftrace is not installed"
    elif ! mountpoint -q /sys/kernel/tracing && ! mounting=$(mount -t tracefs nodev /sys/kernel/tracing 2>&1); then
        bpftrace_unavailable="tracefs is not mounted at /sys/kernel/tracing and cannot be: $mounting"
    fi
    [ -z "$bpftrace_unavailable" ]
}

# stop_bpftrace <pid>: bpftrace prints its maps (the counts) as it ends on
# SIGINT; the status is bpftrace's.
# bpftrace 0.17 tests for the signal and then blocks in epoll_wait until its
# next event: a signal taken in between is seen only at an event that may
# never come. So while it still sleeps there a second later, it is signalled
# again (never while it prints its maps, which a second SIGINT would cut).
stop_bpftrace() {
    local pid=$1 tenths=0
    kill -INT "$pid" 2>/dev/null || true
    while kill -0 "$pid" 2>/dev/null && [ $tenths -lt 600 ]; do
        sleep 0.1
        tenths=$((tenths + 1))
        if [ $((tenths % 10)) -eq 0 ] && grep -q epoll "/proc/$pid/wchan" 2>/dev/null; then
            kill -INT "$pid" 2>/dev/null || true
        fi
    done
    wait "$pid"
}

# numbers_and_text_program <provider>: the bpftrace program of the suites'
# probes numbers(a, b, c) and text(String, long) of a provider, which prints
# "ready" once every probe's program is attached (the semaphores rise a
# moment before: a firing in between is not seen), then each firing with its
# arguments, and counts them in @fired.
numbers_and_text_program() {
    cat <<PROGRAM
BEGIN { printf("ready\n"); }
usdt:*:$1:numbers {
    printf("numbers %ld %ld %ld\n", (int64)arg0, (int64)arg1, (int64)arg2);
    @fired = count();
}
usdt:*:$1:text {
    if (arg0 == 0) {
        printf("text null %ld\n", (int64)arg1);
    } else {
        printf("text [%s] %ld\n", str(arg0), (int64)arg1);
    }
    @fired = count();
}
PROGRAM
}
