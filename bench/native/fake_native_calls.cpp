/*
 * Runs each export inside its own simulated native call: a guard opens a frame on the fake, object
 * ids become local references within it, and the export of the chosen side is then called with the
 * fake's JNIEnv. Both sides share every step up to the final branch, so the surrounding work is
 * the same for each. An activation's handle outlives its frame and is handed back later, in a
 * separate native call.
 */
#include "fake_native_calls.h"

#include "framework_builder.h"
#include "norv_tracing_dtrace_JVM.h"
#include "norv_tracing_dtrace_bench_Floor.h"

namespace vetlbench {

using fakejni::FakeJni;
using fakejni::ObjectId;

namespace {

// Declared first in each function, because references may be made only once the frame is open. A
// return expression is evaluated before the destructor ends the frame. Copying is deleted since a
// copy would end the same frame twice.
struct NativeCall {
    explicit NativeCall(FakeJni &jni) : jni(jni) {
        jni.beginNativeCall();
        // The floor's exports receive this class too; they leave their jclass parameter unnamed
        // and never read it.
        receiver = static_cast<jclass>(jni.argument(jni.classNamed(fakejni::kJvmClass)));
    }
    ~NativeCall() { jni.endNativeCall(); }
    NativeCall(const NativeCall &) = delete;
    NativeCall &operator=(const NativeCall &) = delete;

    FakeJni &jni;
    jclass receiver = nullptr;
};

}  // namespace

const char *sideName(Side side) { return side == Side::Library ? "library" : "floor"; }

jboolean callIsSupported(FakeJni &jni, Side side) {
    NativeCall call(jni);
    return side == Side::Library ? Java_norv_tracing_dtrace_JVM_isSupported0(jni.env(), call.receiver)
                                 : Java_norv_tracing_dtrace_bench_Floor_isSupported(jni.env(), call.receiver);
}

jlong callActivate(FakeJni &jni, Side side, ObjectId moduleName, ObjectId providers) {
    NativeCall call(jni);
    auto name = static_cast<jstring>(jni.argument(moduleName));
    auto array = static_cast<jobjectArray>(jni.argument(providers));
    return side == Side::Library ? Java_norv_tracing_dtrace_JVM_activate0(jni.env(), call.receiver, name, array)
                                 : Java_norv_tracing_dtrace_bench_Floor_activate(jni.env(), call.receiver, name, array);
}

void callDispose(FakeJni &jni, Side side, jlong handle) {
    NativeCall call(jni);
    if (side == Side::Library) {
        Java_norv_tracing_dtrace_JVM_dispose0(jni.env(), call.receiver, handle);
    } else {
        Java_norv_tracing_dtrace_bench_Floor_dispose(jni.env(), call.receiver, handle);
    }
}

jboolean callIsEnabled(FakeJni &jni, Side side, ObjectId method) {
    NativeCall call(jni);
    jobject reflected = jni.argument(method);
    return side == Side::Library ? Java_norv_tracing_dtrace_JVM_isEnabled0(jni.env(), call.receiver, reflected)
                                 : Java_norv_tracing_dtrace_bench_Floor_isEnabled(jni.env(), call.receiver, reflected);
}

}  // namespace vetlbench
