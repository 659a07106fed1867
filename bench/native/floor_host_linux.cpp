/*
 * Linux lookup of the floor's host entry points: the module that defines the
 * allocator the process bound, opened without loading and searched by name.
 */
#include <dlfcn.h>

#include "floor_host.h"
#include "host_allocator.h"

namespace {

template <typename Function>
Function resolve(void *module, void *base, const char *name) {
    // dlsym on a handle also searches the module's dependencies. The address found is therefore
    // traced back to its module, and a load base other than the allocator's is refused.
    void *symbol = dlsym(module, name);
    Dl_info info;
    if (symbol == nullptr || dladdr(symbol, &info) == 0 || info.dli_fbase != base) {
        return nullptr;
    }
    return reinterpret_cast<Function>(symbol);
}

}  // namespace

bool lookupFloorHost(FloorHost *host) {
    Dl_info info;
    if (dladdr(reinterpret_cast<void *>(&MELVOR_malloc), &info) == 0 || info.dli_fname == nullptr) {
        return false;
    }
    void *module = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    if (module == nullptr) {
        return false;
    }
    host->IsSupported = resolve<JVM_DTraceIsSupported_t>(module, info.dli_fbase, "JVM_DTraceIsSupported");
    host->Activate = resolve<JVM_DTraceActivate_t>(module, info.dli_fbase, "JVM_DTraceActivate");
    host->Dispose = resolve<JVM_DTraceDispose_t>(module, info.dli_fbase, "JVM_DTraceDispose");
    host->IsProbeEnabled = resolve<JVM_DTraceIsProbeEnabled_t>(module, info.dli_fbase, "JVM_DTraceIsProbeEnabled");
    // This gives back only the reference dlopen added. The module was already loaded, so the
    // resolved pointers stay usable.
    dlclose(module);
    // On false the record may be partly filled, so a caller must go by the result and not by
    // single fields.
    return host->IsSupported != nullptr && host->Activate != nullptr && host->Dispose != nullptr &&
           host->IsProbeEnabled != nullptr;
}
