// Activation that succeeds: the JNI calls it makes, the records the host
// receives, and the local references it keeps on the way.
#include <gtest/gtest.h>
#include <stdint.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "activation_support.h"
#include "framework_builder.h"
#include "hosted_test.h"
#include "modified_utf8.h"
#include "native_calls.h"

namespace {

using fakejni::BuiltProviders;
using fakejni::kNull;
using fakejni::ObjectId;
using fakejni::ProviderPlan;
using namespace vetltest;

// Left out when the reading order is compared, so the library may place its frames and deletions
// freely there. The frame calls are checked on their own against the unfiltered log.
const std::set<std::string> kReferenceBookkeeping = {"PushLocalFrame", "PopLocalFrame", "DeleteLocalRef"};

struct ActivationTest : HostedTest {
    void SetUp() override {
        // The base set-up has to come first, because the observer is installed on the fixture's
        // jni. From then on the address of seen is held outside the test body, which is why it is
        // a member and not a local.
        HostedTest::SetUp();
        observeActivations(&jni, &seen);
    }

    SeenActivation seen;
};

// The calls before the host was entered, and those after.
std::vector<std::string> callsBeforeHost(const std::vector<std::string> &calls) {
    // Without the host's mark in the log the loop runs to the end and the whole log is returned,
    // so a host that was never entered shows up as surplus calls in the comparison.
    std::vector<std::string> before;
    for (const std::string &call : calls) {
        if (call == kHostEntered) {
            break;
        }
        before.push_back(call);
    }
    return before;
}

TEST_F(ActivationTest, JniCallsFollowTheReadingOrder) {
    std::vector<ProviderPlan> plans = {fakejni::makeProvider(0, 2), fakejni::makeProvider(1, 2)};
    BuiltProviders built = fakejni::buildProviders(jni, plans);
    // Fatal on failure, since everything below measures positions relative to the host being
    // entered.
    ASSERT_NE(callActivate(jni, jni.newString(u"module"), built.array), 0);

    std::vector<std::string> reading = callsBeforeHost(jni.callTexts(kReferenceBookkeeping));
    EXPECT_EQ(reading, expectedReading(plans));

    // The room for the names kept in the records is pushed while reading and
    // popped only after the host has copied them. Every other reference is
    // dropped once used, so at the host call only the three arguments and the
    // ten names (two providers, two per probe) are live.
    std::vector<std::string> all = jni.callTexts();
    // When the mark is missing, find gives the end and hostEntered equals the size of the log. The
    // assertion on the next line stops the test then, before the position is used.
    size_t hostEntered = size_t(std::find(all.begin(), all.end(), kHostEntered) - all.begin());
    ASSERT_LT(hostEntered, all.size());
    for (size_t index = 0; index < all.size(); index++) {
        // A push is logged with its capacity, as in "PushLocalFrame 12", so only the prefix is
        // compared. A pop has no detail and is compared whole.
        if (all[index].rfind("PushLocalFrame", 0) == 0) {
            EXPECT_LT(index, hostEntered);
        } else if (all[index] == "PopLocalFrame") {
            EXPECT_GT(index, hostEntered);
        }
    }
    EXPECT_GE(countFunction(jni, "PushLocalFrame"), 1);
    EXPECT_EQ(countFunction(jni, "PushLocalFrame"), countFunction(jni, "PopLocalFrame"));
    // 3 + 2 + 8 = 13: the arguments, one name for each provider, and a function name and a probe
    // name for each of the two probes of both providers.
    EXPECT_EQ(seen.liveLocalRefs, 3 + 2 + 2 * 4);

    // The host copies the module name and the eleven names, and nothing else.
    for (size_t index = hostEntered + 1; index < all.size(); index++) {
        const std::string &call = all[index];
        // The region has to start at 0 but its length depends on the name, so only the "0," is
        // fixed. The pop is admitted because the library leaves its frame after the host has
        // returned.
        EXPECT_TRUE(call == "GetStringUTFLength" || call == "GetStringLength" ||
                    call.rfind("GetStringUTFRegion 0,", 0) == 0 || call == "PopLocalFrame")
            << call;
    }
    // One length query for each string copied: 1 module name, 2 provider names and 8 names of
    // probes, 11 in all.
    EXPECT_EQ(countCalls(jni, "GetStringUTFLength"), 1 + 2 + 2 * 4);
}

TEST_F(ActivationTest, HostReceivesTheRecordsByteForByte) {
    std::vector<ProviderPlan> plans = {fakejni::makeProvider(0, 2), fakejni::makeProvider(1, 3),
                                       fakejni::makeProvider(2, 0)};
    plans[1].encodings[0] = -1;  // stored unchanged, whatever it means
    plans[1].encodings[14] = INT32_MIN;
    // Characters and bytes differ in this name: 8 letters, one two-byte character and one
    // surrogate pair make 11 UTF-16 units but 8 + 2 + 6 = 16 bytes of modified UTF-8.
    plans[2].name = u"provider\u00e9\U0001D11E";
    BuiltProviders built = fakejni::buildProviders(jni, plans);
    ObjectId module = jni.newString(u"the.module");
    jlong handle = callActivate(jni, module, built.array);
    ASSERT_NE(handle, 0);

    ASSERT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.env, jni.env());
    EXPECT_EQ(seen.version, 1);
    EXPECT_EQ(seen.moduleName, module);
    ASSERT_EQ(seen.providerCount, 3);
    ASSERT_EQ(seen.records.size(), 3u);
    for (size_t index = 0; index < plans.size(); index++) {
        SCOPED_TRACE("provider " + std::to_string(index));
        const SeenProvider &record = seen.records[index];
        EXPECT_EQ(record.name, built.providers[index].name);
        // The record is checked by byte offset: the probe count at 16, then 15 encodings of 4
        // bytes from 20 to 79. The comparison with 32 zeros further down also fixes the record's
        // length at 80 + 32 = 112 bytes.
        EXPECT_EQ(fieldAt<jint>(record.bytes, 16), jint(plans[index].probes.size()));
        for (size_t slot = 0; slot < 15; slot++) {
            EXPECT_EQ(fieldAt<jint>(record.bytes, 20 + 4 * slot), plans[index].encodings[slot]) << "encoding " << slot;
        }
        EXPECT_EQ(std::vector<unsigned char>(record.bytes.begin() + 80, record.bytes.end()),
                  std::vector<unsigned char>(32, 0));
        ASSERT_EQ(record.probes.size(), plans[index].probes.size());
        for (size_t probe = 0; probe < record.probes.size(); probe++) {
            SCOPED_TRACE("probe " + std::to_string(probe));
            const SeenProbe &seenProbe = record.probes[probe];
            const fakejni::BuiltProbe &expected = built.providers[index].probes[probe];
            // methodIdOf gives the same identifier each time it is asked about one reflected
            // method, so this equals what FromReflectedMethod returned to the library.
            EXPECT_EQ(fieldAt<jmethodID>(seenProbe.bytes, 0), jni.methodIdOf(expected.method));
            EXPECT_EQ(seenProbe.function, expected.function);
            EXPECT_EQ(seenProbe.name, expected.name);
            // Bytes 24 to 55 have to be zero, which makes a probe record 56 bytes long.
            EXPECT_EQ(std::vector<unsigned char>(seenProbe.bytes.begin() + 24, seenProbe.bytes.end()),
                      std::vector<unsigned char>(32, 0));
        }
    }

