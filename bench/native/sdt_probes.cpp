// The probes a C program declares with sys/sdt.h, semaphore-gated, beside
// which the probe benchmark sets the Java probes of the same shapes under the
// same tracer: count(long) and text(char *, long) of provider "vetlc". It
// runs what it reads on its standard input, one command a line, and answers
// each on its standard output:
//   count N       N gated calls of count; answers "ns <per call>"
//   text N        N gated calls of text with an ASCII string; "ns <per call>"
//   semaphores    "semaphores <count's> <text's>"
//   quit
#define _SDT_HAS_SEMAPHORES 1
#include <stdio.h>
#include <string.h>
#include <sys/sdt.h>
#include <time.h>

#if defined(__clang__)
#pragma clang diagnostic ignored "-Wgnu-zero-variadic-macro-arguments"
#endif

extern "C" {
// What sys/sdt.h's notes name: one semaphore per probe, in .probes, as a C
// program's are.
__extension__ unsigned short vetlc_count_semaphore __attribute__((unused, section(".probes")));
__extension__ unsigned short vetlc_text_semaphore __attribute__((unused, section(".probes")));
}

namespace {

const char kText[] = "order-1234567";

long long now() {
    struct timespec at;
    clock_gettime(CLOCK_MONOTONIC, &at);
    return static_cast<long long>(at.tv_sec) * 1000000000LL + at.tv_nsec;
}

// Not inlined, as a Java probe method is a call of its own.
__attribute__((noinline)) void count(long value) {
    if (__atomic_load_n(&vetlc_count_semaphore, __ATOMIC_RELAXED) != 0) {
        STAP_PROBE1(vetlc, count, value);
    }
}

__attribute__((noinline)) void text(const char *value, long length) {
    if (__atomic_load_n(&vetlc_text_semaphore, __ATOMIC_RELAXED) != 0) {
        STAP_PROBE2(vetlc, text, value, length);
    }
}

}  // namespace

int main() {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    printf("ready\n");
    char line[128];
    while (fgets(line, sizeof line, stdin) != nullptr) {
        long calls = 0;
        if (sscanf(line, "count %ld", &calls) == 1 && calls > 0) {
            long long start = now();
            for (long index = 0; index < calls; index++) {
                count(index);
            }
            printf("ns %.2f\n", static_cast<double>(now() - start) / static_cast<double>(calls));
        } else if (sscanf(line, "text %ld", &calls) == 1 && calls > 0) {
            long long start = now();
            for (long index = 0; index < calls; index++) {
                text(kText, index);
            }
            printf("ns %.2f\n", static_cast<double>(now() - start) / static_cast<double>(calls));
        } else if (strncmp(line, "semaphores", 10) == 0) {
            printf("semaphores %u %u\n", __atomic_load_n(&vetlc_count_semaphore, __ATOMIC_RELAXED),
                   __atomic_load_n(&vetlc_text_semaphore, __ATOMIC_RELAXED));
        } else if (strncmp(line, "quit", 4) == 0) {
            return 0;
        } else {
            printf("error: %s", line);
        }
    }
    return 0;
}
