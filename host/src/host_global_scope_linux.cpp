/*
 * The reference host's JNI_OnLoad on Linux. System.load opens a module in a
 * scope of its own, where the library, which binds the allocator from the
 * process's global scope, cannot see it; so when a JVM loads the host by file
 * (the host system property of norv.tracing.dtrace.JVM, or vetl.host.library)
 * it opens itself again into the global scope. A host preloaded with
 * LD_PRELOAD is global already, and this changes nothing for it.
 */
#include <dlfcn.h>

#include "host_exports.h"

namespace {

// The global opening, kept for the life of the process: the JVM never
// unloads a module of the application's class loader, and the library's
// bindings to the allocator must outlive every other reference.
void *globalOpening = nullptr;

}  // namespace

extern "C" VETLHOST_EXPORT jint JNICALL JNI_OnLoad(JavaVM *, void *) {
    Dl_info module;
    // Any address inside this module names its file.
    if (dladdr(&globalOpening, &module) == 0 || module.dli_fname == nullptr) {
        return JNI_ERR;
    }
    // RTLD_NOLOAD: only the module already mapped is promoted, never a
    // second copy from a file that was replaced since.
    void *opening = dlopen(module.dli_fname, RTLD_NOLOAD | RTLD_NOW | RTLD_GLOBAL);
    if (opening == nullptr) {
        return JNI_ERR;
    }
    if (globalOpening == nullptr) {
        globalOpening = opening;
    } else {
        dlclose(opening);  // a later JVM load of the same file: one kept opening is enough
    }
    return JNI_VERSION_1_8;
}
