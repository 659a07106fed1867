// Linux only: the lookup takes and gives back exactly one reference to the
// host module, so that the host can still be unloaded once the library is.
// The host and the library are loaded by hand; their files are the two
// arguments after GoogleTest's own.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <string>

#include "fake_jni.h"
#include "norv_tracing_dtrace_JVM.h"

#if defined(__SANITIZE_ADDRESS__)
#define VETL_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VETL_LEAK_CHECKED 1
#endif
#endif
#ifdef VETL_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

namespace {

std::string hostFile;
std::string libraryFile;

bool isLoaded(const std::string &file) {
    void *handle = dlopen(file.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    if (handle == nullptr) {
        return false;
    }
    dlclose(handle);
    return true;
}

TEST(HostModule, LookupLeavesTheHostsReferenceCountAsItWas) {
    ASSERT_FALSE(hostFile.empty() || libraryFile.empty()) << "usage: <test> <host module> <library>";
    ASSERT_FALSE(isLoaded(hostFile));
#ifdef VETL_LEAK_CHECKED
    // The host never frees its accounting, which must outlive every user of
    // its allocator; unloaded, that memory has no owner left to point at it.
    __lsan::ScopedDisabler unloadedHostState;
#endif
    // As a VM loads them: the host first, its symbols global, then the library.
    void *host = dlopen(hostFile.c_str(), RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(host, nullptr) << dlerror();
    void *library = dlopen(libraryFile.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();

    auto isSupported = reinterpret_cast<decltype(&Java_norv_tracing_dtrace_JVM_isSupported0)>(
        dlsym(library, "Java_norv_tracing_dtrace_JVM_isSupported0"));
    ASSERT_NE(isSupported, nullptr) << dlerror();
    fakejni::FakeJni jni;
    jni.beginNativeCall();
    EXPECT_EQ(isSupported(jni.env(), nullptr), JNI_TRUE);  // the lookup ran and found the host
    EXPECT_EQ(isSupported(jni.env(), nullptr), JNI_TRUE);
    jni.endNativeCall();
    EXPECT_TRUE(jni.violations().empty());

    EXPECT_EQ(dlclose(library), 0) << dlerror();
    EXPECT_FALSE(isLoaded(libraryFile));
    EXPECT_EQ(dlclose(host), 0) << dlerror();
    EXPECT_FALSE(isLoaded(hostFile)) << "the lookup kept a reference to the host";
}

}  // namespace

int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
    if (argc >= 3) {
        hostFile = argv[1];
        libraryFile = argv[2];
    }
    return RUN_ALL_TESTS();
}
