/*
 * The rule of every export of this host: nothing thrown crosses into the VM,
 * and every failure reaches Java as a pending exception. Each export runs its
 * work through fromJava, which catches what the work throws and raises it in
 * Java: std::bad_alloc as an OutOfMemoryError, anything else as an
 * IllegalStateException, unless an exception is pending already (a JNI call
 * of the work raised it, and it is the caller's).
 */
#ifndef VETL_USDT_JNI_BOUNDARY_H
#define VETL_USDT_JNI_BOUNDARY_H

#include <jni.h>

#include <string>

namespace usdt {

// Leaves a new exception of the named class pending, its message the real
// UTF-8 texts given, one after the other, unless one is pending already; a
// message that cannot be made (no memory) falls back to a fixed one.
void raiseInJava(JNIEnv *env, const char *className, const char *utf8, const char *more = "") noexcept;
inline void raiseInJava(JNIEnv *env, const char *className, const std::string &utf8) noexcept {
    raiseInJava(env, className, utf8.c_str());
}

// Raises the exception being handled in Java; only inside a catch block.
void raiseCaught(JNIEnv *env) noexcept;

template <typename Result, typename Work>
Result fromJava(JNIEnv *env, Result onFailure, Work &&work) noexcept {
    try {
        return work();
    } catch (...) {
        raiseCaught(env);
        return onFailure;
    }
}

template <typename Work>
void fromJava(JNIEnv *env, Work &&work) noexcept {
    try {
        work();
    } catch (...) {
        raiseCaught(env);
    }
}

}  // namespace usdt

#endif
