/*
 * The floor: natives of norv.tracing.dtrace.bench.Floor that do the JNI work
 * the library's contract prescribes and nothing more, so that the library's
 * figures can be set against them.
 *
 * activate makes exactly the calls of the reader and activation, in their
 * order, with an ExceptionOccurred check after each one that can raise. It
 * deletes no local reference and pushes no frame, and it tests no result for
 * null: its inputs are always well formed. isEnabled, isSupported and dispose
 * have the shape of the library's exports: one load of the host record, the
 * same tests, the same host entry point.
 */
#include <atomic>

#include "dtrace_records.h"
#include "floor_host.h"
#include "host_allocator.h"
#include "norv_tracing_dtrace_bench_Floor.h"

namespace {

// Set once on first use, as the library's host record is, then only read.
FloorHost hostEntryPoints;
// Null until bindHost finds all four entry points. Only isSupported and activate bind, through
// getHost; dispose and isEnabled just load this pointer, so until one of the others has run they
// behave as if there were no host.
std::atomic<const FloorHost *> host{nullptr};

bool bindHost() {
    // The release store publishes the filled record: a thread whose acquire load sees the pointer
    // also sees the function pointers behind it.
    host.store(lookupFloorHost(&hostEntryPoints) ? &hostEntryPoints : nullptr, std::memory_order_release);
    // The result only feeds the static in getHost, so it is true even when the lookup failed. That
    // failure is final, as the initializer does not run again.
    return true;
}

const FloorHost *getHost() {
    static const bool bound = bindHost();
    (void)bound;
    return host.load(std::memory_order_acquire);
}

// Leaves the exception pending. Callers must return without further Java calls, and the exception
// reaches the Java caller when the export returns.
bool failed(JNIEnv *env) { return env->ExceptionOccurred() != nullptr; }

struct AnnotationTriple {
    const char *annotationClass;
    AttributeTriple ProviderRecord::*triple;
};

// Row order is the order of the JNI calls, so moving a row changes the call sequence the floor is
// checked for.
const AnnotationTriple kAnnotationTriples[] = {
    {"com/norv/tracing/dtrace/ProviderAttributes", &ProviderRecord::providerAttributes},
    {"com/norv/tracing/dtrace/ModuleAttributes", &ProviderRecord::moduleAttributes},
    {"com/norv/tracing/dtrace/FunctionAttributes", &ProviderRecord::functionAttributes},
    {"com/norv/tracing/dtrace/NameAttributes", &ProviderRecord::nameAttributes},
    {"com/norv/tracing/dtrace/ArgsAttributes", &ProviderRecord::argsAttributes},
};

struct AttributeMethod {
    const char *name;
    const char *signature;
    jint AttributeTriple::*field;
};

const AttributeMethod kAttributeMethods[] = {
    {"getNameStabilityFor", "(Ljava/lang/Class;)Lcom/norv/tracing/dtrace/StabilityLevel;",
     &AttributeTriple::nameStability},
    {"getDataStabilityFor", "(Ljava/lang/Class;)Lcom/norv/tracing/dtrace/StabilityLevel;",
     &AttributeTriple::dataStability},
    {"getDependencyClassFor", "(Ljava/lang/Class;)Lcom/norv/tracing/dtrace/DependencyClass;",
     &AttributeTriple::dependencyClass},
};

// Each getter is called on the provider with the annotation class as its argument, and the object
// it returns yields the int to store. Nothing is cached between calls: two lookups plus three
// times five calls make 17 per annotation class, or 85 for the five classes of one provider, not
// counting the exception checks.
void readAttributeTriple(const char *annotationClass, JNIEnv *env, jobject provider, AttributeTriple *triple) {
    jclass providerClass = env->GetObjectClass(provider);
    if (failed(env)) {
        return;
    }
    jclass annotation = env->FindClass(annotationClass);
    if (failed(env)) {
        return;
    }
    for (const AttributeMethod &attribute : kAttributeMethods) {
        jmethodID getter = env->GetMethodID(providerClass, attribute.name, attribute.signature);
        if (failed(env)) {
            return;
        }
        jobject value = env->CallObjectMethod(provider, getter, annotation);
        if (failed(env)) {
            return;
        }
        // The getters return two different types, StabilityLevel and DependencyClass, so
        // getEncoding is looked up on the class of each value.
        jclass valueClass = env->GetObjectClass(value);
        if (failed(env)) {
            return;
        }
        jmethodID getEncoding = env->GetMethodID(valueClass, "getEncoding", "()I");
        if (failed(env)) {
            return;
        }
        triple->*attribute.field = env->CallIntMethod(value, getEncoding);
        if (failed(env)) {
            return;
        }
    }
}

// The two strings are kept in the record as local references. They last as long as the native
// frame, which covers the later call to Activate.
void readProbe(JNIEnv *env, jobject probe, ProbeRecord *record) {
    jclass probeClass = env->GetObjectClass(probe);
    if (failed(env)) {
        return;
    }
    jmethodID getFunctionName = env->GetMethodID(probeClass, "getFunctionName", "()Ljava/lang/String;");
    if (failed(env)) {
        return;
    }
    record->function = static_cast<jstring>(env->CallObjectMethod(probe, getFunctionName));
    if (failed(env)) {
        return;
    }
    jmethodID getProbeName = env->GetMethodID(probeClass, "getProbeName", "()Ljava/lang/String;");
    if (failed(env)) {
        return;
    }
    record->name = static_cast<jstring>(env->CallObjectMethod(probe, getProbeName));
    if (failed(env)) {
        return;
    }
    jmethodID getMethod = env->GetMethodID(probeClass, "getMethod", "()Ljava/lang/reflect/Method;");
    if (failed(env)) {
        return;
    }
    jobject method = env->CallObjectMethod(probe, getMethod);
    if (failed(env)) {
        return;
    }
    // The check for this last call is made by readProvider, right after readProbe returns.
    record->method = env->FromReflectedMethod(method);
}

// Returns 1 when the record is complete and 0 with an exception pending. Without the exception
// checks, a provider with two probes costs 6 calls of its own, 85 for the attributes and 9 for
// each probe, 109 in all.
jint readProvider(JNIEnv *env, jobject provider, ProviderRecord *record) {
    jclass providerClass = env->GetObjectClass(provider);
    if (failed(env)) {
        return 0;
    }
    jmethodID getProbes = env->GetMethodID(providerClass, "getProbes", "()[Lnorv/tracing/dtrace/DTraceProbe;");
    if (failed(env)) {
        return 0;
    }
    auto probes = static_cast<jobjectArray>(env->CallObjectMethod(provider, getProbes));
    if (failed(env)) {
        return 0;
    }
    record->probeCount = env->GetArrayLength(probes);
    if (failed(env)) {
        return 0;
    }
    // The array belongs to the record from here on. The early returns below do not free it,
    // because activate releases it on success and failure alike.
    record->probes =
        static_cast<ProbeRecord *>(MELVOR_calloc(SITE_TAG, widenCount(record->probeCount), sizeof(ProbeRecord)));
    jmethodID getProviderName = env->GetMethodID(providerClass, "getProviderName", "()Ljava/lang/String;");
    if (failed(env)) {
        return 0;
    }
    record->name = static_cast<jstring>(env->CallObjectMethod(provider, getProviderName));
    if (failed(env)) {
        return 0;
    }
    for (const AnnotationTriple &attributes : kAnnotationTriples) {
        readAttributeTriple(attributes.annotationClass, env, provider, &(record->*attributes.triple));
        // readAttributeTriple returns nothing, so the pending exception is its only sign of
        // failure.
        if (failed(env)) {
            return 0;
        }
    }
    for (jint index = 0; index < record->probeCount; index++) {
        jobject probe = env->GetObjectArrayElement(probes, index);
        if (failed(env)) {
            return 0;
        }
        readProbe(env, probe, &record->probes[index]);
        if (failed(env)) {
            return 0;
        }
    }
    return 1;
}

}  // namespace

