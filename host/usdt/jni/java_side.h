/*
 * The host's Java side (norv.tracing.dtrace.usdt) gets its natives from the
 * host itself, with RegisterNatives, in the class loader of whichever copy of
 * the framework calls: the JVM would bind them by name only for the one
 * class loader that loaded this module's file, and every other copy of the
 * framework in the process (an application server's applications, each
 * redeployment) must fire into this same host. The natives are exported by
 * no name.
 */
#ifndef VETL_USDT_JAVA_SIDE_H
#define VETL_USDT_JAVA_SIDE_H

#include <jni.h>

#include <vector>

namespace usdt {

// Registers the natives of the Java side's classes as the caller's class
// loader sees them (JNI's FindClass from a native method uses the loader of
// that method's class). A loader without them, or with classes of another
// version, is left without natives: its Java side then reports firing
// unavailable. Leaves no exception pending; does nothing when one is.
void bindJavaSide(JNIEnv *env);

// The handles of activations made by copies of the framework found collected
// since the last call, for the caller to dispose: an application that never
// closes its activations and is undeployed takes its cleaner with it, and
// only the host can withdraw what it held. A copy is the one FindClass sees,
// as for bindJavaSide.
std::vector<jlong> collectedCopiesHandles(JNIEnv *env);

// Counts the handle as the calling copy's, or forgets it once disposed.
void rememberHandle(JNIEnv *env, jlong handle);
void forgetHandle(jlong handle);

}  // namespace usdt

#endif
