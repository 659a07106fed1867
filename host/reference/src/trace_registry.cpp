/*
 * The reference host's tracing entry points over an in-memory registry.
 *
 * JVM_DTraceActivate copies everything it keeps while the call is live (the
 * records and every string die when it returns): names through JNI, the
 * fifteen encodings and the method identifiers. Handles count up from 1 and
 * are never reused. One lock guards the registry; JNI calls happen outside it.
 *
 * Build variants leave entry points out, to stand in for hosts that cannot
 * trace: VETLHOST_NO_TRACING exports none, VETLHOST_NO_GET_VERSION all but
 * JVM_DTraceGetVersion.
 */
#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "dtrace_records.h"
#include "host_exports.h"
#include "text_buffer.h"
#include "vetl_host.h"

namespace {

// A copied name; a null string stays distinguishable from an empty one.
struct Name {
    // Set by copyName for any non-null string, even an empty one.
    bool present = false;
    std::string text;
    // The pointer is good only while this object stays where it is and its text is unchanged; that
    // is why linkViews has to follow changes of storage.
    const char *c_str() const { return present ? text.c_str() : nullptr; }
};

// Names own the texts, while the views at the end hold raw pointers to them. The three probe lists
// share one index across all providers: with 2 probes in the first provider and 1 in the second,
// index 2 is the second provider's only probe.
struct Activation {
    Name module;
    std::vector<Name> providerNames;
    std::vector<Name> probeFunctions;  // all providers' probes, in order
    std::vector<Name> probeNames;
    std::vector<vetlhost_Probe> probeViews;  // rebuilt for visitors
    std::vector<vetlhost_Provider> providers;
};

// Kept per method, not per activation. An entry exists only while at least one live activation
// names the method.
struct ProbeState {
    int64_t registrations = 0;
    jboolean enabled = JNI_FALSE;
};

// The lock guards all the other fields. It is not recursive, so code that holds it must not call a
// function here that takes it.
struct Registry {
    std::mutex lock;
    // An ordered map, so table lists activations by ascending handle. Its nodes do not move when
    // others are added or erased, which keeps references to a stored activation valid.
    std::map<jlong, Activation> activations;
    std::unordered_map<jmethodID, ProbeState> probes;
    jlong nextHandle = 1;
    vetlhost_ActivateObserver observer = nullptr;
    void *observerContext = nullptr;
};

// Created on first use and never destroyed, so calls that arrive while the process is shutting
// down still find a live registry.
Registry &registry() {
    static Registry *instance = new Registry();
    return *instance;
}

// These two switches are atomic and stand outside the registry lock, so reading them never waits
// for it.
std::atomic<jboolean> supported{JNI_TRUE};
std::atomic<int> refuseActivation{0};

// ENTRY_POINTS is the count and must stay last. The other values index both kEntryPointNames and
// entryPointCalls, so a new entry point needs its name at the same position.
enum EntryPoint { GET_VERSION, IS_SUPPORTED, ACTIVATE, DISPOSE, IS_PROBE_ENABLED, ENTRY_POINTS };
const char *const kEntryPointNames[ENTRY_POINTS] = {"JVM_DTraceGetVersion", "JVM_DTraceIsSupported",
                                                    "JVM_DTraceActivate", "JVM_DTraceDispose",
                                                    "JVM_DTraceIsProbeEnabled"};
std::atomic<int64_t> entryPointCalls[ENTRY_POINTS];

// Relaxed order is enough because no other data is published through a counter.
void countCall(EntryPoint entryPoint) { entryPointCalls[entryPoint].fetch_add(1, std::memory_order_relaxed); }

// A null string gives a Name that is not present. GetStringUTFRegion takes its length in UTF-16
// units but writes modified UTF-8, so both lengths are needed: a single "é" is 1 unit but 2 bytes,
// and the buffer gets 3.
Name copyName(JNIEnv *env, jstring text) {
    Name name;
    if (text == nullptr) {
        return name;
    }
    jsize encoded = env->GetStringUTFLength(text);
    jsize characters = env->GetStringLength(text);
    // The extra byte leaves room for a terminator that the JVM may write after the text.
    std::vector<char> buffer(static_cast<size_t>(encoded) + 1, '\0');
    env->GetStringUTFRegion(text, 0, characters, buffer.data());
    name.present = true;
    name.text.assign(buffer.data(), static_cast<size_t>(encoded));
    return name;
}

void copyTriple(const AttributeTriple &triple, int32_t *into) {
    into[0] = triple.nameStability;
    into[1] = triple.dataStability;
    into[2] = triple.dependencyClass;
}

// Points the C views of an activation at its own storage.
void linkViews(Activation &activation) {
    // Run this again whenever the names or vectors get new storage, or the views would dangle.
    // When the size already matches, resize keeps the method identifiers that activate put there.
    activation.probeViews.resize(activation.probeFunctions.size());
    size_t first = 0;
    for (size_t provider = 0; provider < activation.providers.size(); provider++) {
        vetlhost_Provider &view = activation.providers[provider];
        view.name = activation.providerNames[provider].c_str();
        // first is where this provider's probes begin in the joined lists; with counts 2 and 1 it
        // is 0, then 2.
        view.probes = activation.probeViews.data() + first;
        for (int32_t probe = 0; probe < view.probeCount; probe++) {
            vetlhost_Probe &probeView = activation.probeViews[first + static_cast<size_t>(probe)];
            probeView.function = activation.probeFunctions[first + static_cast<size_t>(probe)].c_str();
            probeView.name = activation.probeNames[first + static_cast<size_t>(probe)].c_str();
        }
        first += static_cast<size_t>(view.probeCount);
    }
}

// Shows the raw arguments to the observer, checks them, copies everything through JNI, and only
// then takes the lock to publish the result. The return value is the new handle, or 0 for a
// refused call.
jlong activate(JNIEnv *env, jint version, jstring moduleName, jint providerCount, ProviderRecord *providers) {
    Registry &host = registry();
    vetlhost_ActivateObserver observer;
    void *observerContext;
    {
        // The observer and its context are read as a pair under the lock but called after it is
        // released, so an observer may itself call registry functions.
        std::lock_guard<std::mutex> guard(host.lock);
        observer = host.observer;
        observerContext = host.observerContext;
    }
    if (observer != nullptr) {
        // Runs before the checks, so the observer also sees calls that are then refused, with
        // arguments as the caller passed them.
        observer(observerContext, env, version, moduleName, providerCount, providers);
    }
    // 0 can mean refusal because handles start at 1. Zero providers is valid even with a null
    // array and yields an activation without probes.
    if (refuseActivation.load() != 0 || version != 1 || providerCount < 0 ||
        (providerCount > 0 && providers == nullptr)) {
        return 0;
    }

    Activation activation;
    activation.module = copyName(env, moduleName);
    for (jint index = 0; index < providerCount; index++) {
        const ProviderRecord &record = providers[index];
        vetlhost_Provider view{};
        // A null probe array or a negative count becomes 0, so probeCount always equals the number
        // of entries pushed below. linkViews and the visitors walk the joined lists by that count.
        view.probeCount = record.probes != nullptr && record.probeCount > 0 ? record.probeCount : 0;
        // Five triples at offsets 0, 3, 6, 9 and 12. The order must match kAttributeGroups, by
        // which table labels them.
        copyTriple(record.providerAttributes, view.attributes + 0);
        copyTriple(record.moduleAttributes, view.attributes + 3);
        copyTriple(record.functionAttributes, view.attributes + 6);
        copyTriple(record.nameAttributes, view.attributes + 9);
        copyTriple(record.argsAttributes, view.attributes + 12);
        activation.providerNames.push_back(copyName(env, record.name));
        for (jint probe = 0; probe < view.probeCount; probe++) {
            const ProbeRecord &probeRecord = record.probes[probe];
            activation.probeFunctions.push_back(copyName(env, probeRecord.function));
            activation.probeNames.push_back(copyName(env, probeRecord.name));
            vetlhost_Probe probeView{};
            probeView.method = probeRecord.method;
            activation.probeViews.push_back(probeView);
        }
        activation.providers.push_back(view);
    }
    linkViews(activation);

    // Taken only now that the last JNI call is done, so a JVM pause during copying cannot block
    // other threads on the registry.
    std::lock_guard<std::mutex> guard(host.lock);
    jlong handle = host.nextHandle++;
    // Counts each probe, not each activation: a method listed twice adds 2, and dispose takes 2
    // away again. A method seen for the first time gets a fresh entry that is disabled.
    for (const vetlhost_Probe &probe : activation.probeViews) {
        host.probes[probe.method].registrations++;
    }
    Activation &stored = host.activations[handle];
    stored = std::move(activation);
    // Points the views at the storage of the map entry, where it stays until dispose erases it.
    linkViews(stored);
    return handle;
}

// An unknown handle, including 0 or one already disposed, is ignored.
void dispose(jlong handle) {
    Registry &host = registry();
    std::lock_guard<std::mutex> guard(host.lock);
    auto found = host.activations.find(handle);
    if (found == host.activations.end()) {
        return;
    }
    // Undoes the counting in activate. If two activations each name a method once, the first
    // disposal leaves 1 and keeps the enabled flag; the second erases the entry, and a later
    // registration starts disabled.
    for (const vetlhost_Probe &probe : found->second.probeViews) {
        auto state = host.probes.find(probe.method);
        if (state != host.probes.end() && --state->second.registrations <= 0) {
            host.probes.erase(state);
        }
    }
    // Comes last because the loop above reads the probe views stored in this entry.
    host.activations.erase(found);
}

// A method without a live registration counts as disabled.
jboolean isProbeEnabled(jmethodID method) {
    Registry &host = registry();
    std::lock_guard<std::mutex> guard(host.lock);
    auto found = host.probes.find(method);
    return found != host.probes.end() ? found->second.enabled : JNI_FALSE;
}

// Indexed by the encoding, so 5 prints as "Evolving". The lengths 8 and 6 of these two lists are
// repeated in the decode calls in table.
const char *const kStabilityNames[] = {"Internal", "Private",  "Obsolete", "External",
                                       "Unstable", "Evolving", "Stable",   "Standard"};
const char *const kDependencyNames[] = {"Unknown", "CPU", "Platform", "Group", "ISA", "Common"};
const char *const kAttributeGroups[] = {"provider", "module", "function", "name", "args"};

// An encoding outside the list is printed as its number, so 9 becomes "?9". count must not exceed
// the length of names.
std::string decode(int32_t encoding, const char *const *names, int32_t count) {
    if (encoding >= 0 && encoding < count) {
        return names[encoding];
    }
    return "?" + std::to_string(encoding);
}

std::string shown(const char *name) { return name != nullptr ? name : "(null)"; }

// A text that fills or exceeds the column still gets one space, so neighbouring columns never run
// together: 16 characters in a column of 16 take 17.
std::string padded(const std::string &text, size_t width) {
    return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

// The caller must hold the registry lock. Each activation prints two blocks, its probes and then
// five attribute rows per provider; a provider without probes shows up only in the second.
std::string table(const Registry &host) {
    std::string text;
    for (const auto &entry : host.activations) {
        const Activation &activation = entry.second;
        const std::string module = shown(activation.module.c_str());
        text += "activation " + std::to_string(entry.first) + "\n";
        text += "  " + padded("provider", 16) + padded("module", 16) + padded("function", 16) + "probe\n";
        for (const vetlhost_Provider &provider : activation.providers) {
            for (int32_t probe = 0; probe < provider.probeCount; probe++) {
                text += "  " + padded(shown(provider.name), 16) + padded(module, 16) +
                        padded(shown(provider.probes[probe].function), 16) + shown(provider.probes[probe].name) + "\n";
            }
        }
        text += "  " + padded("provider", 16) + padded("attributes", 12) + padded("name", 10) + padded("data", 10) +
                "dependency\n";
        for (const vetlhost_Provider &provider : activation.providers) {
            for (int group = 0; group < 5; group++) {
                // Group 3, "name", starts at offset 9, where activate stored it.
                const int32_t *triple = provider.attributes + 3 * group;
                text += "  " + padded(shown(provider.name), 16) + padded(kAttributeGroups[group], 12) +
                        padded(decode(triple[0], kStabilityNames, 8), 10) +
                        padded(decode(triple[1], kStabilityNames, 8), 10) + decode(triple[2], kDependencyNames, 6) +
                        "\n";
            }
        }
    }
    return text;
}

}  // namespace

extern "C" {

// An entry point that a variant leaves out is still compiled, but kept inside
// the module, where no lookup by name can find it.
#if defined(VETLHOST_NO_TRACING)
#define VETLHOST_TRACING [[maybe_unused]] static
#define VETLHOST_GET_VERSION [[maybe_unused]] static
#elif defined(VETLHOST_NO_GET_VERSION)
#define VETLHOST_TRACING VETLHOST_EXPORT
#define VETLHOST_GET_VERSION [[maybe_unused]] static
#else
#define VETLHOST_TRACING VETLHOST_EXPORT
#define VETLHOST_GET_VERSION VETLHOST_EXPORT
#endif

// The same number that activate demands as its version argument.
VETLHOST_GET_VERSION jint JNICALL JVM_DTraceGetVersion(JNIEnv *) {
    countCall(GET_VERSION);
    return 1;
}

VETLHOST_TRACING jboolean JNICALL JVM_DTraceIsSupported(JNIEnv *) {
    countCall(IS_SUPPORTED);
    return supported.load();
}

// Counted before any check, so refused activations are included in the count.
VETLHOST_TRACING jlong JNICALL JVM_DTraceActivate(JNIEnv *env, jint version, jstring moduleName, jint providerCount,
                                                  ProviderRecord *providers) {
    countCall(ACTIVATE);
    return activate(env, version, moduleName, providerCount, providers);
}

VETLHOST_TRACING void JNICALL JVM_DTraceDispose(JNIEnv *, jlong handle) {
    countCall(DISPOSE);
    dispose(handle);
}

VETLHOST_TRACING jboolean JNICALL JVM_DTraceIsProbeEnabled(JNIEnv *, jmethodID method) {
    countCall(IS_PROBE_ENABLED);
    return isProbeEnabled(method);
}

VETLHOST_API void vetlhost_setSupported(jboolean value) { supported.store(value); }

VETLHOST_API void vetlhost_setRefuseActivation(int refuse) { refuseActivation.store(refuse); }

// Returns the number of registrations, or 0 if there is none; in that case the flag is not stored,
// so a probe cannot be enabled ahead of its activation.
VETLHOST_API int64_t vetlhost_setProbeEnabled(jmethodID method, jboolean value) {
    Registry &host = registry();
    std::lock_guard<std::mutex> guard(host.lock);
    auto found = host.probes.find(method);
    if (found == host.probes.end()) {
        return 0;
    }
    found->second.enabled = value;
    return found->second.registrations;
}

// The name must match exactly. -1 means null or unknown, as opposed to 0 for a known entry point
// that has not been called.
VETLHOST_API int64_t vetlhost_entryPointCalls(const char *name) {
    for (int entryPoint = 0; entryPoint < ENTRY_POINTS; entryPoint++) {
        if (name != nullptr && std::string(name) == kEntryPointNames[entryPoint]) {
            return entryPointCalls[entryPoint].load();
        }
    }
    return -1;
}

VETLHOST_API int64_t vetlhost_activationCount(void) {
    Registry &host = registry();
    std::lock_guard<std::mutex> guard(host.lock);
    return static_cast<int64_t>(host.activations.size());
}

VETLHOST_API size_t vetlhost_registryTable(char *buffer, size_t capacity) {
    Registry &host = registry();
    std::string text;
    {
        // The table is built under the lock and handed out after it. Each call builds it anew, so
        // a length obtained earlier may no longer fit.
        std::lock_guard<std::mutex> guard(host.lock);
        text = table(host);
    }
    return copyText(text, buffer, capacity);
}

// Replaces the previous observer; null turns observing off. An activation already under way may
// have read the old pair and still call it after this returns, so the old context must stay valid
// until then.
VETLHOST_API void vetlhost_observeActivate(vetlhost_ActivateObserver observer, void *context) {
    Registry &host = registry();
    std::lock_guard<std::mutex> guard(host.lock);
    host.observer = observer;
    host.observerContext = context;
}

// The visitor runs with the lock held, so it must not call back into the registry, and the
// pointers it receives must not be kept after it returns. The result is 1 if the visitor was
// called, otherwise 0.
VETLHOST_API int vetlhost_visitActivation(jlong handle, vetlhost_ActivationVisitor visit, void *context) {
    Registry &host = registry();
    std::lock_guard<std::mutex> guard(host.lock);
    auto found = host.activations.find(handle);
    if (found == host.activations.end() || visit == nullptr) {
        return 0;
    }
    const Activation &activation = found->second;
    visit(context, activation.module.c_str(), static_cast<int32_t>(activation.providers.size()),
          activation.providers.data());
    return 1;
}

}  // extern "C"