extern "C" {

JNIEXPORT jboolean JNICALL Java_norv_tracing_dtrace_bench_Floor_isSupported(JNIEnv *env, jclass) {
    const FloorHost *points = getHost();
    if (points == nullptr) {
        return JNI_FALSE;
    }
    return points->IsSupported(env) != 0 ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT jlong JNICALL Java_norv_tracing_dtrace_bench_Floor_activate(JNIEnv *env, jclass, jstring moduleName,
                                                                      jobjectArray providers) {
    const FloorHost *points = getHost();
    if (points == nullptr) {
        return 0;
    }
    jint count = env->GetArrayLength(providers);
    if (failed(env)) {
        return 0;
    }
    // Zeroed memory matters for the clean-up: a record that was never reached has a null probes
    // pointer, not garbage.
    auto *records = static_cast<ProviderRecord *>(MELVOR_calloc(SITE_TAG, widenCount(count), sizeof(ProviderRecord)));
    jint index = 0;
    for (; index < count; index++) {
        jobject provider = env->GetObjectArrayElement(providers, index);
        if (failed(env)) {
            break;
        }
        if (readProvider(env, provider, &records[index]) == 0) {
            break;
        }
    }
    jlong handle = 0;
    // Only a full read reaches the host. With three providers and a failure in the second, index
    // stops at 1, Activate is skipped and 0 is returned. An empty array passes this test and does
    // reach the host, with a count of 0.
    if (index == count) {
        handle = points->Activate(env, 1, moduleName, count, records);
    }
    // Covers every record, not just those read, since the one that failed may already own its
    // array. The host can use the records only during Activate, as they are freed straight after
    // it.
    for (jint released = 0; released < count; released++) {
        MELVOR_free(SITE_TAG, records[released].probes);
    }
    MELVOR_free(SITE_TAG, records);
    return handle;
}

JNIEXPORT void JNICALL Java_norv_tracing_dtrace_bench_Floor_dispose(JNIEnv *env, jclass, jlong handle) {
    const FloorHost *points = host.load(std::memory_order_acquire);
    // Zero is what activate returns when nothing was activated, so disposing of it does nothing.
    if (points == nullptr || handle == 0) {
        return;
    }
    points->Dispose(env, handle);
}

JNIEXPORT jboolean JNICALL Java_norv_tracing_dtrace_bench_Floor_isEnabled(JNIEnv *env, jclass, jobject method) {
    const FloorHost *points = host.load(std::memory_order_acquire);
    if (points == nullptr || method == nullptr) {
        return JNI_FALSE;
    }
    jmethodID probeMethod = env->FromReflectedMethod(method);
    // The host's byte is passed on unchanged, so a 7 arrives as 7, whereas isSupported turns a
    // nonzero answer into JNI_TRUE.
    return points->IsProbeEnabled(env, probeMethod);
}

}  // extern "C"
