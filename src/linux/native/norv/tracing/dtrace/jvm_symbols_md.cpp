/*
 * Linux binding to the host VM module.
 *
 * The allocator functions are undefined symbols of this library, bound from the
 * process's global scope when it loads, as the imports from jvm.dll are on
 * Windows. So the host VM module is, by definition, the loaded module that
 * defines MELVOR_malloc, and the tracing entry points are looked up in that
 * module alone, never in whatever else the process has loaded.
 */
#include <dlfcn.h>

#include "host_allocator.h"
#include "jvm_symbols.h"

namespace {

struct HostModule {
    void *handle;  // from dlopen, closed again by the lookup
    void *base;    // where the module is mapped, to tell its symbols from its dependencies'
};

// Opens the module that defines the imported allocator. RTLD_NOLOAD never loads
// anything; the matching dlclose gives back the one reference this takes, so
// the module's count ends as it began.
bool openHostModule(HostModule *module) {
    Dl_info info;
    if (dladdr(reinterpret_cast<void *>(&MELVOR_malloc), &info) == 0 || info.dli_fname == nullptr) {
        return false;
    }
    module->base = info.dli_fbase;
    module->handle = dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
    return module->handle != nullptr;
}

// dlsym on a handle also searches the module's dependencies; a name that only
// a dependency defines is not the host's and counts as missing.
template <typename Function>
Function resolve(const HostModule &module, const char *name) {
    void *symbol = dlsym(module.handle, name);
    Dl_info info;
    if (symbol == nullptr || dladdr(symbol, &info) == 0 || info.dli_fbase != module.base) {
        return nullptr;
    }
    return reinterpret_cast<Function>(symbol);
}

}  // namespace

TraceEntryPoints *lookupTraceEntryPoints() {
    auto *points = static_cast<TraceEntryPoints *>(MELVOR_malloc(SITE_TAG, sizeof(TraceEntryPoints)));
    if (points == nullptr) {
        return nullptr;
    }

    HostModule module;
    if (!openHostModule(&module)) {
        MELVOR_free(SITE_TAG, points);
        return nullptr;
    }

    points->GetVersion = resolve<JVM_DTraceGetVersion_t>(module, "JVM_DTraceGetVersion");
    points->IsSupported = resolve<JVM_DTraceIsSupported_t>(module, "JVM_DTraceIsSupported");
    points->Activate = resolve<JVM_DTraceActivate_t>(module, "JVM_DTraceActivate");
    points->Dispose = resolve<JVM_DTraceDispose_t>(module, "JVM_DTraceDispose");
    points->IsProbeEnabled = resolve<JVM_DTraceIsProbeEnabled_t>(module, "JVM_DTraceIsProbeEnabled");
    dlclose(module.handle);

    if (points->GetVersion == nullptr || points->IsSupported == nullptr || points->Activate == nullptr ||
        points->Dispose == nullptr || points->IsProbeEnabled == nullptr) {
        MELVOR_free(SITE_TAG, points);
        return nullptr;
    }
    return points;
}
