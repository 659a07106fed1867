/*
 * The five tracing entry points the library looks up, and JNI_OnLoad, which
 * makes the module global when a JVM loads it by file. JVM_DTraceIsSupported
 * also binds the Java side's natives in the caller's class loader
 * (java_side.h).
 *
 * JVM_DTraceActivate copies what it keeps while the call is live: the records
 * and their strings die when it returns. Names are read as UTF-16 and encoded
 * as real UTF-8, which is what tracers are given; JNI's modified UTF-8 differs
 * for NUL and for characters beyond the BMP. A probe's argument kinds come
 * from its method's signature, through JVMTI. The object directory comes from
 * a system property, read at each activation and each trial.
 */
#include <jvmti.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <new>
#include <set>

#include "dtrace_records.h"
#include "global_scope.h"
#include "host_registry.h"
#include "java_probe_names.h"
#include "java_services.h"
#include "java_side.h"
#include "jni_boundary.h"
#include "method_descriptor.h"
#include "object_directory.h"

namespace usdt {

// The version of the records the library passes to JVM_DTraceActivate.
constexpr jint kInterfaceVersion = 1;

namespace {

bool readArguments(jvmtiEnv *tool, jmethodID method, std::vector<ArgumentKind> *kinds) {
    if (method == nullptr) {
        kinds->clear();
        return true;
    }
    char *name = nullptr;
    char *signature = nullptr;
    if (tool->GetMethodName(method, &name, &signature, nullptr) != JVMTI_ERROR_NONE) {
        return false;
    }
    bool parsed = argumentKindsOf(signature, kinds);
    tool->Deallocate(reinterpret_cast<unsigned char *>(name));
    tool->Deallocate(reinterpret_cast<unsigned char *>(signature));
    return parsed;
}

// Reads the records into a request; false with an exception pending.
bool readRequest(JNIEnv *env, jstring moduleName, jint providerCount, const ProviderRecord *providers,
                 ActivationRequest *request) {
    if (!copyName(env, moduleName, &request->module)) {
        return false;
    }
    request->directory = systemProperty(env, kObjectDirectoryProperty);
    jvmtiEnv *tool = nullptr;
    for (jint index = 0; index < providerCount; index++) {
        const ProviderRecord &record = providers[index];
        ProviderRequest provider;
        if (!copyName(env, record.name, &provider.name)) {
            return false;
        }
        const jint probeCount = record.probes != nullptr && record.probeCount > 0 ? record.probeCount : 0;
        for (jint probeIndex = 0; probeIndex < probeCount; probeIndex++) {
            const ProbeRecord &probeRecord = record.probes[probeIndex];
            ProbeRequest probe;
            probe.method = probeRecord.method;
            if (!copyName(env, probeRecord.function, &probe.function) ||
                !copyName(env, probeRecord.name, &probe.name)) {
                return false;
            }
            if (tool == nullptr && (tool = toolInterface(env)) == nullptr) {
                raiseInJava(env, "java/lang/IllegalStateException",
                            "JVMTI is unavailable, so the probes' argument types cannot be read");
                return false;
            }
            if (!readArguments(tool, probeRecord.method, &probe.arguments)) {
                raiseInJava(env, "java/lang/IllegalStateException",
                            provider.name + ":" + probe.name + ": the method's signature cannot be read");
                return false;
            }
            describeJavaProbe(env, tool, probeRecord.method, &probe.java);
            provider.probes.push_back(std::move(probe));
        }
        request->providers.push_back(std::move(provider));
    }
    return true;
}

// Whether an object can be generated and loaded here, as activations load
// theirs (from the object directory, else from memory): one is, and
// unloaded. Its file stays, named by its content like any other. Why not in
// whyNot.
bool canGenerate(const std::string &directory, std::string *whyNot) {
    static const char trialMethod = 0;
    ActivationRequest request;
    request.module = "vetl-usdt-trial";
    request.directory = directory;
    request.providers.push_back(ProviderRequest{"vetl_usdt_trial", {ProbeRequest{&trialMethod, "", "trial", {}}}});
    Registry trial;
    ActivationOutcome outcome = trial.activate(request);
    trial.dispose(outcome.handle);
    *whyNot = outcome.failure.empty() ? outcome.refusal : outcome.failure;
    return outcome.handle != 0;
}

// Where the host leaves why it cannot trace, for the framework's one line
// on whether tracing is on (norv.tracing.dtrace.TracingReport reads it).
constexpr const char *kCannotTraceProperty = "norv.tracing.dtrace.host.cannotTrace";

// The answer to "can this process trace": kept once it is yes; after a no,
// the trial is made again at a call a second or more after the last, since
// what failed (a full file system, a directory being fixed) may pass later.
constexpr std::chrono::seconds kTrialInterval{1};

struct TrialState {
    std::atomic<bool> supported{false};
    std::mutex lock;
    bool tried = false;
    std::chrono::steady_clock::time_point lastTrial;
};

bool isSupported(JNIEnv *env) {
    static TrialState *state = new TrialState();  // never destroyed: calls may come while the process exits
    if (state->supported.load(std::memory_order_acquire)) {
        return true;
    }
    std::lock_guard<std::mutex> guard(state->lock);
    const auto now = std::chrono::steady_clock::now();
    if (state->supported.load(std::memory_order_relaxed) || (state->tried && now - state->lastTrial < kTrialInterval)) {
        return state->supported.load(std::memory_order_relaxed);
    }
    state->tried = true;
    state->lastTrial = now;
    std::string whyNot;
    const bool supported = canGenerate(systemProperty(env, kObjectDirectoryProperty), &whyNot);
    setSystemProperty(env, kCannotTraceProperty, supported ? "" : whyNot);
    state->supported.store(supported, std::memory_order_release);
    return supported;
}

// Each reason once per process, whichever provider met it first: it says
// how the objects are reached (by the process, not by path; not by perf),
// which does not change between activations and providers that meet it (a
// full disk, a directory refused). A bounded set, as the texts hold paths.
void reportInMemory(JNIEnv *env, const std::vector<std::string> &reasons) {
    static std::mutex *lock = new std::mutex();
    static std::set<std::string> *reported = new std::set<std::string>();
    const std::string fromMemory = kFromMemory;
    for (const std::string &reason : reasons) {
        const size_t why = reason.find(fromMemory);
        {
            std::lock_guard<std::mutex> guard(*lock);
            const std::string key = why == std::string::npos ? reason : reason.substr(why + fromMemory.size());
            if (reported->size() >= 16 || !reported->insert(key).second) {
                continue;
            }
        }
        logWarning(env, "USDT probes of " + reason +
                            "; tracers find them through the process (bpftrace -p, gdb -p), not by path, "
                            "and perf cannot use them; to keep them in files, set -D" +
                            std::string(kObjectDirectoryProperty) + " to a directory of this user's");
    }
}

}  // namespace

Registry &hostRegistry() {
    static Registry *registry = new Registry();
    return *registry;
}

}  // namespace usdt

