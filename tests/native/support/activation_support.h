/*
 * What the activation suites share: a record of what JVM_DTraceActivate was
 * handed (taken while the call is live, since the records and names die when
 * activate0 returns), the JNI calls the reading order gives, and the check of
 * the library's allocations and releases around one activation.
 */
#ifndef VETL_TESTS_ACTIVATION_SUPPORT_H
#define VETL_TESTS_ACTIVATION_SUPPORT_H

#include <stdint.h>

#include <string>
#include <vector>

#include "fake_jni.h"
#include "framework_builder.h"
#include "vetl_host.h"

namespace vetltest {

// The log line the observer adds where the host is entered.
extern const char *const kHostEntered;

struct SeenProbe {
    std::vector<unsigned char> bytes;  // the 56 bytes of the record
    fakejni::ObjectId function = fakejni::kNull;
    fakejni::ObjectId name = fakejni::kNull;
};

struct SeenProvider {
    std::vector<unsigned char> bytes;  // the 112 bytes of the record
    fakejni::ObjectId name = fakejni::kNull;
    std::vector<SeenProbe> probes;
};

struct SeenActivation {
    fakejni::FakeJni *jni = nullptr;
    int calls = 0;
    JNIEnv *env = nullptr;
    jint version = 0;
    fakejni::ObjectId moduleName = fakejni::kNull;
    jint providerCount = 0;
    const void *providers = nullptr;
    std::vector<SeenProvider> records;
    int64_t liveLocalRefs = 0;  // at the moment of the host call
    int64_t raisingCalls = 0;
};

// Starts recording the next activations of `jni` into `seen`; the fixture's
// TearDown removes the observer.
void observeActivations(fakejni::FakeJni *jni, SeenActivation *seen);

// Reads a field of a record's bytes at its offset.
template <typename Field>
Field fieldAt(const std::vector<unsigned char> &bytes, size_t offset);

// activate0's JNI calls for these providers, read to the end, in the order of
// the reading steps, with the check after every call that may raise.
// PushLocalFrame, PopLocalFrame and DeleteLocalRef are left out.
std::vector<std::string> expectedReading(const std::vector<fakejni::ProviderPlan> &plans);

// Adds a failure unless the library's events of one activation of `count`
// providers are none at all (stopped before the provider array), or: the
// provider array obtained zero-filled, then the probe
// arrays of the providers reached; then, unless the provider array could not
// be had, the probe array of every record released in index order (null for
// records never given one), then the provider array; each of the four sites
// with a tag of its own.
void expectArraysReleasedInOrder(const std::vector<vetlhost_Event> &events, size_t count);

// How often the log holds this call text, or a call of this function.
int64_t countCalls(const fakejni::FakeJni &jni, const std::string &text);
int64_t countFunction(const fakejni::FakeJni &jni, const std::string &function);

}  // namespace vetltest

#endif
