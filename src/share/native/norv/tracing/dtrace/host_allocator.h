/*
 * The host VM module's allocator, imported at load time, and the site tags
 * that every allocation and release passes to it.
 */
#ifndef NORV_TRACING_DTRACE_HOST_ALLOCATOR_H
#define NORV_TRACING_DTRACE_HOST_ALLOCATOR_H

#include <stddef.h>

#include <jni.h>

// The allocator takes 64-bit sizes; size_t is that on both targets.
static_assert(sizeof(size_t) == 8, "the host allocator takes 64-bit sizes");

extern "C" {
JNIIMPORT void *MELVOR_malloc(const char *tag, size_t size);
JNIIMPORT void *MELVOR_calloc(const char *tag, size_t count, size_t size);
JNIIMPORT void MELVOR_free(const char *tag, void *block);
}

/*
 * SITE_TAG expands to a static text "JDK <source path>:<line>" naming the call
 * site. The build defines VETL_SOURCE_PATH per source file as the path from the
 * project root, so no path of the build machine reaches the binary.
 */
#ifndef VETL_SOURCE_PATH
#error "VETL_SOURCE_PATH must name this source file relative to the project root"
#endif
#define VETL_STRINGIFY_(x) #x
#define VETL_STRINGIFY(x) VETL_STRINGIFY_(x)
#define SITE_TAG ("JDK " VETL_SOURCE_PATH ":" VETL_STRINGIFY(__LINE__))

/*
 * Converts a JNI count to the allocator's 64-bit size the way the host expects
 * it: widened with its sign, so a negative count becomes a size no allocator
 * can satisfy rather than a small one.
 */
inline size_t widenCount(jint count) { return static_cast<size_t>(static_cast<jlong>(count)); }

#endif
