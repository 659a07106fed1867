// What a test reaches in a loaded object from outside the registry: its load
// base, a probe's semaphore (found through the notes, as a tracer finds it),
// and its stubs, which a test may redirect to a recorder of its own.
#ifndef VETL_TESTS_USDT_LOADED_OBJECT_H
#define VETL_TESTS_USDT_LOADED_OBJECT_H

#include <stdint.h>

#include <string>
#include <vector>

namespace usdttest {

// The load base of an object the process has loaded, or 0.
uintptr_t loadBase(const std::string &path);

// The semaphore of a probe name in a loaded object, or null.
uint16_t *semaphoreOf(const std::string &path, const std::string &probe);

void setSemaphore(uint16_t *semaphore, uint16_t value);

// The run-time stub addresses of a loaded object, in note order.
std::vector<uintptr_t> stubsOf(const std::string &path);

// A function of the stubs' twelve words.
using StubTarget = void (*)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t,
                            uint64_t, uint64_t, uint64_t);

// Makes the stub at address jump to target, the arguments where the call put
// them (registers and stack).
bool redirectStub(uintptr_t stub, StubTarget target);

// Whether /proc/self/maps maps a file whose name contains text.
bool mapped(const std::string &text);

}  // namespace usdttest

#endif
