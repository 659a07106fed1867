/*
 * A probe's argument kinds from its Java method's descriptor, as JVMTI's
 * GetMethodName gives it: "(ILjava/lang/String;)V".
 */
#ifndef VETL_USDT_METHOD_DESCRIPTOR_H
#define VETL_USDT_METHOD_DESCRIPTOR_H

#include <vector>

#include "usdt_vocabulary.h"

namespace usdt {

// One kind per parameter: byte, short, int and long keep their sign; boolean,
// char, the raw bits of float and double, and references (a pointer to text,
// or 0) have none. False for a malformed descriptor.
bool argumentKindsOf(const char *descriptor, std::vector<ArgumentKind> *kinds);

}  // namespace usdt

#endif
