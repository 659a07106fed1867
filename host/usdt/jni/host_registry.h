/*
 * The one registry of the host module, shared by the tracing entry points and
 * the firing natives. Made on first use and never destroyed: the library and
 * Java threads may still call in while the process exits.
 */
#ifndef VETL_USDT_HOST_REGISTRY_H
#define VETL_USDT_HOST_REGISTRY_H

#include "usdt_registry.h"

namespace usdt {

Registry &hostRegistry();

}  // namespace usdt

#endif
