/*
 * vetl.dll as a JVM process holds it: loaded after jvm.dll, which it imports
 * its allocator from. This program imports neither, so the two modules' counts
 * are exactly what the case does: it loads each once, lets vetl.dll look the
 * host up through isSupported0 (which needs no JNIEnv of its own), and unloads
 * them again. Had the lookup taken a reference, jvm.dll would outlive its last
 * FreeLibrary; had it given one back, vetl.dll's unloading would take jvm.dll
 * with it.
 */
#include <windows.h>

#include <string>
#include <type_traits>

#include <gtest/gtest.h>
#include <jni.h>

#include "test_modules.h"

// The JNI types as the JVM on 64-bit Windows defines them.
static_assert(std::is_same<jint, long>::value && sizeof(jint) == 4, "jint is a 32-bit long");
static_assert(std::is_same<jlong, long long>::value && sizeof(jlong) == 8, "jlong is a 64-bit integer");
static_assert(std::is_same<jbyte, signed char>::value, "jbyte is a signed char");

namespace {

const char kLookupTags[] = "JDK src/windows/native/norv/tracing/dtrace/jvm_symbols_md.cpp:";

typedef jboolean(JNICALL *IsSupported0)(JNIEnv *, jclass);
typedef int64_t (*TagCount)(const char *);

struct HostCase {
    const char *variant;
    jboolean supported;
};

class VetlOnHost : public testing::TestWithParam<HostCase> {};

TEST_P(VetlOnHost, BindsToTheLoadedHostAndLeavesItsReferenceCount) {
    const HostCase &host = GetParam();
    ASSERT_EQ(GetModuleHandleA("jvm.dll"), nullptr);
    ASSERT_EQ(GetModuleHandleA("vetl.dll"), nullptr);

    HMODULE jvm = LoadLibraryA(hostPath(host.variant).c_str());
    ASSERT_NE(jvm, nullptr) << hostPath(host.variant);
    HMODULE vetl = LoadLibraryA(besideExecutable("vetl.dll").c_str());
    ASSERT_NE(vetl, nullptr) << "error " << GetLastError();

    auto isSupported0 = reinterpret_cast<IsSupported0>(
        reinterpret_cast<void *>(GetProcAddress(vetl, "Java_norv_tracing_dtrace_JVM_isSupported0")));
    auto liveBlocks = reinterpret_cast<TagCount>(reinterpret_cast<void *>(GetProcAddress(jvm, "vetlhost_liveBlocks")));
    auto releases = reinterpret_cast<TagCount>(reinterpret_cast<void *>(GetProcAddress(jvm, "vetlhost_releases")));
    ASSERT_NE(isSupported0, nullptr);
    ASSERT_NE(liveBlocks, nullptr);
    ASSERT_NE(releases, nullptr);

    EXPECT_EQ(isSupported0(nullptr, nullptr), host.supported);
    // The lookup's block came from this host's allocator: kept as the record
    // when the host is complete, released otherwise.
    EXPECT_EQ(liveBlocks(kLookupTags), host.supported ? 1 : 0);
    EXPECT_EQ(releases(kLookupTags), host.supported ? 0 : 1);

    ASSERT_TRUE(FreeLibrary(vetl));
    EXPECT_EQ(GetModuleHandleA("vetl.dll"), nullptr);
    EXPECT_EQ(GetModuleHandleA("jvm.dll"), jvm) << "jvm.dll went with vetl.dll: the lookup gave back a reference";
    ASSERT_TRUE(FreeLibrary(jvm));
    EXPECT_EQ(GetModuleHandleA("jvm.dll"), nullptr)
        << "jvm.dll outlived its last FreeLibrary: the lookup kept a reference";
}

INSTANTIATE_TEST_SUITE_P(Variants, VetlOnHost,
                         testing::Values(HostCase{"full", JNI_TRUE}, HostCase{"alloc-only", JNI_FALSE},
                                         HostCase{"four-of-five", JNI_FALSE}),
                         [](const testing::TestParamInfo<HostCase> &info) {
                             return variantTestName(info.param.variant);
                         });

}  // namespace
