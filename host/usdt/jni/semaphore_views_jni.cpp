/*
 * The natives of norv.tracing.dtrace.usdt.SemaphoreViews: the views of a
 * provider's semaphores that the framework's generated providers read to
 * check a probe without a native call, and firing a site through its view.
 *
 * A view is a direct buffer over one provider's semaphores in its loaded
 * object, where the kernel raises them while a tracer is attached. Java reads
 * it and never writes (it makes the buffer read-only before anything else
 * sees it). The object stays mapped until the view is closed, which the Java
 * side does only once the buffer is unreachable. Bound by java_side.cpp, not
 * by name.
 */
#include "norv_tracing_dtrace_usdt_SemaphoreViews.h"

#include <stdint.h>
#include <stdio.h>

#include <mutex>
#include <string>
#include <vector>

#include "host_registry.h"
#include "jni_boundary.h"
#include "text_arguments.h"

namespace {

jobject openView(JNIEnv *env, jlong handle, jint provider, jintArray offsets, jlongArray token) {
    if (offsets == nullptr || token == nullptr || provider < 0 || env->GetArrayLength(token) < 1) {
        return nullptr;
    }
    usdt::Registry &registry = usdt::hostRegistry();
    usdt::Registry::SemaphoreView view;
    if (!registry.openView(handle, static_cast<size_t>(provider), &view)) {
        return nullptr;
    }
    // From here on the view is open: whatever fails closes it again.
    struct Opened {
        usdt::Registry &registry;
        const void *token;
        ~Opened() {
            if (token != nullptr) {
                registry.closeView(token);
            }
        }
    } opened{registry, view.token};
    // The Java side sizes the array by the provider's probes, one site each.
    if (static_cast<size_t>(env->GetArrayLength(offsets)) != view.offsets.size()) {
        return nullptr;
    }
    for (size_t index = 0; index < view.offsets.size(); index++) {
        const jint offset = static_cast<jint>(view.offsets[index]);
        env->SetIntArrayRegion(offsets, static_cast<jsize>(index), 1, &offset);
    }
    const jlong openedToken = static_cast<jlong>(reinterpret_cast<uintptr_t>(view.token));
    env->SetLongArrayRegion(token, 0, 1, &openedToken);
    // The buffer's memory is the object's: NewDirectByteBuffer neither copies
    // nor frees it.
    jobject buffer =
        env->NewDirectByteBuffer(const_cast<uint16_t *>(view.first), static_cast<jlong>(view.count * sizeof(uint16_t)));
    if (buffer == nullptr) {
        env->ExceptionClear();
        return nullptr;
    }
    opened.token = nullptr;  // Java closes it
    return buffer;
}

// Fires the view's site at this index with the words fill makes, which it
// is asked for only when the site is raised; false when it was not reached.
template <typename Fill>
jboolean fireThroughView(JNIEnv *env, jlong sites, jint probe, Fill &&fill) {
    return usdt::fromJava(env, JNI_FALSE, [&]() -> jboolean {
        const void *token = reinterpret_cast<const void *>(static_cast<uintptr_t>(sites));
        uint64_t words[usdt::kMaxArguments] = {};
        if (token == nullptr || probe < 0 || !usdt::Registry::siteRaised(token, static_cast<size_t>(probe)) ||
            !fill(words)) {
            return JNI_FALSE;
        }
        return usdt::Registry::fireSite(token, static_cast<size_t>(probe), words) ? JNI_TRUE : JNI_FALSE;
    });
}

}  // namespace

namespace {

void appendU2(std::vector<unsigned char> &bytes, size_t value) {
    bytes.push_back(static_cast<unsigned char>(value >> 8));
    bytes.push_back(static_cast<unsigned char>(value));
}

void appendUtf8(std::vector<unsigned char> &bytes, const std::string &text) {
    bytes.push_back(1);  // CONSTANT_Utf8
    appendU2(bytes, text.size());
    bytes.insert(bytes.end(), text.begin(), text.end());
}

// public final class <name> { public static native void close(long token); }
std::vector<unsigned char> closerClassFile(const std::string &name) {
    std::vector<unsigned char> bytes = {0xCA, 0xFE, 0xBA, 0xBE, 0, 0, 0, 52};
    appendU2(bytes, 7);  // constant pool entries, plus one
    appendUtf8(bytes, name);
    bytes.insert(bytes.end(), {7, 0, 1});  // #2 Class #1
    appendUtf8(bytes, "java/lang/Object");
    bytes.insert(bytes.end(), {7, 0, 3});  // #4 Class #3
    appendUtf8(bytes, "close");
    appendUtf8(bytes, "(J)V");
    bytes.insert(bytes.end(), {0x00, 0x31, 0, 2, 0, 4, 0, 0, 0, 0, 0, 1});  // public final super; no fields
    bytes.insert(bytes.end(), {0x01, 0x09, 0, 5, 0, 6, 0, 0});              // public static native close(J)V
    appendU2(bytes, 0);                                                     // no attributes
    return bytes;
}

}  // namespace

