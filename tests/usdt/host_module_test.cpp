// The host module as the library and the JVM meet it: exactly its interface
// exported, the allocator, the version, and JNI_OnLoad's promotion of the
// module to global scope, where the library binds its allocator.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <jni.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <string>

#include "elf_reader.h"
#include "test_files.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VETL_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VETL_SANITIZED 1
#endif
#endif

namespace {

TEST(HostModule, ExportsExactlyItsInterface) {
    ASSERT_FALSE(usdttest::hostModule.empty()) << "usage: <test> <probe program> <host module>";
    usdttest::ReadObject module = usdttest::readObject(usdttest::hostModule);
    ASSERT_TRUE(module.valid) << module.error;
    std::set<std::string> defined;
    for (const auto &symbol : module.symbols) {
        if (symbol.second.st_shndx != SHN_UNDEF && GELF_ST_BIND(symbol.second.st_info) != STB_LOCAL) {
            defined.insert(symbol.first);
        }
    }
    const std::set<std::string> expected = {
        "MELVOR_malloc",
        "MELVOR_calloc",
        "MELVOR_free",
        "JVM_DTraceGetVersion",
        "JVM_DTraceIsSupported",
        "JVM_DTraceActivate",
        "JVM_DTraceDispose",
        "JVM_DTraceIsProbeEnabled",
        "JNI_OnLoad",
    };
    // Sanitizer builds add their interceptors' symbols; the interface must still all be there.
    for (const std::string &name : expected) {
        EXPECT_EQ(defined.count(name), 1u) << name;
    }
#ifndef VETL_SANITIZED
    EXPECT_EQ(defined, expected);
#endif
}

TEST(HostModule, LoadsLocallyAndPromotesItselfToGlobalScopeInJniOnLoad) {
    ASSERT_FALSE(usdttest::hostModule.empty()) << "usage: <test> <probe program> <host module>";
    ASSERT_EQ(dlsym(RTLD_DEFAULT, "JVM_DTraceActivate"), nullptr);
    // As System.load loads it.
    void *module = dlopen(usdttest::hostModule.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(module, nullptr) << dlerror();
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "MELVOR_malloc"), nullptr);

    auto onLoad = reinterpret_cast<jint (*)(JavaVM *, void *)>(dlsym(module, "JNI_OnLoad"));
    ASSERT_NE(onLoad, nullptr);
    EXPECT_EQ(onLoad(nullptr, nullptr), JNI_VERSION_1_8);
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "MELVOR_malloc"), dlsym(module, "MELVOR_malloc"));
    EXPECT_NE(dlsym(RTLD_DEFAULT, "JVM_DTraceActivate"), nullptr);

    auto getVersion = reinterpret_cast<jint (*)(JNIEnv *)>(dlsym(module, "JVM_DTraceGetVersion"));
    auto isSupported = reinterpret_cast<jboolean (*)(JNIEnv *)>(dlsym(module, "JVM_DTraceIsSupported"));
    ASSERT_TRUE(getVersion != nullptr && isSupported != nullptr);
    EXPECT_EQ(getVersion(nullptr), 1);
    EXPECT_EQ(isSupported(nullptr), JNI_TRUE);

    auto allocate = reinterpret_cast<void *(*)(const char *, size_t)>(dlsym(module, "MELVOR_malloc"));
    auto allocateZeroed = reinterpret_cast<void *(*)(const char *, size_t, size_t)>(dlsym(module, "MELVOR_calloc"));
    auto release = reinterpret_cast<void (*)(const char *, void *)>(dlsym(module, "MELVOR_free"));
    ASSERT_TRUE(allocate != nullptr && allocateZeroed != nullptr && release != nullptr);
    void *empty = allocate("test", 0);
    EXPECT_NE(empty, nullptr);  // zero bytes still get a block of their own
    auto *zeroed = static_cast<unsigned char *>(allocateZeroed("test", 8, 16));
    ASSERT_NE(zeroed, nullptr);
    for (int index = 0; index < 128; index++) {
        ASSERT_EQ(zeroed[index], 0);
    }
    EXPECT_EQ(allocateZeroed("test", SIZE_MAX / 2, 4), nullptr);  // the product overflows
    release("test", empty);
    release("test", zeroed);
    release("test", nullptr);
    dlclose(module);
}

// "Can this process trace" is asked again after a no. A process whose files
// cannot grow past 1 KB (RLIMIT_FSIZE, which stands for a full disk here)
// can write no object, not even a memory file: the answer is no; once they
// can grow, a later call answers yes. In a child, for its limit and state.
TEST(HostModule, CanTraceIsAskedAgainAfterAFailure) {
    ASSERT_FALSE(usdttest::hostModule.empty()) << "usage: <test> <probe program> <host module>";
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Where no trial object exists yet.
        if (setenv("XDG_CACHE_HOME", (std::string(getenv("XDG_CACHE_HOME")) + "/retry").c_str(), 1) != 0) {
            _exit(2);
        }
        void *module = dlopen(usdttest::hostModule.c_str(), RTLD_NOW | RTLD_LOCAL);
        auto isSupported = module != nullptr
                               ? reinterpret_cast<jboolean (*)(JNIEnv *)>(dlsym(module, "JVM_DTraceIsSupported"))
                               : nullptr;
        struct rlimit limit;
        if (isSupported == nullptr || getrlimit(RLIMIT_FSIZE, &limit) != 0) {
            _exit(3);
        }
        signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead
        const struct rlimit small = {1024, limit.rlim_max};
        if (setrlimit(RLIMIT_FSIZE, &small) != 0) {
            _exit(4);
        }
        if (isSupported(nullptr) != JNI_FALSE) {
            _exit(5);
        }
        setrlimit(RLIMIT_FSIZE, &limit);
        for (int waited = 0; waited < 300; waited++) {
            if (isSupported(nullptr) == JNI_TRUE) {
                _exit(0);
            }
            usleep(100 * 1000);
        }
        _exit(6);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2-4: set-up failed, 5: yes under the limit, 6: never yes again";
}

}  // namespace
