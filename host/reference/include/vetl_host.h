/*
 * Control surface of the reference host: the module that stands in for the
 * host VM in the demo and the tests. Besides the allocator and the five tracing
 * entry points that the library uses, it exports these functions so that a
 * test or the demo can inspect its accounting and registry and inject faults.
 * All of them are safe to call from any thread.
 */
#ifndef VETL_HOST_H
#define VETL_HOST_H

#include <stddef.h>
#include <stdint.h>

#include <jni.h>

#ifdef VETLHOST_BUILDING
#define VETLHOST_API JNIEXPORT
#else
#define VETLHOST_API JNIIMPORT
#endif

extern "C" {

/* Allocator accounting. A null or empty prefix selects every site tag. */

// Blocks and bytes handed out and not yet released, under tags with this prefix.
VETLHOST_API int64_t vetlhost_liveBlocks(const char *tagPrefix);
VETLHOST_API int64_t vetlhost_liveBytes(const char *tagPrefix);
// Successful allocations and releases of a block so far, under tags with this prefix.
VETLHOST_API int64_t vetlhost_allocations(const char *tagPrefix);
VETLHOST_API int64_t vetlhost_releases(const char *tagPrefix);
// The most bytes live at once since the last reset, over every tag.
VETLHOST_API int64_t vetlhost_peakBytes(void);
VETLHOST_API void vetlhost_resetPeak(void);
// Releases of a block the allocator never handed out, or handed out and
// already took back; such a block is left alone.
VETLHOST_API int64_t vetlhost_badReleases(void);
// Writes a text listing every live block by tag into buffer (always
// terminated when capacity > 0) and returns the length of the whole text.
VETLHOST_API size_t vetlhost_leakReport(char *buffer, size_t capacity);

// Makes the allocation that comes after `skip` further allocations under tags
// with this prefix fail (return null). Several rules may be armed at once; each
// fires once. A failed allocation counts as neither allocation nor block.
VETLHOST_API void vetlhost_failAllocation(const char *tagPrefix, int64_t skip);
VETLHOST_API void vetlhost_clearFailures(void);

/* Allocator event log, off until started; for checking orders exactly. */

enum vetlhost_EventKind { VETLHOST_MALLOC = 1, VETLHOST_CALLOC = 2, VETLHOST_FREE = 3 };

struct vetlhost_Event {
    int kind;           // a vetlhost_EventKind
    const char *tag;    // the site tag as the caller passed it
    uint64_t count;     // calloc: element count; malloc: size; free: 0
    uint64_t size;      // calloc: element size; malloc: size; free: 0
    const void *block;  // the block returned or released (null when none)
};

VETLHOST_API void vetlhost_startEventLog(void);  // clears and starts recording
VETLHOST_API void vetlhost_stopEventLog(void);
VETLHOST_API int64_t vetlhost_eventCount(void);
// Copies event `index` into `event`; returns 0 when there is no such event.
VETLHOST_API int vetlhost_event(int64_t index, vetlhost_Event *event);

/* Tracing registry. */

// The byte that JVM_DTraceIsSupported returns; 1 unless set.
VETLHOST_API void vetlhost_setSupported(jboolean value);
// While set, JVM_DTraceActivate registers nothing and returns 0.
VETLHOST_API void vetlhost_setRefuseActivation(int refuse);
// Sets the byte that JVM_DTraceIsProbeEnabled returns for a probe method of a
// live activation. Returns how many live probes have that method; with none,
// nothing is set.
VETLHOST_API int64_t vetlhost_setProbeEnabled(jmethodID method, jboolean value);
// Calls of each tracing entry point so far, by its name ("JVM_DTraceActivate").
VETLHOST_API int64_t vetlhost_entryPointCalls(const char *name);
// Live activations.
VETLHOST_API int64_t vetlhost_activationCount(void);
// Writes the registry as a table, as vetlhost_leakReport does.
VETLHOST_API size_t vetlhost_registryTable(char *buffer, size_t capacity);

// Called by JVM_DTraceActivate with its arguments as they arrive, before it
// copies anything, while the records are still alive. Null removes it.
typedef void (*vetlhost_ActivateObserver)(void *context, JNIEnv *env, jint version, jstring moduleName,
                                          jint providerCount, const void *providers);
VETLHOST_API void vetlhost_observeActivate(vetlhost_ActivateObserver observer, void *context);

/* What one live activation holds, as the host copied it. */

struct vetlhost_Probe {
    const char *function;  // null when the library passed a null name
    const char *name;
    jmethodID method;
};

struct vetlhost_Provider {
    const char *name;
    int32_t probeCount;
    int32_t attributes[15];  // provider, module, function, name, args; each name, data, dependency
    const vetlhost_Probe *probes;
};

// Calls visit once with the module name and providers of the activation with
// this handle, under the registry's lock (so visit must not call back into the
// host). Returns 0, without calling visit, when no such activation is live.
typedef void (*vetlhost_ActivationVisitor)(void *context, const char *moduleName, int32_t providerCount,
                                           const vetlhost_Provider *providers);
VETLHOST_API int vetlhost_visitActivation(jlong handle, vetlhost_ActivationVisitor visit, void *context);
}

#endif
