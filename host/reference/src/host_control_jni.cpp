/*
 * The natives of norv.tracing.dtrace.host.ReferenceHost: the host's control
 * surface, for Java tests and the demo.
 */
#include <string>
#include <vector>

#include "norv_tracing_dtrace_host_ReferenceHost.h"
#include "vetl_host.h"

namespace {

// Holds a Java string's modified UTF-8 for the length of a call; null stays null.
struct TagPrefix {
    // When text is null, or GetStringUTFChars fails and returns null, chars is null, so the
    // functions called with it see the same null in both cases. A failed call also leaves an
    // exception pending for Java.
    TagPrefix(JNIEnv *env, jstring text) : env(env), text(text) {
        chars = text != nullptr ? env->GetStringUTFChars(text, nullptr) : nullptr;
    }
    // Releases only characters that were really obtained. An instance is a local of one native
    // method, so env and text are still valid here.
    ~TagPrefix() {
        if (chars != nullptr) {
            env->ReleaseStringUTFChars(text, chars);
        }
    }
    // A copy would release the same characters a second time, so copying is ruled out.
    TagPrefix(const TagPrefix &) = delete;
    TagPrefix &operator=(const TagPrefix &) = delete;

    JNIEnv *env;
    jstring text;
    const char *chars;
};

// Asks report twice: with no buffer for the length, then with a buffer one byte larger for the
// terminator, so a text of 10 bytes gets 11. The registry may change between the two calls;
// vetlhost_registryTable then cuts a longer text to the buffer and still terminates it.
jstring textOf(JNIEnv *env, size_t (*report)(char *, size_t)) {
    std::vector<char> buffer(report(nullptr, 0) + 1);
    report(buffer.data(), buffer.size());
    return env->NewStringUTF(buffer.data());
}

// What the visitor of one activation gathers, to be turned into Java arrays.
struct Gathered {
    // Empty both for an empty name and for a missing one; hasModule tells them apart.
    std::string module;
    bool hasModule = false;
    // The lists run in parallel. Names, named flags and probeCounts have one entry per provider,
    // and attributes has fifteen. The function, probe name and method lists have one entry per
    // probe, all providers joined: with probeCounts {2, 1}, entries 0 and 1 belong to the first
    // provider and entry 2 to the second.
    std::vector<std::string> providerNames;
    std::vector<bool> providerNamed;
    std::vector<jint> probeCounts;
    std::vector<jint> attributes;
    std::vector<std::string> functions;
    std::vector<bool> functionNamed;
    std::vector<std::string> probeNames;
    std::vector<bool> probeNamed;
    std::vector<jlong> methodIds;
};

// Called by vetlhost_visitActivation while it holds the registry lock. It therefore only copies:
// the pointers belong to the stored activation, and a call back into the registry would try to
// take the same non-recursive lock.
void gather(void *context, const char *moduleName, int32_t providerCount, const vetlhost_Provider *providers) {
    auto *into = static_cast<Gathered *>(context);
    // A std::string cannot be built from a null pointer, so an absent name is stored as an empty
    // text with its flag false.
    into->hasModule = moduleName != nullptr;
    into->module = moduleName != nullptr ? moduleName : "";
    for (int32_t provider = 0; provider < providerCount; provider++) {
        const vetlhost_Provider &view = providers[provider];
        into->providerNamed.push_back(view.name != nullptr);
        into->providerNames.push_back(view.name != nullptr ? view.name : "");
        into->probeCounts.push_back(view.probeCount);
        // Five groups of three encodings, flattened; provider n starts at index 15 * n.
        into->attributes.insert(into->attributes.end(), view.attributes, view.attributes + 15);
        for (int32_t probe = 0; probe < view.probeCount; probe++) {
            const vetlhost_Probe &probeView = view.probes[probe];
            into->functionNamed.push_back(probeView.function != nullptr);
            into->functions.push_back(probeView.function != nullptr ? probeView.function : "");
            into->probeNamed.push_back(probeView.name != nullptr);
            into->probeNames.push_back(probeView.name != nullptr ? probeView.name : "");
            // The same cast as in methodId, so Java can compare these numbers with the ones it
            // gets there.
            into->methodIds.push_back(reinterpret_cast<jlong>(probeView.method));
        }
    }
}

// Entries not marked present stay null, the initial value given to NewObjectArray. On failure the
// result is null and a Java exception is pending. Both vectors must have the same length.
jobjectArray stringArray(JNIEnv *env, const std::vector<std::string> &texts, const std::vector<bool> &present) {
    jclass stringClass = env->FindClass("java/lang/String");
    if (stringClass == nullptr) {
        return nullptr;
    }
    jobjectArray array = env->NewObjectArray(static_cast<jsize>(texts.size()), stringClass, nullptr);
    // Deleted before the array is checked, so the reference goes away on the failure path too;
    // DeleteLocalRef may be called with an exception pending.
    env->DeleteLocalRef(stringClass);
    for (size_t index = 0; array != nullptr && index < texts.size(); index++) {
        if (!present[index]) {
            continue;
        }
        jstring text = env->NewStringUTF(texts[index].c_str());
        if (text == nullptr) {
            return nullptr;
        }
        env->SetObjectArrayElement(array, static_cast<jsize>(index), text);
        // Without this, each text would hold a local reference until the native returns, and a
        // long probe list could exhaust the JVM's local reference space.
        env->DeleteLocalRef(text);
    }
    return array;
}

jintArray intArray(JNIEnv *env, const std::vector<jint> &values) {
    jintArray array = env->NewIntArray(static_cast<jsize>(values.size()));
    if (array != nullptr) {
        // For an empty vector the length is 0 and nothing is read from data().
        env->SetIntArrayRegion(array, 0, static_cast<jsize>(values.size()), values.data());
    }
    return array;
}

jlongArray longArray(JNIEnv *env, const std::vector<jlong> &values) {
    jlongArray array = env->NewLongArray(static_cast<jsize>(values.size()));
    if (array != nullptr) {
        env->SetLongArrayRegion(array, 0, static_cast<jsize>(values.size()), values.data());
    }
    return array;
}

}  // namespace

