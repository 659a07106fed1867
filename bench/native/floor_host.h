/*
 * The host entry points that the floor natives call, found in the host module
 * the way the library finds them.
 */
#ifndef VETL_BENCH_FLOOR_HOST_H
#define VETL_BENCH_FLOOR_HOST_H

#include "jvm_symbols.h"

struct FloorHost {
    JVM_DTraceIsSupported_t IsSupported;
    JVM_DTraceActivate_t Activate;
    JVM_DTraceDispose_t Dispose;
    JVM_DTraceIsProbeEnabled_t IsProbeEnabled;
};

// Fills the record from the loaded module that defines MELVOR_malloc; false
// when that module or one of the four is missing.
bool lookupFloorHost(FloorHost *host);

#endif
