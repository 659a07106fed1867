/*
 * The natives of norv.tracing.dtrace.usdt.UsdtFiring, the host's ProbeFiring
 * service: firing a probe method's sites, with its arguments in arrays or
 * six words and six texts, and the lists of loaded objects. Bound by
 * java_side.cpp, not by name.
 *
 * The Java side has already widened every number to 64 bits and made every
 * object argument its text; the texts are converted here, into the thread's
 * own buffers (text_arguments.h), so that nothing stays pinned while a tracer
 * runs and nothing is allocated per call.
 */
#include "java_side.h"
#include "norv_tracing_dtrace_usdt_UsdtFiring.h"

#include <vector>

#include "host_registry.h"
#include "java_services.h"
#include "jni_boundary.h"
#include "text_arguments.h"

namespace {

// Fires the method's raised sites with the words fill makes, which it is
// asked for only when a site is raised; false when none was reached.
template <typename Fill>
jboolean fireByMethod(JNIEnv *env, jobject probe, Fill &&fill) {
    return usdt::fromJava(env, JNI_FALSE, [&]() -> jboolean {
        if (probe == nullptr) {
            return JNI_FALSE;
        }
        jmethodID method = env->FromReflectedMethod(probe);
        usdt::Registry &registry = usdt::hostRegistry();
        uint64_t words[usdt::kMaxArguments] = {};
        if (method == nullptr || !registry.isEnabled(method) || !fill(words)) {
            return JNI_FALSE;
        }
        return registry.fire(method, words) ? JNI_TRUE : JNI_FALSE;
    });
}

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
    return fireByMethod(env, probe, [=](uint64_t(&words)[usdt::kMaxArguments]) {
        return usdt::argumentWords(env, values, texts, words);
    });
}

JNIEXPORT jboolean JNICALL Java_norv_tracing_dtrace_usdt_UsdtFiring_fireSix0(JNIEnv *env, jclass, jobject probe,
                                                                             jlong v0, jlong v1, jlong v2, jlong v3,
                                                                             jlong v4, jlong v5, jstring r0, jstring r1,
                                                                             jstring r2, jstring r3, jstring r4,
                                                                             jstring r5) {
    return fireByMethod(env, probe, [=](uint64_t(&words)[usdt::kMaxArguments]) {
        return usdt::argumentWords(env, {v0, v1, v2, v3, v4, v5}, {r0, r1, r2, r3, r4, r5}, words);
    });
}

JNIEXPORT jobjectArray JNICALL Java_norv_tracing_dtrace_usdt_UsdtFiring_objects0(JNIEnv *env, jclass) {
    return usdt::fromJava(env, static_cast<jobjectArray>(nullptr), [env] {
        // What the host holds, less the collected copies' activations.
        for (jlong orphan : usdt::collectedCopiesHandles(env)) {
            usdt::hostRegistry().dispose(orphan);
        }
        return strings(env, usdt::hostRegistry().objects());
    });
}

JNIEXPORT jobjectArray JNICALL Java_norv_tracing_dtrace_usdt_UsdtFiring_objectsOf0(JNIEnv *env, jclass, jlong handle) {
    return usdt::fromJava(env, static_cast<jobjectArray>(nullptr),
                          [env, handle] { return strings(env, usdt::hostRegistry().objects(handle)); });
}

}  // extern "C"