extern "C" {

// The prefix characters are released only after the result has been computed, because tag is
// destroyed at the end of the scope. The other natives that take a string rely on the same order.
JNIEXPORT jlong JNICALL Java_norv_tracing_dtrace_host_ReferenceHost_liveBlocks(JNIEnv *env, jclass, jstring prefix) {
    TagPrefix tag(env, prefix);
    return vetlhost_liveBlocks(tag.chars);
}

JNIEXPORT jlong JNICALL Java_norv_tracing_dtrace_host_ReferenceHost_liveBytes(JNIEnv *env, jclass, jstring prefix) {
    TagPrefix tag(env, prefix);
    return vetlhost_liveBytes(tag.chars);
}

JNIEXPORT jlong JNICALL Java_norv_tracing_dtrace_host_ReferenceHost_allocations(JNIEnv *env, jclass, jstring prefix) {
    TagPrefix tag(env, prefix);
    return vetlhost_allocations(tag.chars);
}

JNIEXPORT jlong JNICALL Java_norv_tracing_dtrace_host_ReferenceHost_releases(JNIEnv *env, jclass, jstring prefix) {
    TagPrefix tag(env, prefix);
    return vetlhost_releases(tag.chars);
}

JNIEXPORT jlong JNICALL Java_norv_tracing_dtrace_host_ReferenceHost_peakBytes(JNIEnv *, jclass) {
    return vetlhost_peakBytes();
}

JNIEXPORT void JNICALL Java_norv_tracing_dtrace_host_ReferenceHost_resetPeak(JNIEnv *, jclass) { vetlhost_resetPeak(); }

JNIEXPORT jlong JNICALL Java_norv_tracing_dtrace_host_ReferenceHost_badReleases(JNIEnv *, jclass) {
    return vetlhost_badReleases();
}

JNIEXPORT jstring JNICALL Java_norv_tracing_dtrace_host_ReferenceHost_leakReport(JNIEnv *env, jclass) {
    return textOf(env, vetlhost_leakReport);
}

// The prefix characters are valid only until this native returns.
JNIEXPORT void JNICALL Java_norv_tracing_dtrace_host_ReferenceHost_failAllocation(JNIEnv *env, jclass, jstring prefix,
                                                                                  jlong skip) {
    TagPrefix tag(env, prefix);
    vetlhost_failAllocation(tag.chars, skip);
}

JNIEXPORT void JNICALL Java_norv_tracing_dtrace_host_ReferenceHost_clearFailures(JNIEnv *, jclass) {
    vetlhost_clearFailures();
}

// Takes a byte rather than a boolean so that Java can pass values other than 0 and 1: -1 becomes
// the jboolean 255, which JVM_DTraceIsSupported then returns unchanged.
JNIEXPORT void JNICALL Java_norv_tracing_dtrace_host_ReferenceHost_setSupported(JNIEnv *, jclass, jbyte value) {
    vetlhost_setSupported(static_cast<jboolean>(value));
}

JNIEXPORT void JNICALL Java_norv_tracing_dtrace_host_ReferenceHost_setRefuseActivation(JNIEnv *, jclass,
                                                                                       jboolean refuse) {
    vetlhost_setRefuseActivation(refuse != JNI_FALSE);
}

// Returns how many live registrations the method's probe has. A null method gives 0, the same
// answer as a method that no live activation names.
JNIEXPORT jlong JNICALL Java_norv_tracing_dtrace_host_ReferenceHost_setProbeEnabled(JNIEnv *env, jclass, jobject method,
                                                                                    jboolean enabled) {
    if (method == nullptr) {
        return 0;
    }
    return vetlhost_setProbeEnabled(env->FromReflectedMethod(method), enabled != JNI_FALSE ? JNI_TRUE : JNI_FALSE);
}

// The holder is used here for a whole entry point name, not a prefix; a null or unknown name
// yields -1.
JNIEXPORT jlong JNICALL Java_norv_tracing_dtrace_host_ReferenceHost_entryPointCalls(JNIEnv *env, jclass, jstring name) {
    TagPrefix entryPoint(env, name);
    return vetlhost_entryPointCalls(entryPoint.chars);
}

JNIEXPORT jlong JNICALL Java_norv_tracing_dtrace_host_ReferenceHost_activationCount(JNIEnv *, jclass) {
    return vetlhost_activationCount();
}

JNIEXPORT jstring JNICALL Java_norv_tracing_dtrace_host_ReferenceHost_registryTable(JNIEnv *env, jclass) {
    return textOf(env, vetlhost_registryTable);
}

JNIEXPORT jlong JNICALL Java_norv_tracing_dtrace_host_ReferenceHost_methodId(JNIEnv *env, jclass, jobject method) {
    if (method == nullptr) {
        return 0;
    }
    return reinterpret_cast<jlong>(env->FromReflectedMethod(method));
}

// Returns null without an exception when the handle names no live activation, and null with one
// pending when building the arrays fails.
JNIEXPORT jobjectArray JNICALL Java_norv_tracing_dtrace_host_ReferenceHost_registration0(JNIEnv *env, jclass,
                                                                                         jlong handle) {
    Gathered gathered;
    // The visit copies everything into gathered and gives up the registry lock before it returns,
    // so the JNI calls below run without the lock.
    if (vetlhost_visitActivation(handle, gather, &gathered) == 0) {
        return nullptr;
    }
    jclass objectClass = env->FindClass("java/lang/Object");
    if (objectClass == nullptr) {
        return nullptr;
    }
    jobjectArray parts = env->NewObjectArray(7, objectClass, nullptr);
    env->DeleteLocalRef(objectClass);
    if (parts == nullptr) {
        return nullptr;
    }
    // The positions are the contract with the Java caller: module name, provider names, probe
    // counts, attributes, functions, probe names, method identifiers.
    jobject values[7] = {
        gathered.hasModule ? env->NewStringUTF(gathered.module.c_str()) : nullptr,
        stringArray(env, gathered.providerNames, gathered.providerNamed),
        intArray(env, gathered.probeCounts),
        intArray(env, gathered.attributes),
        stringArray(env, gathered.functions, gathered.functionNamed),
        stringArray(env, gathered.probeNames, gathered.probeNamed),
        longArray(env, gathered.methodIds),
    };
    for (jsize index = 0; index < 7; index++) {
        // A null value is left out because the slots of parts already start as null.
        if (values[index] != nullptr) {
            env->SetObjectArrayElement(parts, index, values[index]);
            env->DeleteLocalRef(values[index]);
        }
    }
    // A null slot alone does not mean failure, since the module name may be absent; the pending
    // exception decides.
    if (env->ExceptionCheck()) {
        return nullptr;
    }
    return parts;
}

}  // extern "C"
