/*
 * The reference host under threads, without a JVM: many threads allocate,
 * inject failures, activate, query and dispose at once while others read the
 * accounting and the registry. Each thread works under tags and method
 * identifiers of its own, so every count it sees is exact however the threads
 * interleave; the sanitizer presets and memcheck run this too, and find the
 * races and leaks that a count cannot.
 *
 * Activation records carry null names, which the host copies without JNI, so
 * no JNIEnv is needed.
 */
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dtrace_records.h"
#include "vetl_host.h"

extern "C" {
void *MELVOR_malloc(const char *tag, size_t size);
void *MELVOR_calloc(const char *tag, size_t count, size_t size);
void MELVOR_free(const char *tag, void *block);
jboolean JNICALL JVM_DTraceIsSupported(JNIEnv *env);
jlong JNICALL JVM_DTraceActivate(JNIEnv *env, jint version, jstring moduleName, jint providerCount,
                                 ProviderRecord *providers);
void JNICALL JVM_DTraceDispose(JNIEnv *env, jlong handle);
jboolean JNICALL JVM_DTraceIsProbeEnabled(JNIEnv *env, jmethodID method);
}

namespace {

const int kThreads = 16;
const int kRounds = 400;

// Static texts: the host keeps the pointer of a live block's tag.
const char *const kThreadTags[kThreads] = {
    "JDK threads/t00", "JDK threads/t01", "JDK threads/t02", "JDK threads/t03", "JDK threads/t04", "JDK threads/t05",
    "JDK threads/t06", "JDK threads/t07", "JDK threads/t08", "JDK threads/t09", "JDK threads/t10", "JDK threads/t11",
    "JDK threads/t12", "JDK threads/t13", "JDK threads/t14", "JDK threads/t15",
};

// A failure seen on a worker thread, reported on the main one.
struct Failures {
    std::mutex lock;
    std::vector<std::string> messages;

