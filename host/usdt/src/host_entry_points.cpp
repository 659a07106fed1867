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
 * from its method's signature, through JVMTI.
 */
#include <jvmti.h>

#include <mutex>
#include <new>

#include "dtrace_records.h"
#include "global_scope.h"
#include "host_registry.h"
#include "java_side.h"
#include "jni_boundary.h"
#include "method_descriptor.h"
#include "probe_names.h"

namespace usdt {

// The version of the records the library passes to JVM_DTraceActivate.
constexpr jint kInterfaceVersion = 1;

namespace {

// Null stays "", as an absent function name is one a tracer never sees.
bool copyName(JNIEnv *env, jstring text, std::string *into) {
    into->clear();
    if (text == nullptr) {
        return true;
    }
    jsize length = env->GetStringLength(text);
    if (env->ExceptionCheck()) {
        return false;
    }
    const jchar *chars = env->GetStringChars(text, nullptr);
    if (chars == nullptr) {
        return false;
    }
    *into = utf8FromUtf16(reinterpret_cast<const uint16_t *>(chars), static_cast<size_t>(length));
    env->ReleaseStringChars(text, chars);
    return true;
}

jvmtiEnv *toolInterface(JNIEnv *env) {
    static std::once_flag once;
    static jvmtiEnv *tool = nullptr;
    std::call_once(once, [env] {
        JavaVM *vm = nullptr;
        void *found = nullptr;
        if (env->GetJavaVM(&vm) == JNI_OK && vm->GetEnv(&found, JVMTI_VERSION_1_2) == JNI_OK) {
            tool = static_cast<jvmtiEnv *>(found);
        }
    });
    return tool;
}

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
            provider.probes.push_back(std::move(probe));
        }
        request->providers.push_back(std::move(provider));
    }
    return true;
}

// Whether an object can be generated and loaded here: one is, and unloaded.
bool canGenerate() {
    static const char trialMethod = 0;
    ActivationRequest request;
    request.module = "vetl-usdt-trial";
    request.providers.push_back(ProviderRequest{"vetl_usdt_trial", {ProbeRequest{&trialMethod, "", "trial", {}}}});
    Registry trial;
    ActivationOutcome outcome = trial.activate(request);
    trial.dispose(outcome.handle);
    return outcome.handle != 0;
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
        // A failure to allocate leaves the static unset: it is tried again at the next call.
        static const bool supported = usdt::canGenerate();
        if (supported) {
            usdt::bindJavaSide(env);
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
        if (!outcome.refusal.empty()) {
            usdt::raiseInJava(env, "java/lang/IllegalArgumentException", outcome.refusal);
        } else if (!outcome.failure.empty()) {
            usdt::raiseInJava(env, "java/lang/IllegalStateException",
                              "USDT probes not published: ", outcome.failure.c_str());
        }
        return outcome.handle;
    });
}

JNIEXPORT void JNICALL JVM_DTraceDispose(JNIEnv *env, jlong handle) {
    usdt::fromJava(env, [handle] { usdt::hostRegistry().dispose(handle); });
}

JNIEXPORT jboolean JNICALL JVM_DTraceIsProbeEnabled(JNIEnv *env, jmethodID method) {
    return usdt::fromJava(env, JNI_FALSE,
                          [method] { return usdt::hostRegistry().isEnabled(method) ? JNI_TRUE : JNI_FALSE; });
}

JNIEXPORT jint JNICALL JNI_OnLoad(JavaVM *, void *) {
    return vetl_host::promoteToGlobalScope(reinterpret_cast<const void *>(&JNI_OnLoad)) ? JNI_VERSION_1_8 : JNI_ERR;
}

}  // extern "C"
