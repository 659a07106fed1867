/*
 * Runs each export inside a NativeCall, which opens a native call on the fake, turns object ids
 * into local references and compares what is left at the end with what was passed in. Each wrapper
 * keeps one order: construct, pass the arguments, call the export, then end.
 */
#include "native_calls.h"

#include <string>

#include "framework_builder.h"
#include "norv_tracing_dtrace_JVM.h"

namespace vetltest {

using fakejni::FakeJni;
using fakejni::kNull;
using fakejni::ObjectId;

namespace {

// Opens the native call and hands out its arguments; on close, checks what
// the export left in its frame.
struct NativeCall {
    // The call must be open before the receiver is passed, because the receiver is a local
    // reference of that call and counts as an argument too.
    explicit NativeCall(FakeJni &jni) : jni(jni) {
        jni.beginNativeCall();
        receiver = static_cast<jclass>(pass(jni.classNamed(fakejni::kJvmClass)));
    }

    // Null takes up no local reference, so counting it would raise the allowance in end and hide
    // one reference left behind.
    jobject pass(ObjectId object) {
        if (object != kNull) {
            arguments++;
        }
        return jni.argument(object);
    }

    // No destructor does this, so each wrapper calls it once after the export returns. With a
    // receiver and two arguments, 3 references are allowed; 5 still live are recorded as 2 left
    // behind.
    void end(const char *exportName, bool returnedReference) {
        int64_t expected = arguments + (returnedReference ? 1 : 0);
        int64_t left = jni.liveLocalRefs() - expected;
        if (left > 0) {
            jni.recordViolation(std::string(exportName) + " left " + std::to_string(left) +
                                " local reference(s) behind in its frame");
        }
        jni.endNativeCall();
    }

    FakeJni &jni;
    jclass receiver = nullptr;
    int64_t arguments = 0;
};

}  // namespace

jboolean callIsSupported(FakeJni &jni) {
    NativeCall call(jni);
    jboolean result = Java_norv_tracing_dtrace_JVM_isSupported0(jni.env(), call.receiver);
    call.end("isSupported0", false);
    return result;
}

jlong callActivate(FakeJni &jni, ObjectId moduleName, ObjectId providers) {
    NativeCall call(jni);
    jstring name = static_cast<jstring>(call.pass(moduleName));
    jobjectArray array = static_cast<jobjectArray>(call.pass(providers));
    jlong handle = Java_norv_tracing_dtrace_JVM_activate0(jni.env(), call.receiver, name, array);
    call.end("activate0", false);
    return handle;
}

void callDispose(FakeJni &jni, jlong handle) {
    NativeCall call(jni);
    Java_norv_tracing_dtrace_JVM_dispose0(jni.env(), call.receiver, handle);
    call.end("dispose0", false);
}

jboolean callIsEnabled(FakeJni &jni, ObjectId method) {
    NativeCall call(jni);
    jobject reflected = call.pass(method);
    jboolean result = Java_norv_tracing_dtrace_JVM_isEnabled0(jni.env(), call.receiver, reflected);
    call.end("isEnabled0", false);
    return result;
}

ObjectId callDefineClass(FakeJni &jni, ObjectId loader, ObjectId name, ObjectId bytes, jint offset, jint length) {
    NativeCall call(jni);
    jobject loaderRef = call.pass(loader);
    jstring nameRef = static_cast<jstring>(call.pass(name));
    jbyteArray bytesRef = static_cast<jbyteArray>(call.pass(bytes));
    jclass defined = Java_norv_tracing_dtrace_JVM_defineClass0(jni.env(), call.receiver, loaderRef, nameRef, bytesRef,
                                                               offset, length);
    // Resolved before end closes the call, since a local reference is no longer valid after that.
    // A null result is a normal outcome and gives kNull; only a non-null reference that resolves
    // to nothing is a violation.
    ObjectId result = jni.objectOf(defined);
    if (defined != nullptr && result == kNull) {
        jni.recordViolation("defineClass0 returned a reference that is not live");
    }
    call.end("defineClass0", defined != nullptr);
    return result;
}

}  // namespace vetltest
