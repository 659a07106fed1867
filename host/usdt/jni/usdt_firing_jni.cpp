/*
 * The natives of norv.tracing.dtrace.usdt.UsdtFiring: firing a probe method's
 * sites from Java, and the lists of loaded objects. Bound by java_side.cpp,
 * not by name.
 *
 * The Java side has already widened every number to 64 bits and made every
 * object argument its text; the texts are converted here, into the thread's
 * own buffers (text_arguments.h), so that nothing stays pinned while a tracer
 * runs and nothing is allocated per call.
 */
#include "norv_tracing_dtrace_usdt_UsdtFiring.h"

#include <vector>

#include "host_registry.h"
#include "java_services.h"
#include "jni_boundary.h"
#include "text_arguments.h"

namespace {

jobjectArray strings(JNIEnv *env, const std::vector<std::string> &paths) {
    jclass stringClass = env->FindClass("java/lang/String");
    if (stringClass == nullptr) {
        return nullptr;
    }
    jobjectArray array = env->NewObjectArray(static_cast<jsize>(paths.size()), stringClass, nullptr);
    for (size_t index = 0; array != nullptr && index < paths.size(); index++) {
        jstring path = usdt::javaString(env, paths[index]);
        if (path == nullptr) {
            return nullptr;
        }
        env->SetObjectArrayElement(array, static_cast<jsize>(index), path);
        env->DeleteLocalRef(path);
    }
    return array;
}

}  // namespace

extern "C" {

JNIEXPORT jboolean JNICALL Java_norv_tracing_dtrace_usdt_UsdtFiring_fire0(JNIEnv *env, jclass, jobject probe,
                                                                          jlongArray values, jobjectArray texts) {
    return usdt::fromJava(env, JNI_FALSE, [=]() -> jboolean {
        if (probe == nullptr) {
            return JNI_FALSE;
        }
        jmethodID method = env->FromReflectedMethod(probe);
        usdt::Registry &registry = usdt::hostRegistry();
        uint64_t words[usdt::kMaxArguments] = {};
        if (method == nullptr || !registry.isEnabled(method) || !usdt::argumentWords(env, values, texts, words)) {
            return JNI_FALSE;
        }
        return registry.fire(method, words) ? JNI_TRUE : JNI_FALSE;
    });
}

JNIEXPORT jobjectArray JNICALL Java_norv_tracing_dtrace_usdt_UsdtFiring_objects0(JNIEnv *env, jclass) {
    return usdt::fromJava(env, static_cast<jobjectArray>(nullptr),
                          [env] { return strings(env, usdt::hostRegistry().objects()); });
}

JNIEXPORT jobjectArray JNICALL Java_norv_tracing_dtrace_usdt_UsdtFiring_objectsOf0(JNIEnv *env, jclass, jlong handle) {
    return usdt::fromJava(env, static_cast<jobjectArray>(nullptr),
                          [env, handle] { return strings(env, usdt::hostRegistry().objects(handle)); });
}

}  // extern "C"
