/*
 * The exports of the library and of the floor, each called as one native
 * call on the fake JNIEnv, in the same way for both: the receiver and the
 * arguments are local references of the call's own frame.
 */
#ifndef VETL_BENCH_FAKE_NATIVE_CALLS_H
#define VETL_BENCH_FAKE_NATIVE_CALLS_H

#include <jni.h>

#include "fake_jni.h"

namespace vetlbench {

// The two sides of every comparison.
enum class Side { Library, Floor };

const char *sideName(Side side);

jboolean callIsSupported(fakejni::FakeJni &jni, Side side);
jlong callActivate(fakejni::FakeJni &jni, Side side, fakejni::ObjectId moduleName, fakejni::ObjectId providers);
void callDispose(fakejni::FakeJni &jni, Side side, jlong handle);
jboolean callIsEnabled(fakejni::FakeJni &jni, Side side, fakejni::ObjectId method);

}  // namespace vetlbench

#endif
