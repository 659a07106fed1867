#include "jni_boundary.h"

#include <new>
#include <stdexcept>

#include "text_codec.h"

namespace usdt {

namespace {

void raiseFixed(JNIEnv *env, const char *className, const char *message) noexcept {
    jclass type = env->FindClass(className);
    if (type != nullptr) {
        env->ThrowNew(type, message);
    }
}

}  // namespace

void raiseInJava(JNIEnv *env, const char *className, const char *utf8, const char *more) noexcept {
    if (env == nullptr || env->ExceptionCheck()) {
        return;
    }
    try {
        // ThrowNew takes JNI's modified UTF-8, which differs from real UTF-8
        // for NUL and for characters beyond the BMP.
        std::string message = modifiedUtf8FromUtf8(std::string(utf8) + more);
        raiseFixed(env, className, message.c_str());
    } catch (...) {
        raiseFixed(env, className, "USDT host: out of memory while reporting a failure");
    }
}

void raiseCaught(JNIEnv *env) noexcept {
    if (env == nullptr || env->ExceptionCheck()) {
        return;
    }
    try {
        throw;
    } catch (const std::bad_alloc &) {
        raiseFixed(env, "java/lang/OutOfMemoryError", "USDT host");
    } catch (const std::exception &failure) {
        raiseInJava(env, "java/lang/IllegalStateException", "USDT host: ", failure.what());
    } catch (...) {
        raiseFixed(env, "java/lang/IllegalStateException", "USDT host: an unknown failure");
    }
}

}  // namespace usdt