    // What the host kept, copied from those records while they were live.
    struct Kept {
        std::string module;
        std::vector<std::string> names;
        std::vector<vetlhost_Provider> providers;
        std::vector<std::vector<std::string>> probeNames;
    } kept;
    ASSERT_EQ(vetlhost_visitActivation(
                  handle,
                  [](void *context, const char *moduleName, int32_t count, const vetlhost_Provider *providers) {
                      // The visitor captures nothing, so that it can be passed as a plain function
                      // pointer. The results travel through the context argument instead.
                      Kept *into = static_cast<Kept *>(context);
                      into->module = moduleName;
                      for (int32_t index = 0; index < count; index++) {
                          into->names.push_back(providers[index].name);
                          into->providers.push_back(providers[index]);
                          // An entry is added even for a provider without probes, which keeps
                          // probeNames in step with providers. The check that probeNames[2] is
                          // empty relies on this.
                          into->probeNames.emplace_back();
                          for (int32_t probe = 0; probe < providers[index].probeCount; probe++) {
                              into->probeNames.back().push_back(std::string(providers[index].probes[probe].function) +
                                                                "/" + providers[index].probes[probe].name);
                          }
                      }
                  },
                  &kept),
              1);
    EXPECT_EQ(kept.module, "the.module");
    ASSERT_EQ(kept.providers.size(), 3u);
    EXPECT_EQ(kept.names[2], fakejni::modifiedUtf8(plans[2].name));
    EXPECT_EQ(kept.probeNames[1],
              (std::vector<std::string>{"function1_0/probe1_0", "function1_1/probe1_1", "function1_2/probe1_2"}));
    EXPECT_EQ(kept.providers[1].attributes[0], -1);
    EXPECT_EQ(kept.providers[1].attributes[14], INT32_MIN);
    EXPECT_EQ(kept.providers[0].attributes[7], 1007);
    EXPECT_TRUE(kept.probeNames[2].empty());
    EXPECT_EQ(vetlhost_activationCount(), 1);
    expectArraysReleasedInOrder(allocatorEvents(), 3);
}

TEST_F(ActivationTest, ProviderWithoutProbesAsksForAnEmptyProbeArray) {
    std::vector<ProviderPlan> plans = {fakejni::makeProvider(0, 0)};
    BuiltProviders built = fakejni::buildProviders(jni, plans);
    EXPECT_NE(callActivate(jni, jni.newString(u"module"), built.array), 0);
    std::vector<vetlhost_Event> events = libraryEvents();
    ASSERT_GE(events.size(), 2u);
    // The second request is the one for probes: zero elements of 56 bytes, the record size checked
    // byte by byte in the test above. No probes does not mean no request.
    EXPECT_EQ(events[1].kind, VETLHOST_CALLOC);
    EXPECT_EQ(events[1].count, 0u);
    EXPECT_EQ(events[1].size, 56u);
    EXPECT_EQ(countCalls(jni, "GetMethodID getFunctionName"), 0);
    EXPECT_EQ(seen.calls, 1);
    expectArraysReleasedInOrder(events, 1);
}

