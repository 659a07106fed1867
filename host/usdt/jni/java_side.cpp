#include "java_side.h"

#include <algorithm>
#include <mutex>
#include <vector>

#include "norv_tracing_dtrace_usdt_Objects.h"
#include "norv_tracing_dtrace_usdt_SemaphoreViews.h"
#include "norv_tracing_dtrace_usdt_UsdtFiring.h"

namespace usdt {

namespace {

// The names and signatures are those javac -h gives in the headers above,
// whose declarations the definitions must match; RegisterNatives refuses a
// table that does not match the class, and then the class stays unbound.
const JNINativeMethod kFiringNatives[] = {
    {const_cast<char *>("fire0"), const_cast<char *>("(Ljava/lang/reflect/Method;[J[Ljava/lang/String;)Z"),
     reinterpret_cast<void *>(&Java_norv_tracing_dtrace_usdt_UsdtFiring_fire0)},
    {const_cast<char *>("fireSix0"),
     const_cast<char *>("(Ljava/lang/reflect/Method;JJJJJJLjava/lang/String;Ljava/lang/String;Ljava/lang/String;"
                        "Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)Z"),
     reinterpret_cast<void *>(&Java_norv_tracing_dtrace_usdt_UsdtFiring_fireSix0)},
    {const_cast<char *>("objects0"), const_cast<char *>("()[Ljava/lang/String;"),
     reinterpret_cast<void *>(&Java_norv_tracing_dtrace_usdt_UsdtFiring_objects0)},
    {const_cast<char *>("objectsOf0"), const_cast<char *>("(J)[Ljava/lang/String;"),
     reinterpret_cast<void *>(&Java_norv_tracing_dtrace_usdt_UsdtFiring_objectsOf0)},
};

const JNINativeMethod kViewNatives[] = {
    {const_cast<char *>("open0"), const_cast<char *>("(JI[I[J)Ljava/nio/ByteBuffer;"),
     reinterpret_cast<void *>(&Java_norv_tracing_dtrace_usdt_SemaphoreViews_open0)},
    {const_cast<char *>("close0"), const_cast<char *>("(J)V"),
     reinterpret_cast<void *>(&Java_norv_tracing_dtrace_usdt_SemaphoreViews_close0)},
    {const_cast<char *>("closerClass0"), const_cast<char *>("()Ljava/lang/Class;"),
     reinterpret_cast<void *>(&Java_norv_tracing_dtrace_usdt_SemaphoreViews_closerClass0)},
    {const_cast<char *>("fireSite0"),
     const_cast<char *>("(JIJJJJJJLjava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;"
                        "Ljava/lang/String;Ljava/lang/String;)Z"),
     reinterpret_cast<void *>(&Java_norv_tracing_dtrace_usdt_SemaphoreViews_fireSite0)},
    {const_cast<char *>("fireSiteArray0"), const_cast<char *>("(JI[J[Ljava/lang/String;)Z"),
     reinterpret_cast<void *>(&Java_norv_tracing_dtrace_usdt_SemaphoreViews_fireSiteArray0)},
};

const JNINativeMethod kObjectsNatives[] = {
    {const_cast<char *>("publish0"),
     const_cast<char *>("(Ljava/lang/String;[Ljava/lang/String;[Ljava/lang/String;[Ljava/lang/String;[J"
                        "[Ljava/lang/String;[Ljava/lang/reflect/Method;)Ljava/lang/String;"),
     reinterpret_cast<void *>(&Java_norv_tracing_dtrace_usdt_Objects_publish0)},
};

struct JavaClass {
    const char *name;
    const JNINativeMethod *natives;
    jint count;
};

// The views first: the firing class's natives are what its Java side
// tests to decide that firing is available, so they are bound last.
const JavaClass kJavaSide[] = {
    {"norv/tracing/dtrace/usdt/SemaphoreViews", kViewNatives,
     static_cast<jint>(sizeof(kViewNatives) / sizeof(kViewNatives[0]))},
    {"norv/tracing/dtrace/usdt/Objects", kObjectsNatives,
     static_cast<jint>(sizeof(kObjectsNatives) / sizeof(kObjectsNatives[0]))},
    {"norv/tracing/dtrace/usdt/UsdtFiring", kFiringNatives,
     static_cast<jint>(sizeof(kFiringNatives) / sizeof(kFiringNatives[0]))},
};

// The copies of the framework whose classes are bound, by their first class:
// each copy asks before every activation, and binding it again would look its
// classes up and register their natives each time. Weak references, so that
// a copy's loader can still be collected; a collected copy's entry goes.
struct BoundCopy {
    jweak first;
    std::vector<jlong> handles;  // its activations not yet disposed
};

struct BoundCopies {
    std::mutex lock;
    std::vector<BoundCopy> copies;
    std::vector<jlong> orphaned;  // handles of collected copies, not yet disposed
};

BoundCopies &boundCopies() {
    static BoundCopies *copies = new BoundCopies();  // never destroyed: calls may come while the process exits
    return *copies;
}

// Whether the copy of this class is bound already; drops collected copies.
bool isBound(JNIEnv *env, jclass first) {
    BoundCopies &copies = boundCopies();
    std::lock_guard<std::mutex> guard(copies.lock);
    bool bound = false;
    for (auto entry = copies.copies.begin(); entry != copies.copies.end();) {
        if (env->IsSameObject(entry->first, nullptr)) {
            env->DeleteWeakGlobalRef(entry->first);
            copies.orphaned.insert(copies.orphaned.end(), entry->handles.begin(), entry->handles.end());
            entry = copies.copies.erase(entry);
            continue;
        }
        bound = bound || env->IsSameObject(entry->first, first);
        ++entry;
    }
    return bound;
}

void rememberBound(JNIEnv *env, jclass first) {
    jweak copy = env->NewWeakGlobalRef(first);
    if (copy == nullptr) {
        env->ExceptionClear();  // bound all the same, and bound again next time
        return;
    }
    BoundCopies &copies = boundCopies();
    std::lock_guard<std::mutex> guard(copies.lock);
    copies.copies.push_back(BoundCopy{copy, {}});
}

// Registers one class's natives; false, with nothing pending, where the
// loader has no such class or one of another version.
bool bind(JNIEnv *env, jclass found, const JavaClass &type) {
    if (found == nullptr) {
        env->ExceptionClear();  // a framework without the USDT side: nothing to bind
        return false;
    }
    if (env->RegisterNatives(found, type.natives, type.count) != JNI_OK) {
        env->ExceptionClear();  // another version's classes: they stay unbound
        return false;
    }
    return true;
}

}  // namespace

std::vector<jlong> collectedCopiesHandles(JNIEnv *env) {
    std::vector<jlong> handles;
    if (env == nullptr || env->ExceptionCheck()) {
        return handles;
    }
    isBound(env, nullptr);  // moves the collected copies' handles to orphaned
    BoundCopies &copies = boundCopies();
    std::lock_guard<std::mutex> guard(copies.lock);
    handles.swap(copies.orphaned);
    return handles;
}

void rememberHandle(JNIEnv *env, jlong handle) {
    if (handle == 0 || env == nullptr || env->ExceptionCheck()) {
        return;
    }
    jclass first = env->FindClass(kJavaSide[0].name);
    if (first == nullptr) {
        env->ExceptionClear();  // a copy without the Java side: its cleaner is its own
        return;
    }
    BoundCopies &copies = boundCopies();
    {
        std::lock_guard<std::mutex> guard(copies.lock);
        for (BoundCopy &copy : copies.copies) {
            if (env->IsSameObject(copy.first, first)) {
                copy.handles.push_back(handle);
                break;
            }
        }
    }
    env->DeleteLocalRef(first);
}

void forgetHandle(jlong handle) {
    BoundCopies &copies = boundCopies();
    std::lock_guard<std::mutex> guard(copies.lock);
    for (BoundCopy &copy : copies.copies) {
        copy.handles.erase(std::remove(copy.handles.begin(), copy.handles.end(), handle), copy.handles.end());
    }
}

void bindJavaSide(JNIEnv *env) {
    if (env == nullptr || env->ExceptionCheck()) {
        return;
    }
    // FindClass loads and initialises a class: the Java side runs no native
    // while it initialises. The lock is not held meanwhile; two threads of a
    // new copy may both bind it, which binds the same natives twice.
    jclass first = env->FindClass(kJavaSide[0].name);
    if (first != nullptr && isBound(env, first)) {
        env->DeleteLocalRef(first);
        return;
    }
    bool bound = bind(env, first, kJavaSide[0]);
    for (size_t index = 1; bound && index < sizeof(kJavaSide) / sizeof(kJavaSide[0]); index++) {
        jclass found = env->FindClass(kJavaSide[index].name);
        bound = bind(env, found, kJavaSide[index]);
        if (found != nullptr) {
            env->DeleteLocalRef(found);
        }
    }
    if (bound) {
        rememberBound(env, first);
    }
    if (first != nullptr) {
        env->DeleteLocalRef(first);
    }
}

}  // namespace usdt