    void add(const std::string &message) {
        std::lock_guard<std::mutex> guard(lock);
        messages.push_back(message);
    }
};

#define WORKER_EXPECT(failures, condition, message)                                                            \
    do {                                                                                                       \
        if (!(condition)) {                                                                                    \
            (failures).add(std::string(message) + " (" #condition ", line " + std::to_string(__LINE__) + ")"); \
        }                                                                                                      \
    } while (0)

template <typename Work>
void runThreads(int count, Work work) {
    std::vector<std::thread> threads;
    for (int index = 0; index < count; index++) {
        threads.emplace_back(work, index);
    }
    for (std::thread &thread : threads) {
        thread.join();
    }
}

void expectNone(const Failures &failures) {
    for (const std::string &message : failures.messages) {
        ADD_FAILURE() << message;
    }
}

// Each thread allocates and releases under its own tag, arms failures for its
// own tag only and sees them fire exactly where it put them, and releases one
// block twice; meanwhile the main thread reads totals and the leak report.
TEST(HostThreads, AllocatorCountsStayExactUnderThreads) {
    // Per round: a malloc and a calloc; per tenth round: (round % 3) mallocs
    // skipped past, and the one that fails; at the end one block released twice.
    int64_t skipsPerThread = 0;
    for (int round = 0; round < kRounds; round += 10) {
        skipsPerThread += round % 3;
    }
    const int64_t allocationsPerThread = 2 * kRounds + skipsPerThread + 1;

    vetlhost_startEventLog();
    std::atomic<bool> done{false};
    std::thread reader([&done] {
        std::vector<char> report(4096);
        while (!done.load()) {
            vetlhost_liveBlocks(nullptr);
            vetlhost_liveBytes("JDK threads/");
            vetlhost_peakBytes();
            vetlhost_leakReport(report.data(), report.size());
            vetlhost_eventCount();
        }
    });
    Failures failures;
    runThreads(kThreads, [&failures, allocationsPerThread](int index) {
        const char *tag = kThreadTags[index];
        int64_t injected = 0;
        for (int round = 0; round < kRounds; round++) {
            if (round % 10 == 0) {
                // Skips the next (round % 3) allocations of this thread, then fails one.
                vetlhost_failAllocation(tag, round % 3);
                for (int skip = 0; skip < round % 3; skip++) {
                    void *block = MELVOR_malloc(tag, 8);
                    WORKER_EXPECT(failures, block != nullptr, "an allocation before the armed one failed");
                    MELVOR_free(tag, block);
                }
                WORKER_EXPECT(failures, MELVOR_calloc(tag, 4, 4) == nullptr, "the armed allocation succeeded");
                injected++;
            }
            void *small = MELVOR_malloc(tag, static_cast<size_t>(1 + round % 64));
            void *zeroed = MELVOR_calloc(tag, static_cast<size_t>(round % 5), 16);
            WORKER_EXPECT(failures, small != nullptr && zeroed != nullptr, "an allocation failed unarmed");
            if (zeroed != nullptr && round % 5 > 0) {
                std::vector<char> zeros(static_cast<size_t>(round % 5) * 16, 0);
                WORKER_EXPECT(failures, memcmp(zeroed, zeros.data(), zeros.size()) == 0, "calloc gave dirty memory");
            }
            MELVOR_free(tag, zeroed);
            MELVOR_free(tag, small);
        }
        void *twice = MELVOR_malloc(tag, 1);
        MELVOR_free(tag, twice);
        MELVOR_free(tag, twice);  // the host must count this, not crash
        WORKER_EXPECT(failures, vetlhost_liveBlocks(tag) == 0, "blocks of this thread left live");
        WORKER_EXPECT(failures, vetlhost_allocations(tag) == allocationsPerThread, "allocations of this thread");
        WORKER_EXPECT(failures, vetlhost_releases(tag) == allocationsPerThread, "releases of this thread");
        WORKER_EXPECT(failures, injected == kRounds / 10, "armed failures");
    });
    done.store(true);
    reader.join();
    vetlhost_stopEventLog();
    expectNone(failures);

    EXPECT_EQ(kThreads * allocationsPerThread, vetlhost_allocations("JDK threads/"));
    EXPECT_EQ(kThreads * allocationsPerThread, vetlhost_releases("JDK threads/"));
    EXPECT_EQ(0, vetlhost_liveBlocks("JDK threads/"));
    EXPECT_EQ(0, vetlhost_liveBytes("JDK threads/"));
    EXPECT_EQ(kThreads, vetlhost_badReleases());
    // Every call is logged: the allocations that succeeded, the armed ones that
    // failed, and every release, the second one of the block released twice too.
    int64_t failedPerThread = kRounds / 10;
    int64_t releaseCallsPerThread = 2 * kRounds + skipsPerThread + 2;
    EXPECT_EQ(kThreads * (allocationsPerThread + failedPerThread + releaseCallsPerThread), vetlhost_eventCount());
}

// A record per thread and round: one provider, each probe's method identifier
// unique to its thread, names null so that the host needs no JNI.
struct ThreadActivation {
    std::vector<ProbeRecord> probes;
    ProviderRecord provider{};
};

jmethodID methodOf(int thread, int probe) {
    return reinterpret_cast<jmethodID>(static_cast<uintptr_t>(0x10000 + thread * 0x100 + probe) * 8);
}

void observeCount(void *context, JNIEnv *, jint, jstring, jint, const void *) {
    static_cast<std::atomic<int64_t> *>(context)->fetch_add(1);
}

// Threads activate, enable and query their own probes, read other
// activations, and dispose, while the main thread prints the registry table.
TEST(HostThreads, RegistryServesThreadsExactly) {
    std::atomic<int64_t> observed{0};
    vetlhost_observeActivate(observeCount, &observed);
    int64_t activateBefore = vetlhost_entryPointCalls("JVM_DTraceActivate");
    int64_t disposeBefore = vetlhost_entryPointCalls("JVM_DTraceDispose");
    int64_t queriesBefore = vetlhost_entryPointCalls("JVM_DTraceIsProbeEnabled");

    std::atomic<bool> done{false};
    std::thread reader([&done] {
        std::vector<char> table(1 << 16);
        while (!done.load()) {
            vetlhost_registryTable(table.data(), table.size());
            vetlhost_activationCount();
            JVM_DTraceIsSupported(nullptr);
        }
    });
    Failures failures;
    std::mutex handlesLock;
    std::set<jlong> handles;
    const int kProbes = 4;
    runThreads(kThreads, [&](int index) {
        for (int round = 0; round < kRounds; round++) {
            ThreadActivation activation;
            int probes = 1 + round % kProbes;
            activation.probes.resize(static_cast<size_t>(probes));
            for (int probe = 0; probe < probes; probe++) {
                activation.probes[static_cast<size_t>(probe)].method = methodOf(index, probe);
            }
            activation.provider.probes = activation.probes.data();
            activation.provider.probeCount = probes;
            activation.provider.argsAttributes.dependencyClass = index;
            jlong handle = JVM_DTraceActivate(nullptr, 1, nullptr, 1, &activation.provider);
            WORKER_EXPECT(failures, handle > 0, "activation refused");
            {
                std::lock_guard<std::mutex> guard(handlesLock);
                WORKER_EXPECT(failures, handles.insert(handle).second, "handle given twice");
            }
            jmethodID first = methodOf(index, 0);
            WORKER_EXPECT(failures, vetlhost_setProbeEnabled(first, JNI_TRUE) == 1, "live probes of a method");
            WORKER_EXPECT(failures, JVM_DTraceIsProbeEnabled(nullptr, first) == JNI_TRUE, "enabled probe");
            WORKER_EXPECT(failures, JVM_DTraceIsProbeEnabled(nullptr, methodOf(index, kProbes)) == JNI_FALSE,
                          "a probe never registered");
            struct Seen {
                int32_t providers = -1;
                int32_t probes = -1;
                int32_t dependency = -1;
            } seen;
            int visited = vetlhost_visitActivation(
                handle,
                [](void *context, const char *, int32_t count, const vetlhost_Provider *providers) {
                    auto *into = static_cast<Seen *>(context);
                    into->providers = count;
                    into->probes = count > 0 ? providers[0].probeCount : -1;
                    into->dependency = count > 0 ? providers[0].attributes[14] : -1;
                },
                &seen);
            WORKER_EXPECT(failures,
                          visited == 1 && seen.providers == 1 && seen.probes == probes && seen.dependency == index,
                          "the host's copy of this thread's activation");
            JVM_DTraceDispose(nullptr, handle);
            WORKER_EXPECT(failures, JVM_DTraceIsProbeEnabled(nullptr, first) == JNI_FALSE,
                          "a probe of a disposed activation");
            WORKER_EXPECT(failures, vetlhost_setProbeEnabled(first, JNI_TRUE) == 0, "probes left after disposal");
            JVM_DTraceDispose(nullptr, handle);  // a second time changes nothing
        }
    });
    done.store(true);
    reader.join();
    vetlhost_observeActivate(nullptr, nullptr);
    expectNone(failures);

    EXPECT_EQ(static_cast<size_t>(kThreads * kRounds), handles.size());
    EXPECT_EQ(0, vetlhost_activationCount());
    EXPECT_EQ(kThreads * kRounds, observed.load());
    EXPECT_EQ(kThreads * kRounds, vetlhost_entryPointCalls("JVM_DTraceActivate") - activateBefore);
    EXPECT_EQ(2 * kThreads * kRounds, vetlhost_entryPointCalls("JVM_DTraceDispose") - disposeBefore);
    EXPECT_EQ(3 * kThreads * kRounds, vetlhost_entryPointCalls("JVM_DTraceIsProbeEnabled") - queriesBefore);
}

}  // namespace
