/*
 * The allocator functions the lookup unit imports, over the C heap, with a
 * record of every call. Tests call it from one thread.
 */
#include <stdlib.h>

#define TEST_ALLOCATOR_BUILDING
#include "test_allocator.h"

namespace {

const int kMaxCalls = 64;
TestAllocatorCall calls[kMaxCalls];
int callCount = 0;
int refuseNext = 0;

void record(int kind, const char *tag, size_t size, const void *block) {
    if (callCount < kMaxCalls) {
        calls[callCount] = TestAllocatorCall{kind, tag, size, block};
    }
    callCount++;
}

void *allocate(int kind, const char *tag, size_t size, bool zeroed) {
    void *block = nullptr;
    if (refuseNext != 0) {
        refuseNext = 0;
    } else {
        block = zeroed ? calloc(size == 0 ? 1 : size, 1) : malloc(size == 0 ? 1 : size);
    }
    record(kind, tag, size, block);
    return block;
}

}  // namespace

extern "C" {

// The signatures of the host VM's allocator (see host_allocator.h).
JNIEXPORT void *MELVOR_malloc(const char *tag, size_t size) {
    return allocate(TEST_ALLOCATOR_MALLOC, tag, size, false);
}

JNIEXPORT void *MELVOR_calloc(const char *tag, size_t count, size_t size) {
    return allocate(TEST_ALLOCATOR_CALLOC, tag, count * size, true);
}

JNIEXPORT void MELVOR_free(const char *tag, void *block) {
    record(TEST_ALLOCATOR_FREE, tag, 0, block);
    free(block);
}

TEST_ALLOCATOR_API void testAllocator_reset(int refuse) {
    callCount = 0;
    refuseNext = refuse;
}

TEST_ALLOCATOR_API int testAllocator_callCount(void) { return callCount; }

TEST_ALLOCATOR_API TestAllocatorCall testAllocator_call(int index) {
    if (index < 0 || index >= callCount || index >= kMaxCalls) {
        return TestAllocatorCall{0, nullptr, 0, nullptr};
    }
    return calls[index];
}
}
