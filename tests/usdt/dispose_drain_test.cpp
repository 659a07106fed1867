// Disposal against threads that fire without pause, by method or through
// views: once dispose returns no thread is inside a stub of the activation,
// none enters one later, and the object is unloaded (its file stays for the
// next activation).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "loaded_object.h"
#include "object_files.h"
#include "test_files.h"
#include "usdt_registry.h"

namespace {

std::atomic<int> inStub{0};
std::atomic<bool> withdrawn{true};
std::atomic<long> lateEntries{0};
std::atomic<long> stubCalls{0};

// Stands for a tracer's handler: long enough that disposal finds threads inside.
void slowStub(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
              uint64_t, uint64_t) {
    inStub.fetch_add(1);
    if (withdrawn.load()) {
        lateEntries.fetch_add(1);
    }
    stubCalls.fetch_add(1);
    auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
    while (std::chrono::steady_clock::now() < until) {
    }
    inStub.fetch_sub(1);
}

// Two providers of four methods (two probe names each), every stub redirected
// to slowStub and every semaphore raised, as by a tracer attached throughout.
int64_t activateRedirected(usdt::Registry &registry, char (&methods)[4], std::vector<std::string> *files) {
    usdt::ActivationRequest request;
    request.module = "drain";
    for (int provider = 0; provider < 2; provider++) {
        usdt::ProviderRequest probes{provider == 0 ? "left" : "right", {}};
        for (int method = 0; method < 4; method++) {
            probes.probes.push_back(usdt::ProbeRequest{
                &methods[method], "", "p" + std::to_string(method % 2), {usdt::ArgumentKind::SIGNED}});
        }
        request.providers.push_back(probes);
    }
    usdt::ActivationOutcome outcome = registry.activate(request);
    EXPECT_NE(outcome.handle, 0) << outcome.failure;
    withdrawn.store(false);  // before any semaphore rises
    for (const std::string &path : registry.objects()) {
        files->push_back(path);
        for (uintptr_t stub : usdttest::stubsOf(path)) {
            EXPECT_TRUE(usdttest::redirectStub(stub, slowStub));
        }
        usdttest::setSemaphore(usdttest::semaphoreOf(path, "p0"), 1);
        usdttest::setSemaphore(usdttest::semaphoreOf(path, "p1"), 1);
    }
    return outcome.handle;
}

void expectAllUnloaded(usdt::Registry &registry, const std::vector<std::string> &files) {
    EXPECT_TRUE(registry.objects().empty());
    for (const std::string &file : files) {
        struct stat status;
        EXPECT_EQ(lstat(file.c_str(), &status), 0) << file << " is gone";
        EXPECT_FALSE(usdttest::mapped(file)) << file << " still mapped";
    }
}

class DisposeDrain : public ::testing::TestWithParam<int> {};

// Firing by method, under the registry's lock.
TEST_P(DisposeDrain, NoThreadIsInsideAStubOnceDisposeReturns) {
    const int threadCount = GetParam();
    usdt::Registry registry;
    char methods[4];
    std::atomic<bool> stop{false};
    std::atomic<long> fired{0};
    std::vector<std::thread> threads;
    for (int thread = 0; thread < threadCount; thread++) {
        threads.emplace_back([&, thread] {
            uint64_t arguments[usdt::kMaxArguments] = {static_cast<uint64_t>(thread)};
            for (long round = 0; !stop.load(std::memory_order_relaxed); round++) {
                char *method = &methods[(thread + round) % 4];
                if (registry.fire(method, arguments)) {
                    fired.fetch_add(1, std::memory_order_relaxed);
                }
                registry.isEnabled(method);
            }
        });
    }

    long insideAtReturn = 0;
    std::vector<std::string> files;
    for (int cycle = 0; cycle < 30; cycle++) {
        int64_t handle = activateRedirected(registry, methods, &files);
        ASSERT_NE(handle, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        registry.dispose(handle);
        withdrawn.store(true);
        insideAtReturn += inStub.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // firing with nothing to fire
    }
    stop.store(true);
    for (std::thread &thread : threads) {
        thread.join();
    }

    EXPECT_EQ(insideAtReturn, 0);
    EXPECT_EQ(lateEntries.load(), 0);
    EXPECT_GT(fired.load(), 0);  // the stubs were busy while the activations came and went
    EXPECT_GT(stubCalls.load(), 0);
    expectAllUnloaded(registry, files);
}

// Firing by site through open views, without the lock: the disposal comes
// while the views are open and in use, and they are closed only once no
// thread holds them any more, as Java closes a view it no longer reaches.
TEST_P(DisposeDrain, NoThreadIsInsideAStubOnceDisposeReturnsFiringThroughViews) {
    const int threadCount = GetParam();
    usdt::Registry registry;
    char methods[4];
    struct Views {
        const void *tokens[2];
    };
    std::atomic<const Views *> published{nullptr};
    std::atomic<bool> stop{false};
    std::atomic<long> fired{0};
    std::vector<std::atomic<long>> loops(threadCount);
    std::vector<std::thread> threads;
    for (int thread = 0; thread < threadCount; thread++) {
        threads.emplace_back([&, thread] {
            uint64_t arguments[usdt::kMaxArguments] = {static_cast<uint64_t>(thread)};
            for (long round = 0; !stop.load(std::memory_order_relaxed); round++) {
                const Views *views = published.load(std::memory_order_acquire);
                if (views != nullptr) {
                    const void *token = views->tokens[round % 2];
                    size_t site = static_cast<size_t>(thread + round) % 4;
                    if (usdt::Registry::siteRaised(token, site) && usdt::Registry::fireSite(token, site, arguments)) {
                        fired.fetch_add(1, std::memory_order_relaxed);
                    }
                }
                loops[thread].fetch_add(1, std::memory_order_release);
            }
        });
    }
    // Until every thread has begun a new round, one may still hold the views.
    auto awaitRound = [&] {
        std::vector<long> seen;
        for (std::atomic<long> &count : loops) {
            seen.push_back(count.load(std::memory_order_acquire));
        }
        for (size_t thread = 0; thread < loops.size(); thread++) {
            while (loops[thread].load(std::memory_order_acquire) < seen[thread] + 2) {
                std::this_thread::yield();
            }
        }
    };

    long insideAtReturn = 0;
    std::vector<std::string> files;
    for (int cycle = 0; cycle < 30; cycle++) {
        int64_t handle = activateRedirected(registry, methods, &files);
        ASSERT_NE(handle, 0);
        Views views{};
        for (size_t provider = 0; provider < 2; provider++) {
            usdt::Registry::SemaphoreView view;
            ASSERT_TRUE(registry.openView(handle, provider, &view));
            views.tokens[provider] = view.token;
        }
        published.store(&views, std::memory_order_release);
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
        registry.dispose(handle);
        withdrawn.store(true);
        insideAtReturn += inStub.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));  // firing through withdrawn views
        published.store(nullptr, std::memory_order_release);
        awaitRound();
        registry.closeView(views.tokens[0]);
        registry.closeView(views.tokens[1]);
    }
    stop.store(true);
    for (std::thread &thread : threads) {
        thread.join();
    }

    EXPECT_EQ(insideAtReturn, 0);
    EXPECT_EQ(lateEntries.load(), 0);
    EXPECT_GT(fired.load(), 0);
    expectAllUnloaded(registry, files);
}

INSTANTIATE_TEST_SUITE_P(Threads, DisposeDrain, ::testing::Values(8, 32));

}  // namespace
