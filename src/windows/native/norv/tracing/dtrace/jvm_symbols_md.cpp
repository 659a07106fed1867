/*
 * Windows binding to the host VM module, jvm.dll.
 *
 * GetModuleHandleA finds the module only if it is already loaded and takes no
 * reference to it, so nothing is given back and the count is left as it was.
 * The allocator is imported from jvm.dll, so the module is always loaded once
 * this library is.
 */
#include <windows.h>

#include "host_allocator.h"
#include "jvm_symbols.h"

namespace {

template <typename Function>
Function resolve(HMODULE module, const char *name) {
    return reinterpret_cast<Function>(reinterpret_cast<void *>(GetProcAddress(module, name)));
}

}  // namespace

TraceEntryPoints *lookupTraceEntryPoints() {
    auto *points = static_cast<TraceEntryPoints *>(MELVOR_malloc(SITE_TAG, sizeof(TraceEntryPoints)));
    if (points == nullptr) {
        return nullptr;
    }

    HMODULE module = GetModuleHandleA("jvm.dll");
    if (module == nullptr) {
        MELVOR_free(SITE_TAG, points);
        return nullptr;
    }

    points->GetVersion = resolve<JVM_DTraceGetVersion_t>(module, "JVM_DTraceGetVersion");
    points->IsSupported = resolve<JVM_DTraceIsSupported_t>(module, "JVM_DTraceIsSupported");
    points->Activate = resolve<JVM_DTraceActivate_t>(module, "JVM_DTraceActivate");
    points->Dispose = resolve<JVM_DTraceDispose_t>(module, "JVM_DTraceDispose");
    points->IsProbeEnabled = resolve<JVM_DTraceIsProbeEnabled_t>(module, "JVM_DTraceIsProbeEnabled");

    if (points->GetVersion == nullptr || points->IsSupported == nullptr || points->Activate == nullptr ||
        points->Dispose == nullptr || points->IsProbeEnabled == nullptr) {
        MELVOR_free(SITE_TAG, points);
        return nullptr;
    }
    return points;
}
