/*
 * The one registry of the host module, shared by the tracing entry points and
 * the firing natives. Made on first use and never destroyed: the library and
 * Java threads may still call in while the process exits.
 */
#ifndef VETL_USDT_HOST_REGISTRY_H
#define VETL_USDT_HOST_REGISTRY_H

#include <jni.h>

#include <string>

#include "usdt_registry.h"

namespace usdt {

Registry &hostRegistry();

// No C++ exception may cross into the VM: a failed allocation becomes this,
// pending (unless an exception is pending already).
void throwOutOfMemory(JNIEnv *env);

// Leaves a new exception of the named class pending, its message from real UTF-8.
void throwWithMessage(JNIEnv *env, const char *className, const std::string &utf8);

}  // namespace usdt

#endif
