/*
 * The reference host's JNI_OnLoad on Linux: loaded by file (the host system
 * property of norv.tracing.dtrace.JVM, or vetl.host.library), it makes
 * itself global so that the library can bind to it.
 */
#include "global_scope.h"
#include "host_exports.h"

extern "C" VETLHOST_EXPORT jint JNICALL JNI_OnLoad(JavaVM *, void *) {
    return vetl_host::promoteToGlobalScope(reinterpret_cast<const void *>(&JNI_OnLoad)) ? JNI_VERSION_1_8 : JNI_ERR;
}
