/*
 * Google Benchmark figures of the USDT host's native side: activation with
 * an object that is new (generated, written, renamed into place, loaded),
 * one whose file exists (read and compared, loaded), one another activation
 * has loaded (shared), and from memory (per activation and per probe); 20,000
 * probes of one name against 20,000 names; writing an object; and
 * firing a probe site disabled, enabled without a tracer (the benchmark raises
 * the semaphore itself) and as a bare stub call, beside the same probe point
 * compiled from C with sys/sdt.h. A tracer's own cost is not here: it needs
 * root and dominates everything else (the bpftrace suite shows it works).
 *
 * Every benchmark checks what it measured (handles, objects, answers); the
 * program exits non-zero when one did not hold. --check runs each once at
 * small sizes, for that alone.
 */
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#if __has_include(<sys/sdt.h>)
#include <sys/sdt.h>
#define VETL_HAVE_SDT_REFERENCE 1
#endif

#include "bench_arguments.h"
#include "elf_object_writer.h"
#include "loaded_object.h"
#include "test_files.h"
#include "usdt_registry.h"

namespace {

bool anyCheckFailed = false;

void fail(benchmark::State &state, const std::string &what) {
    anyCheckFailed = true;
    state.SkipWithError(what.c_str());
}

std::vector<char> methodKeys(1 << 16);

// The benchmark's own object directory, never the user's; removed at exit.
std::string objectDirectory;

// Providers bench<tag><n> with probes probe-<m>, or all of one name.
usdt::ActivationRequest request(int providers, int probes, const std::string &tag = "", bool oneName = false) {
    usdt::ActivationRequest made;
    made.module = "bench";
    made.directory = objectDirectory;
    for (int provider = 0; provider < providers; provider++) {
        usdt::ProviderRequest description{"bench" + tag + std::to_string(provider), {}};
        for (int probe = 0; probe < probes; probe++) {
            description.probes.push_back(
                usdt::ProbeRequest{&methodKeys[static_cast<size_t>(provider * probes + probe) % methodKeys.size()],
                                   "f",
                                   oneName ? std::string("probe") : "probe-" + std::to_string(probe),
                                   {usdt::ArgumentKind::SIGNED, usdt::ArgumentKind::UNSIGNED}});
        }
        made.providers.push_back(description);
    }
    return made;
}

enum class Object { NEW_FILE, EXISTING_FILE, SHARED, MEMORY };

// Activation as JVM_DTraceActivate does it, every provider's object: new
// (generated, written, renamed into place, loaded; each round's providers
// have names of their own), an existing file (read, compared, loaded), one
// that another activation has loaded (shared), or a memfd. Disposal (unload)
// is timed apart.
void activateBenchmark(benchmark::State &state, int providers, int probes, Object object, bool oneName = false) {
    usdt::RegistryOptions options;
    options.memfdOnly = object == Object::MEMORY;
    usdt::Registry registry(options);
    usdt::ActivationRequest made = request(providers, probes, "", oneName);
    int64_t keeper = 0;
    if (object == Object::EXISTING_FILE || object == Object::SHARED) {
        keeper = registry.activate(made).handle;  // writes the files
        if (object == Object::EXISTING_FILE) {
            registry.dispose(keeper);
        }
    }
    static int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        if (object == Object::NEW_FILE) {
            made = request(providers, probes, "-" + std::to_string(getpid()) + "-" + std::to_string(round++) + "-");
        }
        state.ResumeTiming();
        usdt::ActivationOutcome outcome = registry.activate(made);
        state.PauseTiming();
        const size_t live = static_cast<size_t>(providers) * (object == Object::SHARED ? 2 : 1);
        if (outcome.handle == 0 || registry.objects().size() != live) {
            fail(state, "activation failed: " + outcome.failure);
            break;
        }
        registry.dispose(outcome.handle);
        state.ResumeTiming();
    }
    state.counters["per_probe"] =
        benchmark::Counter(static_cast<double>(providers * probes),
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void disposeBenchmark(benchmark::State &state, int probes) {
    usdt::Registry registry;
    usdt::ActivationRequest made = request(1, probes);
    for (auto _ : state) {
        state.PauseTiming();
        usdt::ActivationOutcome outcome = registry.activate(made);
        state.ResumeTiming();
        registry.dispose(outcome.handle);
        if (outcome.handle == 0 || !registry.objects().empty()) {
            fail(state, "activation or disposal failed");
            break;
        }
    }
}

// libelf alone: the bytes of one object into a memfd.
void writeBenchmark(benchmark::State &state, int probes) {
    usdt::ObjectDescription description;
    description.provider = "bench";
    for (int probe = 0; probe < probes; probe++) {
        description.probeNames.push_back("probe-" + std::to_string(probe));
        description.sites.push_back(usdt::SiteDescription{"bench__f__probe_" + std::to_string(probe),
                                                          static_cast<size_t>(probe),
                                                          {usdt::ArgumentKind::SIGNED, usdt::ArgumentKind::UNSIGNED}});
    }
    int fd = memfd_create("vetl-usdt-bench", MFD_CLOEXEC);
    for (auto _ : state) {
        state.PauseTiming();
        if (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0) {
            fail(state, "memfd");
            break;
        }
        state.ResumeTiming();
        std::string error;
        usdt::ObjectLayout layout;
        if (!usdt::writeObject(fd, description, 4096, &layout, &error) ||
            layout.stubs.size() != static_cast<size_t>(probes)) {
            fail(state, "write failed: " + error);
            break;
        }
    }
    close(fd);
    state.counters["per_probe"] = benchmark::Counter(
        static_cast<double>(probes), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// One provider with one probe, loaded once for the firing benchmarks.
struct FiringSetup {
    usdt::Registry registry;
    char method = 0;
    uint16_t *semaphore = nullptr;
    void (*stub)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t) = nullptr;
};

FiringSetup &firing() {
    static FiringSetup *setup = [] {
        auto *made = new FiringSetup();
        usdt::ActivationRequest one;
        one.module = "bench";
        one.directory = objectDirectory;
        one.providers.push_back(usdt::ProviderRequest{
            "bench", {usdt::ProbeRequest{&made->method, "f", "fire", {usdt::ArgumentKind::SIGNED}}}});
        if (made->registry.activate(one).handle == 0) {
            return made;
        }
        std::string path = made->registry.objects().at(0);
        // Found as a tracer finds them: through the notes and the load base.
        made->semaphore = usdttest::semaphoreOf(path, "fire");
        std::vector<uintptr_t> stubs = usdttest::stubsOf(path);
        if (stubs.size() == 1) {
            made->stub = reinterpret_cast<decltype(made->stub)>(stubs[0]);
        }
        return made;
    }();
    return *setup;
}

void fireBenchmark(benchmark::State &state, bool raised) {
    FiringSetup &setup = firing();
    if (setup.semaphore == nullptr) {
        fail(state, "no semaphore");
        return;
    }
    __atomic_store_n(setup.semaphore, raised ? 1 : 0, __ATOMIC_RELAXED);
    uint64_t arguments[usdt::kMaxArguments] = {1};
    for (auto _ : state) {
        bool fired = setup.registry.fire(&setup.method, arguments);
        benchmark::DoNotOptimize(fired);
        if (fired != raised) {
            fail(state, "firing not gated by the semaphore");
            break;
        }
    }
    __atomic_store_n(setup.semaphore, 0, __ATOMIC_RELAXED);
}

void isEnabledBenchmark(benchmark::State &state) {
    FiringSetup &setup = firing();
    for (auto _ : state) {
        bool enabled = setup.registry.isEnabled(&setup.method);
        benchmark::DoNotOptimize(enabled);
        if (enabled) {
            fail(state, "enabled without a tracer");
            break;
        }
    }
}

void stubBenchmark(benchmark::State &state) {
    FiringSetup &setup = firing();
    if (setup.stub == nullptr) {
        fail(state, "no stub");
        return;
    }
    for (auto _ : state) {
        setup.stub(1, 2, 0, 0, 0, 0);
        benchmark::ClobberMemory();
    }
}

#ifdef VETL_HAVE_SDT_REFERENCE
#ifdef __clang__
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wgnu-zero-variadic-macro-arguments"
#endif
__attribute__((noinline)) void referenceProbe(long first, long second) { STAP_PROBE2(vetl_bench, fire, first, second); }
#ifdef __clang__
#pragma clang diagnostic pop
#endif

void sdtReferenceBenchmark(benchmark::State &state) {
    long value = 0;
    for (auto _ : state) {
        referenceProbe(value, 2);
        benchmark::DoNotOptimize(value++);
    }
}
#endif

}  // namespace

int main(int argc, char **argv) {
    const bool check = vetlbench::initializeBenchmarks(argc, argv);
    usdttest::TempDirectory directory;
    objectDirectory = directory.path() + "/objects";

    const std::vector<std::pair<int, int>> sizes =
        check ? std::vector<std::pair<int, int>>{{1, 1}, {2, 3}}
              : std::vector<std::pair<int, int>>{{1, 10}, {10, 100}, {100, 100}};
    const std::pair<Object, const char *> objects[] = {{Object::NEW_FILE, "new-file"},
                                                       {Object::EXISTING_FILE, "existing-file"},
                                                       {Object::SHARED, "shared"},
                                                       {Object::MEMORY, "memfd"}};
    for (const auto &size : sizes) {
        for (const auto &object : objects) {
            std::string name =
                "activate/" + std::to_string(size.first) + "x" + std::to_string(size.second) + "/" + object.second;
            auto *registered = benchmark::RegisterBenchmark(name.c_str(), [size, object](benchmark::State &state) {
                activateBenchmark(state, size.first, size.second, object.first);
            });
            registered->Unit(benchmark::kMicrosecond);
            if (check) {
                registered->Iterations(1);
            } else if (object.first == Object::NEW_FILE) {
                registered->Iterations(std::max(1, 2000 / size.first));  // every round leaves its files
            }
        }
    }
    // Many probes of one name against as many names: the symbols of the
    // first are told apart by numbers, which must not cost more per probe.
    const int many = check ? 200 : 20000;
    for (bool oneName : {true, false}) {
        std::string name = "activate/1x" + std::to_string(many) + (oneName ? "/one-name" : "/distinct-names");
        auto *registered = benchmark::RegisterBenchmark(name.c_str(), [many, oneName](benchmark::State &state) {
            activateBenchmark(state, 1, many, Object::EXISTING_FILE, oneName);
        });
        registered->Unit(benchmark::kMillisecond);
        if (check) {
            registered->Iterations(1);
        }
    }
    for (int probes : check ? std::vector<int>{3} : std::vector<int>{10, 100}) {
        auto *written =
            benchmark::RegisterBenchmark(("write/" + std::to_string(probes)).c_str(),
                                         [probes](benchmark::State &state) { writeBenchmark(state, probes); });
        auto *disposed =
            benchmark::RegisterBenchmark(("dispose/" + std::to_string(probes)).c_str(),
                                         [probes](benchmark::State &state) { disposeBenchmark(state, probes); });
        for (auto *registered : {written, disposed}) {
            registered->Unit(benchmark::kMicrosecond);
            if (check) {
                registered->Iterations(1);
            }
        }
    }
    std::vector<benchmark::internal::Benchmark *> calls = {
        benchmark::RegisterBenchmark("isEnabled", isEnabledBenchmark),
        benchmark::RegisterBenchmark("fire/disabled", [](benchmark::State &state) { fireBenchmark(state, false); }),
        benchmark::RegisterBenchmark("fire/enabled-untraced",
                                     [](benchmark::State &state) { fireBenchmark(state, true); }),
        benchmark::RegisterBenchmark("stub-call", stubBenchmark),
#ifdef VETL_HAVE_SDT_REFERENCE
        benchmark::RegisterBenchmark("sys-sdt-h-probe", sdtReferenceBenchmark),
#endif
    };
    for (auto *registered : calls) {
        if (check) {
            registered->Iterations(64);
        }
    }

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (anyCheckFailed) {
        fprintf(stderr, "a benchmark's check failed\n");
        return 1;
    }
    return 0;
}
