// A program that publishes one provider, "vetltest" with the probes "tick"
// (a signed number and a text) and "tock" (no arguments), for tests that need
// a process of its own: tracers attached from outside, exit and kill.
// It prints "<pid> <object path>" first, then by mode:
//   run <threads> fires tick on <threads> threads without pause until the end
//                 of its input, while activations of another provider come and
//                 go; then prints "fired <n>", disposes and exits
//   exit          exits at once without disposing
//   cycle <n>     disposes and activates again n times, printing each
//                 activation's object path, then "cycled <n>"
//   wait          waits for the end of its input, then disposes and exits
//   fire <count> [threads]
//                 waits until a tracer raises tick's semaphore, prints
//                 "enabled", waits for a line on its input, fires tick <count>
//                 times with (i - count / 2, text) on each of [threads] threads
//                 (1), while activations come and go, prints "fired <n>" (the
//                 firings that reached a stub) and fires tock once, the sign for
//                 a tracer that it has seen every tick; then waits for the end
//                 of its input, prints "semaphore <0|1>" (tick's, once the
//                 tracer has had time to detach) and exits
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "usdt_registry.h"

namespace {

// Their addresses are the method keys.
char kTick;
char kTock;
char kChurn;
const char kText[] = "h\xc3\xa9llo \xf0\x9f\x98\x80";  // "héllo 😀"

void waitForEndOfInput() {
    char line[256];
    while (fgets(line, sizeof line, stdin) != nullptr) {
    }
}

}  // namespace

int main(int argc, char **argv) {
    const char *mode = argc > 1 ? argv[1] : "wait";
    auto *registry = new usdt::Registry();
    usdt::ActivationRequest request;
    request.module = "probe-program";
    request.providers.push_back(usdt::ProviderRequest{
        "vetltest",
        {usdt::ProbeRequest{&kTick, "main", "tick", {usdt::ArgumentKind::SIGNED, usdt::ArgumentKind::UNSIGNED}},
         usdt::ProbeRequest{&kTock, "", "tock", {}}}});
    usdt::ActivationOutcome outcome = registry->activate(request);
    if (outcome.handle == 0) {
        fprintf(stderr, "activation failed: %s%s\n", outcome.refusal.c_str(), outcome.failure.c_str());
        return 1;
    }
    printf("%d %s\n", static_cast<int>(getpid()), registry->objects()[0].c_str());
    fflush(stdout);

    if (strcmp(mode, "exit") == 0) {
        exit(0);
    }
    if (strcmp(mode, "cycle") == 0) {
        const int cycles = argc > 2 ? atoi(argv[2]) : 100;
        for (int cycle = 0; cycle < cycles; cycle++) {
            registry->dispose(outcome.handle);
            outcome = registry->activate(request);
            if (outcome.handle == 0) {
                fprintf(stderr, "activation failed: %s%s\n", outcome.refusal.c_str(), outcome.failure.c_str());
                return 1;
            }
            printf("%s\n", registry->objects()[0].c_str());
        }
        printf("cycled %d\n", cycles);
        delete registry;
        return 0;
    }
    if (strcmp(mode, "run") == 0) {
        const int threads = argc > 2 ? atoi(argv[2]) : 32;
        std::atomic<bool> stop{false};
        std::atomic<long> fired{0};
        std::vector<std::thread> firing;
        for (int thread = 0; thread < threads; thread++) {
            firing.emplace_back([&] {
                uint64_t arguments[usdt::kMaxArguments] = {1, reinterpret_cast<uintptr_t>(kText)};
                while (!stop.load(std::memory_order_relaxed)) {
                    fired += registry->fire(&kTick, arguments) ? 1 : 0;
                    registry->fire(&kChurn, arguments);
                }
            });
        }
        std::thread churning([&] {
            while (!stop.load()) {
                usdt::ActivationRequest churn;
                churn.module = "churn";
                churn.providers.push_back(
                    usdt::ProviderRequest{"vetlchurn", {usdt::ProbeRequest{&kChurn, "", "churn", {}}}});
                registry->dispose(registry->activate(churn).handle);
            }
        });
        waitForEndOfInput();
        stop = true;
        churning.join();
        for (std::thread &thread : firing) {
            thread.join();
        }
        printf("fired %ld\n", fired.load());
        fflush(stdout);
        delete registry;
        return 0;
    }
    if (strcmp(mode, "fire") == 0) {
        const long count = argc > 2 ? atol(argv[2]) : 1000;
        for (int waited = 0; !registry->isEnabled(&kTick); waited++) {
            if (waited > 120 * 100) {
                printf("never enabled\n");
                return 1;
            }
            usleep(10000);
        }
        printf("enabled\n");
        fflush(stdout);
        char line[256];
        if (fgets(line, sizeof line, stdin) == nullptr) {
            return 1;
        }
        const int threads = argc > 3 ? atoi(argv[3]) : 1;
        std::atomic<long> fired{0};
        std::atomic<int> running{threads};
        std::vector<std::thread> firing;
        for (int thread = 0; thread < threads; thread++) {
            firing.emplace_back([&] {
                uint64_t churnArguments[usdt::kMaxArguments] = {};
                for (long index = 0; index < count; index++) {
                    uint64_t arguments[usdt::kMaxArguments] = {static_cast<uint64_t>(index - count / 2),
                                                               reinterpret_cast<uintptr_t>(kText)};
                    fired += registry->fire(&kTick, arguments) ? 1 : 0;
                    registry->fire(&kChurn, churnArguments);
                }
                running--;
            });
        }
        // With several threads, activations of another provider come and go
        // while they fire; its sites are fired too (a tracer started before
        // them does not see them).
        while (threads > 1 && running.load() > 0) {
            usdt::ActivationRequest churn;
            churn.module = "churn";
            churn.providers.push_back(
                usdt::ProviderRequest{"vetlchurn", {usdt::ProbeRequest{&kChurn, "", "churn", {}}}});
            usdt::ActivationOutcome churned = registry->activate(churn);
            registry->dispose(churned.handle);
        }
        for (std::thread &thread : firing) {
            thread.join();
        }
        uint64_t none[usdt::kMaxArguments] = {};
        registry->fire(&kTock, none);
        printf("fired %ld\n", fired.load());
        fflush(stdout);
        waitForEndOfInput();
        // The tracer has gone: its semaphore falls back within a moment.
        bool enabled = true;
        for (int waited = 0; waited < 500 && (enabled = registry->isEnabled(&kTick)); waited++) {
            usleep(10000);
        }
        printf("semaphore %d\n", enabled ? 1 : 0);
        fflush(stdout);
        delete registry;
        return 0;
    }
    waitForEndOfInput();
    delete registry;
    return 0;
}