TEST_F(ActivationTest, EmptyProvidersArrayIsActivatedWithCountZero) {
    jlong handle = callActivate(jni, jni.newString(u"module"), jni.newObjectArray({}));
    EXPECT_NE(handle, 0);
    ASSERT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.providerCount, 0);
    // The unfiltered log is compared here, so this also proves that no frame is pushed and no
    // method looked up when there is nothing to read. "module" has 6 characters, hence the region
    // 0,6.
    EXPECT_EQ(jni.callTexts(),
              (std::vector<std::string>{"GetArrayLength", "ExceptionOccurred", kHostEntered, "GetStringUTFLength",
                                        "GetStringLength", "GetStringUTFRegion 0,6"}));
    std::vector<vetlhost_Event> events = libraryEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(seen.providers, events[0].block);  // the array the host got is the one released
    expectArraysReleasedInOrder(events, 0);
}

TEST_F(ActivationTest, EmptyProvidersArrayWithoutABlockIsStillActivated) {
    // For 0 elements a null block is a valid empty array.
    ASSERT_EQ(callIsSupported(jni), JNI_TRUE);
    // The 0 means that no allocation under this prefix goes through before the failing one. The
    // support query above has already run the lookup, so what fails is the request for the
    // providers array.
    vetlhost_failAllocation(kLibraryTagPrefix, 0);
    EXPECT_NE(callActivate(jni, jni.newString(u"module"), jni.newObjectArray({})), 0);
    ASSERT_EQ(seen.calls, 1);
    EXPECT_EQ(seen.providerCount, 0);
    EXPECT_EQ(seen.providers, nullptr);
    expectArraysReleasedInOrder(allocatorEvents(), 0);
}

TEST_F(ActivationTest, RefusalByTheHostIsReturnedAndTheArraysReleased) {
    vetlhost_setRefuseActivation(1);
    std::vector<ProviderPlan> plans = {fakejni::makeProvider(0, 2), fakejni::makeProvider(1, 1)};
    BuiltProviders built = fakejni::buildProviders(jni, plans);
    // A refusal comes back as the handle 0 with no exception pending. The host was still entered
    // once, so both probe arrays and the providers array had been built and have to be released.
    EXPECT_EQ(callActivate(jni, jni.newString(u"module"), built.array), 0);
    EXPECT_EQ(seen.calls, 1);
    EXPECT_EQ(vetlhost_entryPointCalls("JVM_DTraceActivate"), 1);
    EXPECT_EQ(vetlhost_activationCount(), 0);
    EXPECT_EQ(jni.pendingException(), kNull);
    expectArraysReleasedInOrder(allocatorEvents(), 2);
}

TEST_F(ActivationTest, ManyProvidersAndProbesFitTheLocalCapacity) {
    // The host call sees 3 + 100 + 20000 = 20103 live references, far above the 16 a native call
    // starts with. Any frame pushed with too little room is recorded as a violation.
    const int kProviders = 100;
    const int kProbes = 100;
    std::vector<ProviderPlan> plans;
    for (int index = 0; index < kProviders; index++) {
        plans.push_back(fakejni::makeProvider(index, kProbes));
    }
    BuiltProviders built = fakejni::buildProviders(jni, plans);
    jlong handle = callActivate(jni, jni.newString(u"module"), built.array);
    ASSERT_NE(handle, 0);
    // Every name kept in the records is live at the host call; the fake has
    // checked every frame's room along the way (TearDown).
    EXPECT_EQ(seen.liveLocalRefs, 3 + kProviders + 2 * kProviders * kProbes);
    EXPECT_EQ(countFunction(jni, "PopLocalFrame"), countFunction(jni, "PushLocalFrame"));

    struct Totals {
        int32_t providers = 0;
        int64_t probes = 0;
        std::string lastProbe;
    } totals;
    vetlhost_visitActivation(
        handle,
        [](void *context, const char *, int32_t count, const vetlhost_Provider *providers) {
            Totals *into = static_cast<Totals *>(context);
            into->providers = count;
            for (int32_t index = 0; index < count; index++) {
                into->probes += providers[index].probeCount;
            }
            // Indexing with count - 1 and probeCount - 1 needs at least one provider with one
            // probe, which the constants above ensure.
            const vetlhost_Provider &last = providers[count - 1];
            into->lastProbe = std::string(last.name) + "/" + last.probes[last.probeCount - 1].name;
        },
        &totals);
    EXPECT_EQ(totals.providers, kProviders);
    EXPECT_EQ(totals.probes, int64_t(kProviders) * kProbes);
    EXPECT_EQ(totals.lastProbe, "provider99/probe99_99");
}

}  // namespace
