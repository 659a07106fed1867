// A host with the allocator but no tracing entry points: tracing is
// unsupported, for good, after one lookup.
#include <gtest/gtest.h>

#include <string>

#include "framework_builder.h"
#include "hosted_test.h"
#include "native_calls.h"

namespace {

using namespace vetltest;

using HostWithoutTracing = HostedTest;

// The second query has to be answered from memory: two calls, yet one block obtained and one
// released, and no JNI function used.
TEST_F(HostWithoutTracing, LookupRunsOnceAndReleasesItsBlock) {
    EXPECT_EQ(callIsSupported(jni), JNI_FALSE);
    EXPECT_EQ(callIsSupported(jni), JNI_FALSE);
    EXPECT_EQ(vetlhost_allocations(kLookupTagPrefix), 1);
    EXPECT_EQ(vetlhost_releases(kLookupTagPrefix), 1);
    EXPECT_EQ(vetlhost_liveBlocks(nullptr), 0) << leakReport();
    EXPECT_TRUE(jni.callTexts().empty()) << joinLines(jni.callTexts());
}

TEST_F(HostWithoutTracing, ActivateAsTheFirstCallTouchesNeitherItsArgumentsNorTheAllocator) {
    // The providers are well formed and hold probes, so an empty call log shows that they were not
    // looked at, not that there was nothing to read.
    fakejni::BuiltProviders built = fakejni::buildProviders(jni, {fakejni::makeProvider(0, 2)});
    EXPECT_EQ(callActivate(jni, jni.newString(u"module"), built.array), 0);
    EXPECT_EQ(jni.pendingException(), fakejni::kNull);
    EXPECT_TRUE(jni.callTexts().empty()) << joinLines(jni.callTexts());
    // Only the lookup's own block came and went.
    for (const vetlhost_Event &event : allocatorEvents()) {
        EXPECT_EQ(std::string(event.tag).rfind(kLookupTagPrefix, 0), 0u) << event.tag;
    }
    EXPECT_EQ(vetlhost_allocations(nullptr), 1);

    // The count of allocations stays at 1, so a lookup started by an activation is remembered just
    // as one started by a support query.
    EXPECT_EQ(callActivate(jni, jni.newString(u"module"), built.array), 0);
    EXPECT_EQ(vetlhost_allocations(nullptr), 1);
    EXPECT_TRUE(jni.callTexts().empty()) << joinLines(jni.callTexts());
}

TEST_F(HostWithoutTracing, IsEnabledAndDisposeFindNoHost) {
    EXPECT_EQ(callIsSupported(jni), JNI_FALSE);
    EXPECT_EQ(callIsEnabled(jni, jni.newReflectedMethod()), JNI_FALSE);
    // The handle 1 comes from no activation. Without a host, disposing of it makes no JNI call.
    callDispose(jni, 1);
    EXPECT_TRUE(jni.callTexts().empty()) << joinLines(jni.callTexts());
}

}  // namespace
