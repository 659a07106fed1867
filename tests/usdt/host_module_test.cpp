// The host module as the library and the JVM meet it: exactly its interface
// exported, the allocator, the version, and JNI_OnLoad's promotion of the
// module to global scope, where the library binds its allocator.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <jni.h>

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

}  // namespace
