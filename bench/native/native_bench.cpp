/*
 * Google Benchmark figures of the library against the floor over the fake
 * JNIEnv and the reference host: isEnabled0 per call, activate0 per
 * activation and per probe. Each size runs the library and then the floor,
 * and the ratios of their medians follow the usual table.
 *
 * Every benchmark checks what it measured (the host's registry, the answers,
 * no JNI rule broken by the library); the program exits non-zero when one
 * did not hold. --check runs each once at small sizes, for that alone.
 */
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "bench_arguments.h"
#include "fake_native_calls.h"
#include "fake_workloads.h"
#include "vetl_host.h"

namespace {

using fakejni::FakeJni;
using fakejni::ObjectId;
using vetlbench::Side;

bool anyCheckFailed = false;

void fail(benchmark::State &state, const std::string &what) {
    anyCheckFailed = true;
    state.SkipWithError(what.c_str());
}

// The fake logs every call; the log is emptied on the way so that it does not grow.
const int64_t kCallsBetweenLogClears = 4096;

struct IsEnabledSetup {
    std::vector<ObjectId> methods;  // a power of two of them
    jlong handle = 0;
};

const IsEnabledSetup &isEnabledSetup() {
    static IsEnabledSetup *setup = [] {
        FakeJni &jni = vetlbench::fake();
        auto *made = new IsEnabledSetup();
        vetlbench::Workload workload = vetlbench::buildWorkload(jni, 1, 16);
        made->handle = vetlbench::callActivate(jni, Side::Library, workload.moduleName, workload.built.array);
        for (size_t index = 0; index < workload.built.providers[0].probes.size(); index++) {
            ObjectId method = workload.built.providers[0].probes[index].method;
            vetlhost_setProbeEnabled(jni.methodIdOf(method), index % 2 == 0 ? JNI_TRUE : JNI_FALSE);
            made->methods.push_back(method);
        }
        jni.clearCalls();
        return made;
    }();
    return *setup;
}

void isEnabledBenchmark(benchmark::State &state, Side side) {
    FakeJni &jni = vetlbench::fake();
    const IsEnabledSetup &setup = isEnabledSetup();
    const size_t mask = setup.methods.size() - 1;
    int64_t calls = 0;
    int64_t enabled = 0;
    for (auto _ : state) {
        jboolean answer = vetlbench::callIsEnabled(jni, side, setup.methods[static_cast<size_t>(calls) & mask]);
        benchmark::DoNotOptimize(answer);
        enabled += answer;
        if (++calls % kCallsBetweenLogClears == 0) {
            jni.clearCalls();
        }
    }
    jni.clearCalls();
    // Every other probe is enabled, starting with the first.
    if (enabled != (calls + 1) / 2 || setup.handle == 0) {
        fail(state, "isEnabled answered " + std::to_string(enabled) + " of " + std::to_string(calls) + " enabled");
    }
}

std::map<std::pair<int, int>, vetlbench::Workload> &workloads() {
    static auto *built = new std::map<std::pair<int, int>, vetlbench::Workload>();
    return *built;
}

void activateBenchmark(benchmark::State &state, Side side, int providers, int probesEach) {
    FakeJni &jni = vetlbench::fake();
    auto key = std::make_pair(providers, probesEach);
    if (workloads().count(key) == 0) {
        workloads()[key] = vetlbench::buildWorkload(jni, providers, probesEach);
    }
    const vetlbench::Workload &workload = workloads()[key];
    const int64_t liveBefore = vetlhost_activationCount();
    bool first = true;
    for (auto _ : state) {
        jlong handle = vetlbench::callActivate(jni, side, workload.moduleName, workload.built.array);
        state.PauseTiming();
        if (first) {
            std::string mismatch = vetlbench::registrationMismatch(jni, handle, workload);
            if (!mismatch.empty()) {
                fail(state, std::string(vetlbench::sideName(side)) + ": " + mismatch);
                state.ResumeTiming();
                break;
            }
            first = false;
        }
        vetlbench::callDispose(jni, side, handle);
        jni.clearCalls();
        state.ResumeTiming();
    }
    // The floor keeps every reference in the native frame, as its contract
    // does, which the fake counts against the frame's 16; the library may not.
    if (side == Side::Library && !jni.violations().empty()) {
        fail(state, "the library broke a JNI rule: " + jni.violations().front());
    }
    jni.clearViolations();
    if (vetlhost_activationCount() != liveBefore) {
        fail(state, "activations left live: " + std::to_string(vetlhost_activationCount() - liveBefore));
    }
    double probes = static_cast<double>(providers) * probesEach;
    state.counters["probes"] = probes;
    if (probes > 0) {
        state.counters["per_probe"] =
            benchmark::Counter(probes, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    }
}

// Remembers each run's real time per iteration, to print the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    explicit RatioReporter(OutputOptions options) : ConsoleReporter(options) {}

    void ReportRuns(const std::vector<Run> &runs) override {
        std::vector<Run> shown;
        for (const Run &run : runs) {
            bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            if ((median || single) && !run.error_occurred) {
                nanos[run.run_name.function_name] = run.GetAdjustedRealTime() * multiplier(run.time_unit);
            }
            // Of the aggregates, the median and the spread are enough to read.
            if (run.run_type != Run::RT_Aggregate || run.aggregate_name == "median" || run.aggregate_name == "cv") {
                shown.push_back(run);
            }
        }
        ConsoleReporter::ReportRuns(shown);
    }

    void printRatios(const std::vector<std::string> &comparisons) const {
        printf("\n%-28s %14s %14s %8s\n", "library / floor", "library", "floor", "ratio");
        for (const std::string &name : comparisons) {
            auto library = nanos.find(name + "/library");
            auto floor = nanos.find(name + "/floor");
            if (library != nanos.end() && floor != nanos.end()) {
                printf("%-28s %11.1f ns %11.1f ns %8.3f\n", name.c_str(), library->second, floor->second,
                       library->second / floor->second);
            }
        }
    }

  private:
    static double multiplier(benchmark::TimeUnit unit) {
        switch (unit) {
            case benchmark::kSecond:
                return 1e9;
            case benchmark::kMillisecond:
                return 1e6;
            case benchmark::kMicrosecond:
                return 1e3;
            default:
                return 1;
        }
    }

    std::map<std::string, double> nanos;
};

}  // namespace

