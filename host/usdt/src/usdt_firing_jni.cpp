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
#include "jni_boundary.h"
#include "probe_names.h"
#include "text_arguments.h"

namespace {

jboolean fire(JNIEnv *env, usdt::Registry &registry, jmethodID method, jlongArray values, jobjectArray texts) {
    uint64_t arguments[usdt::kMaxArguments] = {};
    if (values != nullptr) {
        jsize count = env->GetArrayLength(values);
        count = count < static_cast<jsize>(usdt::kMaxArguments) ? count : static_cast<jsize>(usdt::kMaxArguments);
        env->GetLongArrayRegion(values, 0, count, reinterpret_cast<jlong *>(arguments));
    }
    if (texts != nullptr) {
        usdt::ThreadTexts *converted = usdt::ThreadTexts::current();
        jsize count = env->GetArrayLength(texts);
        count = count < static_cast<jsize>(usdt::kMaxArguments) ? count : static_cast<jsize>(usdt::kMaxArguments);
        for (jsize index = 0; index < count; index++) {
            auto text = static_cast<jstring>(env->GetObjectArrayElement(texts, index));
            if (env->ExceptionCheck()) {
                return JNI_FALSE;
            }
            if (text != nullptr) {
                arguments[index] = converted != nullptr ? converted->convert(env, static_cast<size_t>(index), text) : 0;
                env->DeleteLocalRef(text);
                if (env->ExceptionCheck()) {
                    return JNI_FALSE;
                }
            }
        }
    }
    return registry.fire(method, arguments) ? JNI_TRUE : JNI_FALSE;
}

jobjectArray strings(JNIEnv *env, const std::vector<std::string> &paths) {
    jclass stringClass = env->FindClass("java/lang/String");
    if (stringClass == nullptr) {
        return nullptr;
    }
    jobjectArray array = env->NewObjectArray(static_cast<jsize>(paths.size()), stringClass, nullptr);
    for (size_t index = 0; array != nullptr && index < paths.size(); index++) {
        std::u16string utf16 = usdt::utf16FromUtf8(paths[index]);
        jstring path = env->NewString(reinterpret_cast<const jchar *>(utf16.data()), static_cast<jsize>(utf16.size()));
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
        if (method == nullptr || !registry.isEnabled(method)) {
            return JNI_FALSE;
        }
        return fire(env, registry, method, values, texts);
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
