#include "java_side.h"

#include "norv_tracing_dtrace_usdt_Objects.h"
#include "norv_tracing_dtrace_usdt_UsdtFastPath.h"
#include "norv_tracing_dtrace_usdt_UsdtFiring.h"

namespace usdt {

namespace {

// The names and signatures are those javac -h gives in the headers above,
// whose declarations the definitions must match; RegisterNatives refuses a
// table that does not match the class, and then the class stays unbound.
const JNINativeMethod kFiringNatives[] = {
    {const_cast<char *>("fire0"), const_cast<char *>("(Ljava/lang/reflect/Method;[J[Ljava/lang/String;)Z"),
     reinterpret_cast<void *>(&Java_norv_tracing_dtrace_usdt_UsdtFiring_fire0)},
    {const_cast<char *>("objects0"), const_cast<char *>("()[Ljava/lang/String;"),
     reinterpret_cast<void *>(&Java_norv_tracing_dtrace_usdt_UsdtFiring_objects0)},
    {const_cast<char *>("objectsOf0"), const_cast<char *>("(J)[Ljava/lang/String;"),
     reinterpret_cast<void *>(&Java_norv_tracing_dtrace_usdt_UsdtFiring_objectsOf0)},
};

const JNINativeMethod kFastPathNatives[] = {
    {const_cast<char *>("open0"), const_cast<char *>("(JI[I[J)Ljava/nio/ByteBuffer;"),
     reinterpret_cast<void *>(&Java_norv_tracing_dtrace_usdt_UsdtFastPath_open0)},
    {const_cast<char *>("close0"), const_cast<char *>("(J)V"),
     reinterpret_cast<void *>(&Java_norv_tracing_dtrace_usdt_UsdtFastPath_close0)},
    {const_cast<char *>("fire0"),
     const_cast<char *>("(Ljava/lang/reflect/Method;JJJJJJLjava/lang/String;Ljava/lang/String;Ljava/lang/String;"
                        "Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)Z"),
     reinterpret_cast<void *>(&Java_norv_tracing_dtrace_usdt_UsdtFastPath_fire0)},
    {const_cast<char *>("fireSite0"),
     const_cast<char *>("(JIJJJJJJLjava/lang/String;Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;"
                        "Ljava/lang/String;Ljava/lang/String;)Z"),
     reinterpret_cast<void *>(&Java_norv_tracing_dtrace_usdt_UsdtFastPath_fireSite0)},
    {const_cast<char *>("fireSiteArray0"), const_cast<char *>("(JI[J[Ljava/lang/String;)Z"),
     reinterpret_cast<void *>(&Java_norv_tracing_dtrace_usdt_UsdtFastPath_fireSiteArray0)},
};

const JNINativeMethod kObjectsNatives[] = {
    {const_cast<char *>("publish0"),
     const_cast<char *>("(Ljava/lang/String;[Ljava/lang/String;[Ljava/lang/String;[Ljava/lang/String;[J"
                        "[Ljava/lang/String;)Ljava/lang/String;"),
     reinterpret_cast<void *>(&Java_norv_tracing_dtrace_usdt_Objects_publish0)},
};

struct JavaClass {
    const char *name;
    const JNINativeMethod *natives;
    jint count;
};

// The fast path first: the firing class's natives are what its Java side
// tests to decide that firing is available, so they are bound last.
const JavaClass kJavaSide[] = {
    {"norv/tracing/dtrace/usdt/UsdtFastPath", kFastPathNatives,
     static_cast<jint>(sizeof(kFastPathNatives) / sizeof(kFastPathNatives[0]))},
    {"norv/tracing/dtrace/usdt/Objects", kObjectsNatives,
     static_cast<jint>(sizeof(kObjectsNatives) / sizeof(kObjectsNatives[0]))},
    {"norv/tracing/dtrace/usdt/UsdtFiring", kFiringNatives,
     static_cast<jint>(sizeof(kFiringNatives) / sizeof(kFiringNatives[0]))},
};

}  // namespace

void bindJavaSide(JNIEnv *env) {
    if (env == nullptr || env->ExceptionCheck()) {
        return;
    }
    for (const JavaClass &type : kJavaSide) {
        // FindClass loads and initialises the class: the Java side runs no
        // native while it initialises.
        jclass found = env->FindClass(type.name);
        if (found == nullptr) {
            env->ExceptionClear();  // a framework without the USDT side: nothing to bind
            return;
        }
        jint registered = env->RegisterNatives(found, type.natives, type.count);
        env->DeleteLocalRef(found);
        if (registered != JNI_OK) {
            env->ExceptionClear();  // another version's classes: they stay unbound
            return;
        }
    }
}

}  // namespace usdt