int main(int argc, char **argv) {
    const bool check = vetlbench::initializeBenchmarks(argc, argv);

    FakeJni &jni = vetlbench::fake();
    if (vetlbench::callIsSupported(jni, Side::Library) != JNI_TRUE ||
        vetlbench::callIsSupported(jni, Side::Floor) != JNI_TRUE) {
        fprintf(stderr, "the reference host was not found\n");
        return 1;
    }

    std::vector<std::string> comparisons;
    for (Side side : {Side::Library, Side::Floor}) {
        auto *registered =
            benchmark::RegisterBenchmark((std::string("isEnabled0/") + vetlbench::sideName(side)).c_str(),
                                         [side](benchmark::State &state) { isEnabledBenchmark(state, side); });
        if (check) {
            registered->Iterations(64);
        }
    }
    comparisons.push_back("isEnabled0");
    const std::vector<std::pair<int, int>> sizes =
        check ? std::vector<std::pair<int, int>>{{1, 1}, {2, 3}}
              : std::vector<std::pair<int, int>>{{1, 1}, {1, 100}, {10, 100}, {1, 1000}, {10, 1000}};
    for (const auto &size : sizes) {
        std::string name = "activate0/" + std::to_string(size.first) + "x" + std::to_string(size.second);
        for (Side side : {Side::Library, Side::Floor}) {
            auto *registered = benchmark::RegisterBenchmark(
                (name + "/" + vetlbench::sideName(side)).c_str(),
                [side, size](benchmark::State &state) { activateBenchmark(state, side, size.first, size.second); });
            registered->Unit(benchmark::kMicrosecond);
            if (check) {
                registered->Iterations(1);
            }
        }
        comparisons.push_back(name);
    }

    // Colours only on a terminal, so that a saved run reads cleanly.
    RatioReporter reporter(isatty(fileno(stdout)) ? benchmark::ConsoleReporter::OO_Defaults
                                                  : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.printRatios(comparisons);
    benchmark::Shutdown();
    if (anyCheckFailed) {
        fprintf(stderr, "a benchmark's check failed\n");
        return 1;
    }
    return 0;
}
