/*
 * The library's five exports, each called as one native call on a fake JNI
 * environment, the way a Java VM calls them: the receiver (the JVM class) and
 * the arguments are local references of the call's own frame.
 *
 * After the export returns, the call's frame may hold only its arguments and
 * the returned reference: a transient reference left behind, or a frame left
 * pushed, is recorded as a violation of the fake.
 */
#ifndef VETL_TESTS_NATIVE_CALLS_H
#define VETL_TESTS_NATIVE_CALLS_H

#include <jni.h>

#include "fake_jni.h"

namespace vetltest {

jboolean callIsSupported(fakejni::FakeJni &jni);
jlong callActivate(fakejni::FakeJni &jni, fakejni::ObjectId moduleName, fakejni::ObjectId providers);
void callDispose(fakejni::FakeJni &jni, jlong handle);
jboolean callIsEnabled(fakejni::FakeJni &jni, fakejni::ObjectId method);
// The class defined, or kNull.
fakejni::ObjectId callDefineClass(fakejni::FakeJni &jni, fakejni::ObjectId loader, fakejni::ObjectId name,
                                  fakejni::ObjectId bytes, jint offset, jint length);

}  // namespace vetltest

#endif
