/*
 * Builds provider arrays in one process-wide fake and later compares them with what the host
 * recorded under a handle. The comparison first copies the host's view into lists through a
 * visitor callback, then walks the workload in build order, so order counts as well as content.
 * Building and checking must use the same fake, because a workload refers to its objects by id.
 */
#include "fake_workloads.h"

#include <vector>

#include "modified_utf8.h"
#include "vetl_host.h"

namespace vetlbench {

using fakejni::FakeJni;

namespace {

// Probes of all providers share one flat list, and probeCounts tells where each provider's run
// ends: counts 2, 0 and 3 give five probes, the last provider's starting at index 2.
struct Registered {
    std::string module;
    std::vector<std::string> providerNames;
    std::vector<int32_t> probeCounts;
    std::vector<std::string> probeNames;
    std::vector<jmethodID> methods;
};

void gather(void *context, const char *moduleName, int32_t providerCount, const vetlhost_Provider *providers) {
    auto *into = static_cast<Registered *>(context);
    // A std::string must not be constructed from a null pointer, so a null name is stored as
    // visible text and can be reported as a mismatch.
    into->module = moduleName != nullptr ? moduleName : "(null)";
    for (int32_t provider = 0; provider < providerCount; provider++) {
        into->providerNames.push_back(providers[provider].name != nullptr ? providers[provider].name : "(null)");
        into->probeCounts.push_back(providers[provider].probeCount);
        for (int32_t probe = 0; probe < providers[provider].probeCount; probe++) {
            const vetlhost_Probe &view = providers[provider].probes[probe];
            into->probeNames.push_back(std::string(view.function != nullptr ? view.function : "(null)") + ":" +
                                       (view.name != nullptr ? view.name : "(null)"));
            into->methods.push_back(view.method);
        }
    }
}

std::string text(FakeJni &jni, fakejni::ObjectId string) { return fakejni::modifiedUtf8(jni.textOf(string)); }

}  // namespace

// The instance is allocated once and never deleted, so the returned reference stays valid even
// while other statics are destroyed at exit.
FakeJni &fake() {
    static FakeJni *jni = [] {
        auto *made = new FakeJni();
        fakejni::defineFrameworkClasses(*made);
        return made;
    }();
    return *jni;
}

Workload buildWorkload(FakeJni &jni, int providers, int probesEach) {
    std::vector<fakejni::ProviderPlan> plans;
    for (int index = 0; index < providers; index++) {
        plans.push_back(fakejni::makeProvider(index, probesEach));
    }
    Workload workload;
    workload.providers = providers;
    workload.probesEach = probesEach;
    // registrationMismatch compares with the same literal, so the two must change together.
    workload.moduleName = jni.newString(u"bench");
    workload.built = fakejni::buildProviders(jni, plans);
    return workload;
}

std::string registrationMismatch(FakeJni &jni, jlong handle, const Workload &workload) {
    Registered registered;
    if (handle == 0 || vetlhost_visitActivation(handle, &gather, &registered) == 0) {
        return "no live activation " + std::to_string(handle);
    }
    if (registered.module != "bench") {
        return "module " + registered.module;
    }
    if (registered.providerNames.size() != workload.built.providers.size()) {
        return std::to_string(registered.providerNames.size()) + " providers registered";
    }
    // Runs on across providers without a reset, to match the flat lists.
    size_t probe = 0;
    for (size_t index = 0; index < workload.built.providers.size(); index++) {
        const fakejni::BuiltProvider &provider = workload.built.providers[index];
        if (registered.providerNames[index] != text(jni, provider.name)) {
            return "name of provider " + std::to_string(index);
        }
        if (registered.probeCounts[index] != static_cast<int32_t>(provider.probes.size())) {
            return "probes of provider " + std::to_string(index);
        }
        for (const fakejni::BuiltProbe &built : provider.probes) {
            // The bound is tested first because the later operands index the lists.
            if (probe >= registered.methods.size() ||
                registered.probeNames[probe] != text(jni, built.function) + ":" + text(jni, built.name) ||
                registered.methods[probe] != jni.methodIdOf(built.method)) {
                return "probe " + std::to_string(probe);
            }
            probe++;
        }
    }
    // Surplus probes cannot remain here: each provider's count was compared, and gather stored
    // exactly that many.
    return std::string();
}

}  // namespace vetlbench