extern "C" {

JNIEXPORT jobject JNICALL Java_norv_tracing_dtrace_usdt_SemaphoreViews_open0(JNIEnv *env, jclass, jlong handle,
                                                                             jint provider, jintArray offsets,
                                                                             jlongArray token) {
    return usdt::fromJava(env, static_cast<jobject>(nullptr),
                          [=] { return openView(env, handle, provider, offsets, token); });
}

JNIEXPORT void JNICALL Java_norv_tracing_dtrace_usdt_SemaphoreViews_close0(JNIEnv *env, jclass, jlong token) {
    usdt::fromJava(env, [token] {
        usdt::hostRegistry().closeView(reinterpret_cast<const void *>(static_cast<uintptr_t>(token)));
    });
}

// A class of the boot loader whose one native closes a view: a copy's
// cleaner closes its views through it, so that what the cleaner's thread
// holds is no class of the copy, and a copy never closed and dropped is
// collected with its views closed after it. One per loaded host, named by
// where this host's close is, since two hosts in a process have two.
JNIEXPORT jclass JNICALL Java_norv_tracing_dtrace_usdt_SemaphoreViews_closerClass0(JNIEnv *env, jclass) {
    static std::mutex lock;
    static jclass defined = nullptr;
    return usdt::fromJava(env, static_cast<jclass>(nullptr), [env]() -> jclass {
        std::lock_guard<std::mutex> guard(lock);
        if (defined == nullptr) {
            char where[2 * sizeof(uintptr_t) + 1];
            snprintf(where, sizeof(where), "%jx",
                     static_cast<uintmax_t>(
                         reinterpret_cast<uintptr_t>(&Java_norv_tracing_dtrace_usdt_SemaphoreViews_close0)));
            const std::string name = std::string("norv/tracing/dtrace/usdt/ViewCloser$") + where;
            const std::vector<unsigned char> bytes = closerClassFile(name);
            jclass made = env->DefineClass(name.c_str(), nullptr, reinterpret_cast<const jbyte *>(bytes.data()),
                                           static_cast<jsize>(bytes.size()));
            if (made == nullptr) {
                return nullptr;  // its error stays pending for the caller
            }
            JNINativeMethod close = {const_cast<char *>("close"), const_cast<char *>("(J)V"),
                                     reinterpret_cast<void *>(&Java_norv_tracing_dtrace_usdt_SemaphoreViews_close0)};
            if (env->RegisterNatives(made, &close, 1) != 0) {
                env->DeleteLocalRef(made);
                return nullptr;
            }
            defined = static_cast<jclass>(env->NewGlobalRef(made));
            env->DeleteLocalRef(made);
            if (defined == nullptr) {
                return nullptr;
            }
        }
        return static_cast<jclass>(env->NewLocalRef(defined));
    });
}

// Through an open view: the texts are converted only when the site is
// raised (Registry::fireSite).
JNIEXPORT jboolean JNICALL Java_norv_tracing_dtrace_usdt_SemaphoreViews_fireSite0(
    JNIEnv *env, jclass, jlong sites, jint probe, jlong v0, jlong v1, jlong v2, jlong v3, jlong v4, jlong v5,
    jstring r0, jstring r1, jstring r2, jstring r3, jstring r4, jstring r5) {
    return fireThroughView(env, sites, probe, [=](uint64_t(&words)[usdt::kMaxArguments]) {
        return usdt::argumentWords(env, {v0, v1, v2, v3, v4, v5}, {r0, r1, r2, r3, r4, r5}, words);
    });
}

JNIEXPORT jboolean JNICALL Java_norv_tracing_dtrace_usdt_SemaphoreViews_fireSiteArray0(JNIEnv *env, jclass, jlong sites,
                                                                                       jint probe, jlongArray values,
                                                                                       jobjectArray texts) {
    return fireThroughView(env, sites, probe, [=](uint64_t(&words)[usdt::kMaxArguments]) {
        return usdt::argumentWords(env, values, texts, words);
    });
}

}  // extern "C"
