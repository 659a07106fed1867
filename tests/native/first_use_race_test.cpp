// Threads whose first calls race: the lookup runs once and every caller sees
// the bound host. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "hosted_test.h"
#include "native_calls.h"

namespace {

using namespace vetltest;

using FirstUse = HostedTest;

TEST_F(FirstUse, ThreadsRacingToTheirFirstCallShareOneLookup) {
    const int kThreads = 48;
    std::atomic<int> waiting{0};
    std::atomic<bool> go{false};
    // 0x55 is neither JNI_TRUE nor JNI_FALSE, so a slot that no thread wrote fails below. Each
    // thread writes its own slot of a vector that keeps its size, so no lock is needed.
    std::vector<jboolean> answers(kThreads, 0x55);
    std::vector<size_t> violations(kThreads, 0);
    std::vector<std::thread> threads;
    for (int index = 0; index < kThreads; index++) {
        threads.emplace_back([&, index] {
            fakejni::FakeJni own;  // every thread has its own JNIEnv
            waiting.fetch_add(1);
            while (!go.load()) {
                std::this_thread::yield();
            }
            answers[static_cast<size_t>(index)] = callIsSupported(own);
            violations[static_cast<size_t>(index)] = own.violations().size();
        });
    }
    // Without this wait the early threads could finish the lookup before the late ones exist, and
    // nothing would race.
    while (waiting.load() < kThreads) {
        std::this_thread::yield();
    }
    go.store(true);
    for (std::thread &thread : threads) {
        thread.join();
    }
    for (int index = 0; index < kThreads; index++) {
        EXPECT_EQ(answers[static_cast<size_t>(index)], JNI_TRUE) << "thread " << index;
        EXPECT_EQ(violations[static_cast<size_t>(index)], 0u) << "thread " << index;
    }
    // One allocation for 48 callers means one lookup, and no release means its record was kept;
    // each call still went on to the host.
    EXPECT_EQ(vetlhost_allocations(kLookupTagPrefix), 1);
    EXPECT_EQ(vetlhost_releases(kLookupTagPrefix), 0);
    EXPECT_EQ(vetlhost_entryPointCalls("JVM_DTraceIsSupported"), kThreads);
}

}  // namespace
