/*
 * What the reference host exports in place of a host VM module: the
 * allocator and the tracing entry points, with C linkage and default
 * visibility (dllexport on Windows).
 */
#ifndef VETL_HOST_EXPORTS_H
#define VETL_HOST_EXPORTS_H

#include <jni.h>

#define VETLHOST_EXPORT JNIEXPORT

#endif
