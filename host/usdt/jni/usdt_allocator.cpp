/*
 * The allocator the library imports from its host: the C heap, with nothing
 * counted, since this host serves real programs and is on their hot path.
 */
#include <stdint.h>
#include <stdlib.h>

#include <jni.h>

extern "C" {

JNIEXPORT void *MELVOR_malloc(const char *, size_t size) { return malloc(size == 0 ? 1 : size); }

JNIEXPORT void *MELVOR_calloc(const char *, size_t count, size_t size) {
    if (count == 0 || size == 0) {
        return calloc(1, 1);  // a zero-sized request still gets a block
    }
    return count > SIZE_MAX / size ? nullptr : calloc(count, size);
}

JNIEXPORT void MELVOR_free(const char *, void *block) { free(block); }

}  // extern "C"
