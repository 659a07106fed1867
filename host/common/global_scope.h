/*
 * What both hosts do when a JVM loads them by file. System.load opens a
 * module in a scope of its own, where the library, which binds the allocator
 * and the tracing entry points from the process's global scope, cannot see
 * it; so the host opens itself again into the global scope. A host preloaded
 * with LD_PRELOAD is global already, and this changes nothing for it.
 */
#ifndef VETL_HOST_GLOBAL_SCOPE_H
#define VETL_HOST_GLOBAL_SCOPE_H

namespace vetl_host {

// Promotes the module holding anyAddress to the global scope, once per
// process; false when it cannot be, and then the library cannot bind to it.
bool promoteToGlobalScope(const void *anyAddress);

}  // namespace vetl_host

#endif
