// The probes a C program declares with sys/sdt.h, semaphore-gated, beside
// which the probe benchmark sets the Java probes of the same shapes under the
// same tracer: count(long) and text(char *, long) of provider "vetlc". It
// runs what it reads on its standard input, one command a line, and answers
// each on its standard output:
//   count N       N gated calls of count; answers "ns <per call>"
//   text N        N gated calls of text with an ASCII string; "ns <per call>"
//   semaphores    "semaphores <count's> <text's>"
//   grow T M      makes this process as large as a JVM of T threads and M
//                 mappings: idle threads and mappings of its own until it has
//                 them; "grown <threads> <mappings>" as it has them then
//   quit
// Grown, it is the control that tells what of a probe's cost in a JVM is
// the kernel's, for a process of that size, rather than the JVM's.
#define _SDT_HAS_SEMAPHORES 1
#include <pthread.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/sdt.h>
#include <time.h>
#include <unistd.h>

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

// The process's threads and mappings, as /proc/self says them.
long threads() {
    long count = -1;
    FILE *status = fopen("/proc/self/status", "r");
    char line[256];
    while (status != nullptr && fgets(line, sizeof line, status) != nullptr) {
        if (sscanf(line, "Threads: %ld", &count) == 1) {
            break;
        }
    }
    if (status != nullptr) {
        fclose(status);
    }
    return count;
}

long mappings() {
    long count = 0;
    FILE *maps = fopen("/proc/self/maps", "r");
    if (maps == nullptr) {
        return -1;
    }
    for (int c; (c = fgetc(maps)) != EOF;) {
        count += c == '\n';
    }
    fclose(maps);
    return count;
}

void *idle(void *) {
    for (;;) {
        pause();
    }
    return nullptr;
}

// Threads that sleep for good, as most of a JVM's do, and mappings of one
// page each: every other page of a reserved run made readable, so that no two
// neighbours merge into one mapping.
void grow(long wantedThreads, long wantedMappings) {
    for (long count = threads(); count >= 0 && count < wantedThreads; count++) {
        pthread_t thread;
        pthread_attr_t attributes;
        pthread_attr_init(&attributes);
        pthread_attr_setstacksize(&attributes, 64 * 1024);
        bool made = pthread_create(&thread, &attributes, idle, nullptr) == 0;
        pthread_attr_destroy(&attributes);
        if (!made) {
            break;
        }
        pthread_detach(thread);
    }
    const long missing = wantedMappings - mappings();
    if (missing > 0) {
        // Each readable page splits one mapping into three: two more.
        const size_t readable = static_cast<size_t>(missing + 1) / 2;
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        const size_t pages = 2 * readable + 1;
        void *run = mmap(nullptr, pages * page, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        for (size_t index = 1; run != MAP_FAILED && index < pages; index += 2) {
            mprotect(static_cast<char *>(run) + index * page, page, PROT_READ);
        }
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
        } else if (long wantedThreads = 0, wantedMappings = 0;
                   sscanf(line, "grow %ld %ld", &wantedThreads, &wantedMappings) == 2) {
            grow(wantedThreads, wantedMappings);
            printf("grown %ld %ld\n", threads(), mappings());
        } else if (strncmp(line, "quit", 4) == 0) {
            return 0;
        } else {
            printf("error: %s", line);
        }
    }
    return 0;
}
