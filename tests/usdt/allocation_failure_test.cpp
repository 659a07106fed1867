// Allocation failures inside the host's exports, at every allocation the
// export makes: each reaches Java as an OutOfMemoryError and a null or
// nothing done, never as a C++ exception in the VM, and the host's state is
// as before the call (nothing left open, loaded or withdrawn).
//
// Its own program: it replaces operator new, which would change what the
// other suites (and sanitizers) see.
#include <gtest/gtest.h>
#include <jni.h>
#include <stdlib.h>

#include <new>
#include <string>
#include <vector>

#include "host_registry.h"
#include "jvm_symbols.h"
#include "loaded_object.h"
#include "norv_tracing_dtrace_usdt_SemaphoreViews.h"

extern "C" JNIEXPORT void JNICALL JVM_DTraceDispose(JNIEnv *env, jlong handle);

namespace {

// Allocations the thread may still make before one fails; -1: none fails.
thread_local long allocationsBeforeFailure = -1;

}  // namespace

void *operator new(size_t size) {
    if (allocationsBeforeFailure == 0) {
        allocationsBeforeFailure = -1;
        throw std::bad_alloc();
    }
    if (allocationsBeforeFailure > 0) {
        allocationsBeforeFailure--;
    }
    void *block = malloc(size != 0 ? size : 1);
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}
void operator delete(void *block) noexcept { free(block); }
void operator delete(void *block, size_t) noexcept { free(block); }

namespace {

// A JNIEnv with what the exports call here: arrays of ints and longs, a
// direct buffer that remembers its memory, and exceptions by class name.
struct BoundaryEnv {
    JNINativeInterface_ functions{};
    JNIEnv env{};
    std::vector<jint> offsets;
    std::vector<jlong> token{0};
    std::string thrown;  // the class of the pending exception
    const void *bufferMemory = nullptr;
    int buffer = 0;  // what the buffer's reference points at

