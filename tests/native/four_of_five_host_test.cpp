// A host that lacks only JVM_DTraceGetVersion, which the library never calls:
// the lookup is all or nothing, so tracing is unsupported.
#include <gtest/gtest.h>

#include <string>

#include "framework_builder.h"
#include "hosted_test.h"
#include "native_calls.h"

namespace {

using namespace vetltest;

using HostLackingGetVersion = HostedTest;

bool hasPrefix(const char *text, const char *prefix) { return std::string(text).rfind(prefix, 0) == 0; }

// The block is taken before the lookup knows whether all five names resolve, so a single absent
// name must lead to its release.
TEST_F(HostLackingGetVersion, IsUnsupportedAndTheLookupsBlockIsReleasedUnderItsOwnTag) {
    EXPECT_EQ(callIsSupported(jni), JNI_FALSE);
    std::vector<vetlhost_Event> events = allocatorEvents();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].kind, VETLHOST_MALLOC);
    // Room for all five pointers is asked for, although one of them can't be found.
    EXPECT_EQ(events[0].size, 40u);
    EXPECT_EQ(events[1].kind, VETLHOST_FREE);
    EXPECT_EQ(events[1].block, events[0].block);
    EXPECT_TRUE(hasPrefix(events[0].tag, kLookupTagPrefix)) << events[0].tag;
    EXPECT_TRUE(hasPrefix(events[1].tag, kLookupTagPrefix)) << events[1].tag;
    // The prefix is shared, but taking and releasing happen at different places, so the full tags
    // differ.
    EXPECT_STRNE(events[0].tag, events[1].tag);
    EXPECT_EQ(vetlhost_liveBlocks(nullptr), 0) << leakReport();

    // The four entry points it has are never called.
    fakejni::BuiltProviders built = fakejni::buildProviders(jni, {fakejni::makeProvider(0, 1)});
    EXPECT_EQ(callActivate(jni, jni.newString(u"module"), built.array), 0);
    EXPECT_EQ(callIsEnabled(jni, built.providers[0].probes[0].method), JNI_FALSE);
    // A nonzero handle is needed here: zero would be dropped even on a bound host and prove
    // nothing.
    callDispose(jni, 1);
    EXPECT_EQ(callIsSupported(jni), JNI_FALSE);
    for (const char *name :
         {"JVM_DTraceIsSupported", "JVM_DTraceActivate", "JVM_DTraceDispose", "JVM_DTraceIsProbeEnabled"}) {
        EXPECT_EQ(vetlhost_entryPointCalls(name), 0) << name;
    }
    EXPECT_TRUE(jni.callTexts().empty()) << joinLines(jni.callTexts());
    // Still the one allocation from the first call, so neither activate0 nor the later
    // isSupported0 tried the lookup again.
    EXPECT_EQ(vetlhost_allocations(nullptr), 1);
}

}  // namespace
