/*
 * A module built the way vetl.dll must not be, to show that the table check
 * rejects it: one export too many, the C++ runtime linked as a DLL, and no
 * imports from jvm.dll.
 */
#include <stdexcept>
#include <string>

#include <jni.h>

extern "C" JNIEXPORT jboolean JNICALL Java_norv_tracing_dtrace_JVM_isSupported0(JNIEnv *, jclass) { return JNI_FALSE; }

// Throwing needs the C++ runtime's exception support, which a default link
// takes from libstdc++-6.dll.
extern "C" JNIEXPORT size_t leakyHelper(const char *text) {
    if (text == nullptr) {
        throw std::invalid_argument("null text");
    }
    return std::string(text).size();
}