    BoundaryEnv() {
        functions.GetArrayLength = [](JNIEnv *env, jarray array) -> jsize {
            BoundaryEnv *self = of(env);
            return static_cast<jsize>(array == self->offsetsArray() ? self->offsets.size() : self->token.size());
        };
        functions.SetIntArrayRegion = [](JNIEnv *env, jintArray, jsize start, jsize length, const jint *from) {
            std::copy(from, from + length, of(env)->offsets.begin() + start);
        };
        functions.SetLongArrayRegion = [](JNIEnv *env, jlongArray, jsize start, jsize length, const jlong *from) {
            std::copy(from, from + length, of(env)->token.begin() + start);
        };
        functions.NewDirectByteBuffer = [](JNIEnv *env, void *address, jlong) -> jobject {
            of(env)->bufferMemory = address;
            return reinterpret_cast<jobject>(&of(env)->buffer);
        };
        functions.FindClass = [](JNIEnv *, const char *name) {
            return reinterpret_cast<jclass>(const_cast<char *>(name));
        };
        functions.ThrowNew = [](JNIEnv *env, jclass type, const char *) -> jint {
            of(env)->thrown = reinterpret_cast<const char *>(type);
            return 0;
        };
        functions.ExceptionCheck = [](JNIEnv *env) -> jboolean {
            return of(env)->thrown.empty() ? JNI_FALSE : JNI_TRUE;
        };
        functions.ExceptionClear = [](JNIEnv *env) { of(env)->thrown.clear(); };
        env.functions = &functions;
    }
    static BoundaryEnv *of(JNIEnv *env) {
        return reinterpret_cast<BoundaryEnv *>(reinterpret_cast<char *>(env) - offsetof(BoundaryEnv, env));
    }
    jintArray offsetsArray() { return reinterpret_cast<jintArray>(&offsets); }
    jlongArray tokenArray() { return reinterpret_cast<jlongArray>(&token); }
};

char first = 0, second = 0;  // their addresses are the method keys

int64_t activateShop() {
    usdt::ActivationRequest request;
    request.module = "boundary";
    request.providers.push_back(usdt::ProviderRequest{
        "boundary", {usdt::ProbeRequest{&first, "", "first", {}}, usdt::ProbeRequest{&second, "", "second", {}}}});
    return usdt::hostRegistry().activate(request).handle;
}

// Runs the call with its k-th allocation failing, for k = 0, 1, ... until a
// call makes fewer allocations than that; each failed call is checked by
// failed, the one that succeeds is returned to the test. At least one
// allocation must have failed, or the test shows nothing.
template <typename Call, typename Failed>
void failEachAllocation(BoundaryEnv &env, Call &&call, Failed &&failed) {
    for (long allowed = 0;; allowed++) {
        env.thrown.clear();
        allocationsBeforeFailure = allowed;
        call();
        const bool allocationFailed = allocationsBeforeFailure == -1;
        allocationsBeforeFailure = -1;
        if (!allocationFailed) {
            ASSERT_GT(allowed, 0) << "the call allocates nothing";
            return;
        }
        SCOPED_TRACE("allocation " + std::to_string(allowed) + " failed");
        EXPECT_EQ(env.thrown, "java/lang/OutOfMemoryError");
        failed();
        if (::testing::Test::HasFailure()) {
            return;
        }
    }
}

TEST(AllocationFailure, OpeningAViewReachesJavaAsAnErrorAndLeavesNoViewOpen) {
    int64_t handle = activateShop();
    ASSERT_NE(handle, 0);
    const std::string object = usdt::hostRegistry().objects(handle).at(0);
    BoundaryEnv env;
    env.offsets.assign(2, -1);
    jobject buffer = nullptr;
    failEachAllocation(
        env,
        [&] {
            buffer = Java_norv_tracing_dtrace_usdt_SemaphoreViews_open0(&env.env, nullptr, handle, 0,
                                                                        env.offsetsArray(), env.tokenArray());
        },
        [&] { EXPECT_EQ(buffer, nullptr); });
    ASSERT_NE(buffer, nullptr) << env.thrown;
    EXPECT_TRUE(env.thrown.empty());
    EXPECT_NE(env.token[0], 0);

    // Only the view that opened keeps the object after the disposal: once it
    // is closed, the object goes, as it would not with a view left open.
    JVM_DTraceDispose(&env.env, handle);
    EXPECT_TRUE(usdttest::mapped(object));
    Java_norv_tracing_dtrace_usdt_SemaphoreViews_close0(&env.env, nullptr, env.token[0]);
    EXPECT_FALSE(usdttest::mapped(object));
    EXPECT_TRUE(env.thrown.empty());
}

TEST(AllocationFailure, DisposalReachesJavaAsAnErrorAndLeavesTheActivationLive) {
    int64_t handle = activateShop();
    ASSERT_NE(handle, 0);
    const std::string object = usdt::hostRegistry().objects(handle).at(0);
    BoundaryEnv env;
    failEachAllocation(
        env, [&] { JVM_DTraceDispose(&env.env, handle); },
        [&] {
            EXPECT_EQ(usdt::hostRegistry().objects(handle).size(), 1u) << "still live";
            EXPECT_TRUE(usdttest::mapped(object));
        });
    EXPECT_TRUE(env.thrown.empty());
    EXPECT_TRUE(usdt::hostRegistry().objects(handle).empty());
    EXPECT_FALSE(usdttest::mapped(object));
}

// Activation is all or nothing: with any one of its allocations failing, the
// failure reaches the caller (the export's guard makes it an
// OutOfMemoryError) and the registry is as before it: a shared object keeps
// the users it had, a fresh one is unloaded, and no site of either stays
// registered, which would outlive the shared object's unloading.
TEST(AllocationFailure, ActivationFailsWholeAndLeavesTheRegistryAsItWas) {
    usdt::Registry &registry = usdt::hostRegistry();
    const size_t loadedBefore = registry.loadedObjects();
    int64_t live = activateShop();
    ASSERT_NE(live, 0);
    const std::vector<std::string> liveObjects = registry.objects();
    static char fresh = 0;
    usdt::ActivationRequest request;
    request.module = "boundary";
    request.providers.push_back(usdt::ProviderRequest{
        "boundary", {usdt::ProbeRequest{&first, "", "first", {}}, usdt::ProbeRequest{&second, "", "second", {}}}});
    request.providers.push_back(usdt::ProviderRequest{"boundary-fresh", {usdt::ProbeRequest{&fresh, "", "fresh", {}}}});
    for (long allowed = 0;; allowed++) {
        int64_t handle = 0;
        allocationsBeforeFailure = allowed;
        try {
            handle = registry.activate(request).handle;
        } catch (const std::bad_alloc &) {
            handle = 0;
        }
        const bool allocationFailed = allocationsBeforeFailure == -1;
        allocationsBeforeFailure = -1;
        if (!allocationFailed) {
            ASSERT_GT(allowed, 0) << "the activation allocates nothing";
            ASSERT_NE(handle, 0);
            EXPECT_EQ(registry.objects(handle).size(), 2u);
            registry.dispose(handle);
            break;
        }
        SCOPED_TRACE("allocation " + std::to_string(allowed) + " failed");
        EXPECT_EQ(handle, 0);
        EXPECT_EQ(registry.objects(), liveObjects);
        EXPECT_EQ(registry.loadedObjects(), loadedBefore + 1);
        EXPECT_FALSE(usdttest::mapped("boundary-fresh-"));
        if (::testing::Test::HasFailure()) {
            break;
        }
    }
    registry.dispose(live);
    EXPECT_EQ(registry.loadedObjects(), loadedBefore);
    EXPECT_FALSE(registry.isEnabled(&first)) << "a site outlived its object";
    EXPECT_FALSE(usdttest::mapped("boundary-"));
}

}  // namespace