extern "C" {

JNIEXPORT jint JNICALL JVM_DTraceGetVersion(JNIEnv *) { return usdt::kInterfaceVersion; }

// Every copy of the framework asks this before it activates, and its Java
// side asks it before it fires: the natives of the caller's copy are bound here.
JNIEXPORT jboolean JNICALL JVM_DTraceIsSupported(JNIEnv *env) {
    return usdt::fromJava(env, JNI_FALSE, [env] {
        const bool supported = usdt::isSupported(env);
        if (supported) {
            usdt::bindJavaSide(env);
            for (jlong orphan : usdt::collectedCopiesHandles(env)) {
                usdt::hostRegistry().dispose(orphan);
            }
        }
        return supported ? JNI_TRUE : JNI_FALSE;
    });
}

JNIEXPORT jlong JNICALL JVM_DTraceActivate(JNIEnv *env, jint version, jstring moduleName, jint providerCount,
                                           ProviderRecord *providers) {
    if (version != usdt::kInterfaceVersion || providerCount < 0 || (providerCount > 0 && providers == nullptr)) {
        return 0;
    }
    return usdt::fromJava(env, jlong{0}, [&]() -> jlong {
        usdt::ActivationRequest request;
        if (!usdt::readRequest(env, moduleName, providerCount, providers, &request)) {
            return 0;
        }
        usdt::ActivationOutcome outcome = usdt::hostRegistry().activate(request);
        usdt::reportInMemory(env, outcome.inMemory);
        if (!outcome.refusal.empty()) {
            usdt::raiseInJava(env, "java/lang/IllegalArgumentException", outcome.refusal);
        } else if (!outcome.failure.empty()) {
            usdt::raiseInJava(env, "java/lang/IllegalStateException",
                              "USDT probes not published: ", outcome.failure.c_str());
        }
        usdt::rememberHandle(env, outcome.handle);
        return outcome.handle;
    });
}

JNIEXPORT void JNICALL JVM_DTraceDispose(JNIEnv *env, jlong handle) {
    usdt::fromJava(env, [handle] {
        usdt::forgetHandle(handle);
        usdt::hostRegistry().dispose(handle);
    });
}

JNIEXPORT jboolean JNICALL JVM_DTraceIsProbeEnabled(JNIEnv *env, jmethodID method) {
    return usdt::fromJava(env, JNI_FALSE,
                          [method] { return usdt::hostRegistry().isEnabled(method) ? JNI_TRUE : JNI_FALSE; });
}

JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM *, void *) {
    return vetl_host::promoteToGlobalScope(reinterpret_cast<const void *>(&JNI_OnLoad)) ? JNI_VERSION_1_8 : JNI_ERR;
}

}  // extern "C"
