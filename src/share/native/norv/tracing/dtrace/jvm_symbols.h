/*
 * The host VM's five tracing entry points, found by name at run time, and the
 * platform unit that finds them.
 */
#ifndef NORV_TRACING_DTRACE_JVM_SYMBOLS_H
#define NORV_TRACING_DTRACE_JVM_SYMBOLS_H

#include <jni.h>

struct ProviderRecord;

extern "C" {
// Looked up so that a host without it counts as unable to trace, never called.
typedef jint(JNICALL *JVM_DTraceGetVersion_t)(JNIEnv *env);
typedef jboolean(JNICALL *JVM_DTraceIsSupported_t)(JNIEnv *env);
typedef jlong(JNICALL *JVM_DTraceActivate_t)(JNIEnv *env, jint version, jstring moduleName, jint providerCount,
                                             ProviderRecord *providers);
typedef void(JNICALL *JVM_DTraceDispose_t)(JNIEnv *env, jlong handle);
typedef jboolean(JNICALL *JVM_DTraceIsProbeEnabled_t)(JNIEnv *env, jmethodID method);
}

// Built only with all five fields non-null, in a block from the host allocator.
struct TraceEntryPoints {
    JVM_DTraceGetVersion_t GetVersion;
    JVM_DTraceIsSupported_t IsSupported;
    JVM_DTraceActivate_t Activate;
    JVM_DTraceDispose_t Dispose;
    JVM_DTraceIsProbeEnabled_t IsProbeEnabled;
};

static_assert(sizeof(TraceEntryPoints) == 40, "the record holds five pointers");

/*
 * Finds the already-loaded host VM module and resolves its five entry points,
 * all or nothing. Returns a new record that the caller keeps for the life of the
 * process, or null; nothing stays allocated on a null result and the module's
 * reference count is left as it was.
 */
TraceEntryPoints *lookupTraceEntryPoints();

#endif
