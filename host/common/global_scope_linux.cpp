#include "global_scope.h"

#include <dlfcn.h>

#include <mutex>

namespace vetl_host {

namespace {

// The global opening, kept for the life of the process: the JVM never
// unloads a module of the application's class loader, and the library's
// bindings to the allocator must outlive every other reference.
void *globalOpening = nullptr;
std::mutex globalOpeningLock;

}  // namespace

bool promoteToGlobalScope(const void *anyAddress) {
    Dl_info module;
    if (dladdr(anyAddress, &module) == 0 || module.dli_fname == nullptr) {
        return false;
    }
    // RTLD_NOLOAD: only the module already mapped is promoted, never a
    // second copy from a file that was replaced since.
    void *opening = dlopen(module.dli_fname, RTLD_NOLOAD | RTLD_NOW | RTLD_GLOBAL);
    if (opening == nullptr) {
        return false;
    }
    std::lock_guard<std::mutex> guard(globalOpeningLock);
    if (globalOpening == nullptr) {
        globalOpening = opening;
    } else {
        dlclose(opening);  // a later JVM load of the same file: one kept opening is enough
    }
    return true;
}

}  // namespace vetl_host
