// The host binding: when the lookup runs, what each forwarding export passes
// to the host and back, on a host with all five entry points.
#include <gtest/gtest.h>

#include <string>

#include "framework_builder.h"
#include "hosted_test.h"
#include "native_calls.h"

namespace {

using fakejni::ObjectId;
using namespace vetltest;

const char *const kEntryPoints[] = {"JVM_DTraceGetVersion", "JVM_DTraceIsSupported", "JVM_DTraceActivate",
                                    "JVM_DTraceDispose", "JVM_DTraceIsProbeEnabled"};

// A sum of zero shows that none of the five entry points was called.
int64_t allHostCalls() {
    int64_t calls = 0;
    for (const char *name : kEntryPoints) {
        calls += vetlhost_entryPointCalls(name);
    }
    return calls;
}

using Foundation = HostedTest;

// Neither export may start the lookup itself: that would show up as an allocator event. The handle
// 5 was never issued, so forwarding it would show in allHostCalls.
TEST_F(Foundation, IsEnabledAndDisposeBeforeFirstUseLeaveTheHostUnbound) {
    ObjectId method = jni.newReflectedMethod();
    EXPECT_EQ(callIsEnabled(jni, method), JNI_FALSE);
    callDispose(jni, 5);
    EXPECT_TRUE(jni.callTexts().empty()) << joinLines(jni.callTexts());
    EXPECT_TRUE(allocatorEvents().empty());
    EXPECT_EQ(allHostCalls(), 0);

    // The host could trace all along: the first isSupported0 binds to it.
    EXPECT_EQ(callIsSupported(jni), JNI_TRUE);
    EXPECT_EQ(vetlhost_allocations(kLookupTagPrefix), 1);
    EXPECT_EQ(vetlhost_entryPointCalls("JVM_DTraceIsSupported"), 1);
}

TEST_F(Foundation, LookupRunsOnceAndItsRecordIsKept) {
    EXPECT_EQ(callIsSupported(jni), JNI_TRUE);
    ObjectId module = jni.newString(u"module");
    // An activation without providers still yields a handle. It stands between the two
    // isSupported0 calls as another export that could wrongly start a second lookup.
    EXPECT_NE(callActivate(jni, module, jni.newObjectArray({})), 0);
    EXPECT_EQ(callIsSupported(jni), JNI_TRUE);

    EXPECT_EQ(vetlhost_allocations(kLookupTagPrefix), 1);
    EXPECT_EQ(vetlhost_liveBlocks(kLookupTagPrefix), 1);
    EXPECT_EQ(vetlhost_liveBytes(kLookupTagPrefix), 40);  // five entry points
    EXPECT_EQ(vetlhost_entryPointCalls("JVM_DTraceIsSupported"), 2);
    EXPECT_EQ(vetlhost_entryPointCalls("JVM_DTraceGetVersion"), 0);  // looked up, never called
}

// A jboolean is a whole byte, so the host can answer more than 0 and 1. The 2 catches a test of
// the lowest bit alone, and 0x80 a test that drops the top bit. Six cases must make six host
// calls, so the answer isn't cached.
TEST_F(Foundation, IsSupportedAnswersExactlyOneForEveryNonZeroByte) {
    struct Case {
        jboolean hostAnswer;
        jboolean expected;
    };
    const Case cases[] = {{0, JNI_FALSE}, {1, JNI_TRUE},    {2, JNI_TRUE},
                          {7, JNI_TRUE},  {0x80, JNI_TRUE}, {0xFF, JNI_TRUE}};
    for (const Case &c : cases) {
        vetlhost_setSupported(c.hostAnswer);
        EXPECT_EQ(callIsSupported(jni), c.expected) << "host answered " << int(c.hostAnswer);
    }
    EXPECT_EQ(vetlhost_entryPointCalls("JVM_DTraceIsSupported"), 6);
}

// Unlike isSupported0, this export doesn't reduce the byte to 0 or 1: a 7 from the host comes back
// as 7.
TEST_F(Foundation, IsEnabledHandsTheHostsByteOnUnchanged) {
    fakejni::BuiltProviders built = fakejni::buildProviders(jni, {fakejni::makeProvider(0, 2)});
    ASSERT_NE(callActivate(jni, jni.newString(u"module"), built.array), 0);
    ObjectId method = built.providers[0].probes[1].method;
    // The 0 comes last, so that a value left over from an earlier round would be noticed.
    for (jboolean value : {jboolean(1), jboolean(7), jboolean(0xFF), jboolean(0)}) {
        ASSERT_EQ(vetlhost_setProbeEnabled(jni.methodIdOf(method), value), 1);
        jni.clearCalls();
        EXPECT_EQ(callIsEnabled(jni, method), value);
        // Turning the method into its identifier is the one JNI call made; no exception check
        // follows it.
        EXPECT_EQ(jni.callTexts(), std::vector<std::string>{"FromReflectedMethod"});
    }
    // The other probe's method maps to a different identifier.
    vetlhost_setProbeEnabled(jni.methodIdOf(method), 9);
    // The 9 was set for probe 1 alone, so a 9 here would mean that the wrong identifier was
    // passed. With the four rounds above, this makes five host calls.
    EXPECT_EQ(callIsEnabled(jni, built.providers[0].probes[0].method), 0);
    EXPECT_EQ(vetlhost_entryPointCalls("JVM_DTraceIsProbeEnabled"), 5);
}

TEST_F(Foundation, IsEnabledWithANullMethodCallsNothing) {
    // Binds the host first. Unbound, isEnabled0 answers JNI_FALSE for any method, and the null
    // case would go untested.
    ASSERT_EQ(callIsSupported(jni), JNI_TRUE);
    jni.clearCalls();
    EXPECT_EQ(callIsEnabled(jni, fakejni::kNull), JNI_FALSE);
    EXPECT_TRUE(jni.callTexts().empty()) << joinLines(jni.callTexts());
    EXPECT_EQ(vetlhost_entryPointCalls("JVM_DTraceIsProbeEnabled"), 0);
}

TEST_F(Foundation, DisposeForwardsEveryHandleButZero) {
    fakejni::BuiltProviders built = fakejni::buildProviders(jni, {fakejni::makeProvider(0, 1)});
    jlong handle = callActivate(jni, jni.newString(u"module"), built.array);
    ASSERT_NE(handle, 0);
    jni.clearCalls();

    // Zero is what activate0 returns when it fails, so it stands for no activation and must leave
    // the live one alone.
    callDispose(jni, 0);
    EXPECT_EQ(vetlhost_entryPointCalls("JVM_DTraceDispose"), 0);
    EXPECT_EQ(vetlhost_activationCount(), 1);

    callDispose(jni, handle);
    EXPECT_EQ(vetlhost_entryPointCalls("JVM_DTraceDispose"), 1);
    EXPECT_EQ(vetlhost_activationCount(), 0);
    EXPECT_TRUE(jni.callTexts().empty()) << joinLines(jni.callTexts());
}

TEST_F(Foundation, AllocatorFailureInTheLookupIsFinal) {
    // Has to come before the first isSupported0, since that call runs the lookup and asks for its
    // block.
    vetlhost_failAllocation(kLookupTagPrefix, 0);
    EXPECT_EQ(callIsSupported(jni), JNI_FALSE);
    EXPECT_EQ(callIsSupported(jni), JNI_FALSE);
    fakejni::BuiltProviders built = fakejni::buildProviders(jni, {fakejni::makeProvider(0, 1)});
    EXPECT_EQ(callActivate(jni, jni.newString(u"module"), built.array), 0);
    // Activating on an unbound host is a quiet refusal: a zero handle, no exception and not one
    // JNI call.
    EXPECT_EQ(jni.pendingException(), fakejni::kNull);
    EXPECT_TRUE(jni.callTexts().empty()) << joinLines(jni.callTexts());

    // One attempt, which failed; nothing else was asked of the allocator.
    std::vector<vetlhost_Event> events = allocatorEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, VETLHOST_MALLOC);
    EXPECT_EQ(events[0].block, nullptr);
    // A search with rfind from position 0 can match only at the start, so the result 0 means that
    // the tag begins with the prefix.
    EXPECT_EQ(std::string(events[0].tag).rfind(kLookupTagPrefix, 0), 0u) << events[0].tag;
    EXPECT_EQ(allHostCalls(), 0);
}

}  // namespace
