/*
 * Looks at activations from the host's side and checks them against what the fakes logged.
 * observeActivations registers a callback that copies the raw provider and probe records during
 * the host call, because the library releases its arrays; tests then pick fields out of the copies
 * by offset. Two further helpers work on logs: one derives from the plans the JNI calls of an
 * undisturbed read, the other checks the order in which arrays are taken and released. The
 * counting functions search the call log of a FakeJni.
 */
#include "activation_support.h"

#include <gtest/gtest.h>
#include <string.h>

#include <set>

#include "hosted_test.h"

namespace vetltest {

using fakejni::FakeJni;
using fakejni::ObjectId;
using fakejni::ProviderPlan;

const char *const kHostEntered = "[JVM_DTraceActivate]";

namespace {

// Written out as numbers instead of taken from a library type, so that a change in the library's
// record layout shows up as a failing test.
const size_t kProviderSize = 112;
const size_t kProbeSize = 56;

// Runs inside the host call, with the SeenActivation given to observeActivations as its context.
// The call count adds up over activations, while the other fields are overwritten and so describe
// the latest one.
void record(void *context, JNIEnv *env, jint version, jstring moduleName, jint providerCount, const void *providers) {
    SeenActivation *seen = static_cast<SeenActivation *>(context);
    FakeJni &jni = *seen->jni;
    jni.note(kHostEntered);
    seen->calls++;
    seen->env = env;
    seen->version = version;
    seen->moduleName = jni.objectOf(moduleName);
    seen->providerCount = providerCount;
    seen->providers = providers;
    seen->liveLocalRefs = jni.liveLocalRefs();
    seen->raisingCalls = jni.raisingCalls();
    seen->records.clear();
    const unsigned char *bytes = static_cast<const unsigned char *>(providers);
    // A null array leaves the records empty whatever the count says; the count itself stays in
    // providerCount for the test to judge.
    for (jint index = 0; index < providerCount && bytes != nullptr; index++) {
        SeenProvider provider;
        // Constructed, not assign()ed: GCC 12 at -O3 warns of a null argument (-Wnonnull) in an assign()
        // inlined on an empty vector.
        provider.bytes = std::vector<unsigned char>(bytes + kProviderSize * size_t(index),
                                                    bytes + kProviderSize * size_t(index + 1));
        provider.name = jni.objectOf(fieldAt<jobject>(provider.bytes, 0));
        // This pointer comes from the copy but still leads into the library's memory, so the probe
        // records must be copied too before the callback returns.
        const unsigned char *probes = fieldAt<const unsigned char *>(provider.bytes, 8);
        jint probeCount = fieldAt<jint>(provider.bytes, 16);
        for (jint probe = 0; probe < probeCount && probes != nullptr; probe++) {
            SeenProbe seenProbe;
            seenProbe.bytes = std::vector<unsigned char>(probes + kProbeSize * size_t(probe),
                                                         probes + kProbeSize * size_t(probe + 1));
            // The first eight bytes of a probe record aren't decoded here; they stay in the copy,
            // where fieldAt can read them.
            seenProbe.function = jni.objectOf(fieldAt<jobject>(seenProbe.bytes, 8));
            seenProbe.name = jni.objectOf(fieldAt<jobject>(seenProbe.bytes, 16));
            provider.probes.push_back(seenProbe);
        }
        seen->records.push_back(provider);
    }
}

// A null text matches nothing, as strncmp must not be given one.
bool hasPrefix(const char *text, const char *prefix) {
    return text != nullptr && strncmp(text, prefix, strlen(prefix)) == 0;
}

}  // namespace

// Only the pointers are kept, so both objects must outlive the last activation observed.
void observeActivations(FakeJni *jni, SeenActivation *seen) {
    seen->jni = jni;
    vetlhost_observeActivate(&record, seen);
}

// Copies with memcpy because a byte vector promises no alignment for Field. A field that doesn't
// fit gives zero: a jint at offset 110 of a 112-byte record would end at 114. A zero can therefore
// also mean that the record was too short.
template <typename Field>
Field fieldAt(const std::vector<unsigned char> &bytes, size_t offset) {
    Field field{};
    if (offset + sizeof field <= bytes.size()) {
        memcpy(&field, bytes.data() + offset, sizeof field);
    }
    return field;
}

// The template's body is in this source file, so a field type used from elsewhere needs an
// instantiation here or the test won't link.
template jint fieldAt<jint>(const std::vector<unsigned char> &, size_t);
template jobject fieldAt<jobject>(const std::vector<unsigned char> &, size_t);
template jmethodID fieldAt<jmethodID>(const std::vector<unsigned char> &, size_t);
template const unsigned char *fieldAt<const unsigned char *>(const std::vector<unsigned char> &, size_t);

// Describes a read in which nothing fails: the behaviors and null elements of the plans are
// ignored. One provider with one probe gives 209 entries: 2 for the array length, 14 for the
// provider, 5 times 35 for its attributes and 18 for the probe.
std::vector<std::string> expectedReading(const std::vector<ProviderPlan> &plans) {
    struct ValueMethod {
        const char *name;
        const char *valueClass;
    };
    const ValueMethod valueMethods[] = {{"getNameStabilityFor", fakejni::kStabilityLevelClass},
                                        {"getDataStabilityFor", fakejni::kStabilityLevelClass},
                                        {"getDependencyClassFor", fakejni::kDependencyClassClass}};
    std::vector<std::string> calls;
    // Pairs a call with the exception check that has to follow it before the next JNI call.
    auto checked = [&calls](const std::string &call) {
        calls.push_back(call);
        calls.push_back("ExceptionOccurred");
    };
    checked("GetArrayLength");
    for (size_t index = 0; index < plans.size(); index++) {
        std::string providerClass = "test/Provider" + std::to_string(index);
        checked("GetObjectArrayElement " + std::to_string(index));
        checked("GetObjectClass " + providerClass);
        checked("GetMethodID getProbes");
        checked("CallObjectMethod getProbes");
        checked("GetArrayLength");
        checked("GetMethodID getProviderName");
        checked("CallObjectMethod getProviderName");
        for (const char *annotation : fakejni::kAnnotationClasses) {
            // The provider's class is fetched anew for each annotation, not reused from the start
            // of the provider.
            checked("GetObjectClass " + providerClass);
            checked(std::string("FindClass ") + annotation);
            for (const ValueMethod &method : valueMethods) {
                checked(std::string("GetMethodID ") + method.name);
                checked(std::string("CallObjectMethod ") + method.name);
                checked(std::string("GetObjectClass ") + method.valueClass);
                checked("GetMethodID getEncoding");
                checked("CallIntMethod getEncoding");
            }
            calls.push_back("ExceptionOccurred");  // after the triple
        }
        // Probes are read only after all five attribute triples, although the probe array was
        // fetched before them.
        for (size_t probe = 0; probe < plans[index].probes.size(); probe++) {
            checked("GetObjectArrayElement " + std::to_string(probe));
            checked("GetObjectClass " + providerClass + "$Probe" + std::to_string(probe));
            for (const char *method : {"getFunctionName", "getProbeName", "getMethod"}) {
                checked(std::string("GetMethodID ") + method);
                checked(std::string("CallObjectMethod ") + method);
            }
            calls.push_back("FromReflectedMethod");
            calls.push_back("ExceptionOccurred");  // after the probe
        }
    }
    return calls;
}

// Checks that arrays go back in record order, the provider array last. With two providers and a
// stop after the first probe array, the log reads calloc P, calloc A, free A, free null, free P:
// each record is released, even one that never got an array.
void expectArraysReleasedInOrder(const std::vector<vetlhost_Event> &allEvents, size_t count) {
    std::vector<vetlhost_Event> events;
    for (const vetlhost_Event &event : allEvents) {
        if (hasPrefix(event.tag, kLibraryTagPrefix)) {
            events.push_back(event);
        }
    }
    if (events.empty()) {
        return;  // stopped before the provider array was asked for
    }
    const vetlhost_Event &providerArray = events[0];
    EXPECT_EQ(providerArray.kind, VETLHOST_CALLOC);
    EXPECT_EQ(providerArray.count, count);
    EXPECT_EQ(providerArray.size, kProviderSize);
    size_t next = 1;
    std::vector<const void *> probeArrays;
    std::set<std::string> probeTags;
    // The run of callocs ends at the first release. A probe array that couldn't be had is listed
    // as null, which its release must then match.
    for (; next < events.size() && events[next].kind == VETLHOST_CALLOC; next++) {
        EXPECT_EQ(events[next].size, kProbeSize);
        probeArrays.push_back(events[next].block);
        probeTags.insert(events[next].tag);
    }
    EXPECT_LE(probeArrays.size(), count);
    EXPECT_LE(probeTags.size(), 1u) << "every probe array comes from one site";
    // For zero records calloc may return null without having failed, so an empty array goes on to
    // expect its single release.
    if (providerArray.block == nullptr && count > 0) {
        EXPECT_EQ(next, events.size()) << "nothing to release when the provider array could not be had";
        return;
    }
    // Stops here on a mismatch, because the loop below indexes events by count.
    ASSERT_EQ(events.size() - next, count + 1) << "one release per record and one for the provider array";
    std::set<std::string> releaseTags;
    for (size_t index = 0; index < count; index++) {
        const vetlhost_Event &release = events[next + index];
        EXPECT_EQ(release.kind, VETLHOST_FREE);
        EXPECT_EQ(release.block, index < probeArrays.size() ? probeArrays[index] : nullptr) << "record " << index;
        releaseTags.insert(release.tag);
    }
    const vetlhost_Event &last = events.back();
    EXPECT_EQ(last.kind, VETLHOST_FREE);
    EXPECT_EQ(last.block, providerArray.block);
    EXPECT_LE(releaseTags.size(), 1u) << "every probe array goes back through one site";

    // Two sites sharing a tag would make the set smaller than the sum. With probe arrays in play
    // that sum is 4, and with no records it is 2.
    std::set<std::string> sites = {providerArray.tag, last.tag};
    sites.insert(probeTags.begin(), probeTags.end());
    sites.insert(releaseTags.begin(), releaseTags.end());
    EXPECT_EQ(sites.size(), 2 + probeTags.size() + releaseTags.size()) << "each site has a tag of its own";
}

// Compares the whole description, so "GetMethodID getProbes" is told apart from other GetMethodID
// calls.
int64_t countCalls(const FakeJni &jni, const std::string &text) {
    int64_t count = 0;
    for (const fakejni::Call &call : jni.calls()) {
        if (fakejni::describe(call) == text) {
            count++;
        }
    }
    return count;
}

// Compares the function name alone, so calls count together whatever their arguments.
int64_t countFunction(const FakeJni &jni, const std::string &function) {
    int64_t count = 0;
    for (const fakejni::Call &call : jni.calls()) {
        if (call.function == function) {
            count++;
        }
    }
    return count;
}

}  // namespace vetltest
