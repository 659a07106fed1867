/*
 * A stand-in for the host VM's allocator, in a module that is not jvm.dll, so
 * that the lookup unit can be run in a process where no jvm.dll is loaded. It
 * records every call, and can be told to refuse the next allocation.
 */
#ifndef VETL_TESTS_WINDOWS_TEST_ALLOCATOR_H
#define VETL_TESTS_WINDOWS_TEST_ALLOCATOR_H

#include <stddef.h>

#include <jni.h>

#ifdef TEST_ALLOCATOR_BUILDING
#define TEST_ALLOCATOR_API JNIEXPORT
#else
#define TEST_ALLOCATOR_API JNIIMPORT
#endif

extern "C" {

enum TestAllocatorCallKind { TEST_ALLOCATOR_MALLOC = 1, TEST_ALLOCATOR_CALLOC = 2, TEST_ALLOCATOR_FREE = 3 };

struct TestAllocatorCall {
    int kind;           // a TestAllocatorCallKind
    const char *tag;    // as the caller passed it
    size_t size;        // malloc: the size; calloc: count times size; free: 0
    const void *block;  // returned or released
};

// Forgets every call so far; with refuseNext, the next allocation returns null.
TEST_ALLOCATOR_API void testAllocator_reset(int refuseNext);
TEST_ALLOCATOR_API int testAllocator_callCount(void);
// Call `index` in order; a call of kind 0 when there is no such call.
TEST_ALLOCATOR_API TestAllocatorCall testAllocator_call(int index);
}

#endif
