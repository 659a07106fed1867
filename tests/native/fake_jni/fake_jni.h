/*
 * A JNIEnv of our own over a tiny object model, for driving the library's
 * exports without a Java VM.
 *
 * The model: classes (by slashed name, with instance methods by name and
 * signature, each a C++ callable), plain objects, strings (UTF-16), object and
 * byte arrays, java.lang.reflect.Method objects and throwables. Test code names
 * objects by ObjectId; the library sees them only through local references,
 * which the fake hands out per native call and tracks.
 *
 * Besides answering, the fake watches the JNI rules and records every breach
 * as a violation (a fixture asserts there are none):
 * - a function other than the exception-safe ones called while an exception
 *   is pending;
 * - a null where JNI forbids one;
 * - a reference used after DeleteLocalRef or after its frame was popped, or a
 *   value that never was a reference;
 * - more local references live in a frame than it has room for (16 in the
 *   native call's own frame, raised by EnsureLocalCapacity; n in a frame of
 *   PushLocalFrame(n)), and frames still pushed when the native call ends;
 * - a function of the table that the fake does not implement.
 *
 * Every call is logged in order with its key argument, and any of the calls
 * that can raise may be made to raise instead (exception injection).
 *
 * Not thread-safe: one FakeJni per thread.
 */
#ifndef VETL_TESTS_FAKE_JNI_FAKE_JNI_H
#define VETL_TESTS_FAKE_JNI_FAKE_JNI_H

#include <jni.h>
#include <stdint.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace fakejni {

using ObjectId = int32_t;
const ObjectId kNull = 0;

// The thrown class of an injected exception, a RuntimeException of the tests.
extern const char *const kInjectedExceptionClass;

// An argument of a Java method call as its body sees it: an object, or a
// primitive widened to 64 bits.
struct Argument {
    ObjectId object = kNull;
    jlong number = 0;
};

class FakeJni;

// What a Java method hands back: an object or an int, or a thrown exception.
struct Outcome {
    ObjectId object = kNull;
    jint number = 0;
    ObjectId thrown = kNull;
};

using MethodBody = std::function<Outcome(FakeJni &jni, ObjectId self, const std::vector<Argument> &arguments)>;

// One logged JNI call: the function's name and its key argument (a method or
// class name, an index), with the test's stamp at the time of the call. The
// V and A forms of Call<Type>Method are logged under the plain name.
struct Call {
    std::string function;
    std::string detail;
    int64_t stamp = 0;
    bool injected = false;  // this call raised an injected exception
};

// "function" or "function detail".
std::string describe(const Call &call);

// What GetStringUTFRegion writes after the encoded text.
enum class Terminator {
    Zero,    // the zero byte, as HotSpot writes it
    None,    // nothing: the byte after the text is left as it was
    Marker,  // a non-zero byte ('#') where the zero would go
};

// What DefineClass was given.
struct DefinedClass {
    bool named = false;  // false when the name was null
    std::string name;    // the name's bytes up to its terminating zero
    ObjectId loader = kNull;
    std::vector<jbyte> bytes;
    jsize length = 0;
};

// The JNI functions that may be called while an exception is pending.
bool isExceptionSafe(const std::string &function);

class FakeJni {
  public:
    FakeJni();
    ~FakeJni();
    FakeJni(const FakeJni &) = delete;
    FakeJni &operator=(const FakeJni &) = delete;

    JNIEnv *env();

    /* The model. Classes of java.lang (Object, String, Class, Throwable,
       RuntimeException, NullPointerException, ...) and java.lang.reflect.Method
       exist from the start. */
    ObjectId defineClass(const std::string &name, bool throwable = false);
    void addMethod(ObjectId cls, const std::string &name, const std::string &signature, MethodBody body);
    ObjectId classNamed(const std::string &name) const;  // kNull when there is none
    ObjectId newObject(ObjectId cls, jint number = 0);   // number: a value for the methods' use
    ObjectId newString(const std::u16string &text);
    ObjectId newObjectArray(const std::vector<ObjectId> &elements);
    ObjectId newByteArray(const std::vector<jbyte> &bytes);
    ObjectId newReflectedMethod();
    ObjectId newThrowable(const std::string &className, const std::string &message);

    ObjectId classOf(ObjectId object) const;
    std::string className(ObjectId cls) const;
    jint numberOf(ObjectId object) const;
    std::u16string textOf(ObjectId string) const;
    std::string messageOf(ObjectId throwable) const;
    // The identifier FromReflectedMethod gives for a Method object.
    jmethodID methodIdOf(ObjectId method);

    // The object behind a live reference, without a log entry; kNull for null
    // or a dead reference.
    ObjectId objectOf(jobject ref) const;

    /* Native calls. A test opens one around each call of an export; its
       arguments are local references of that call's frame. */
    void beginNativeCall();
    jobject argument(ObjectId object);  // null for kNull
    void endNativeCall();
    bool inNativeCall() const;
    int64_t liveLocalRefs() const;  // over all frames of the native call

    /* The pending exception. */
    ObjectId pendingException() const;
    std::string pendingClassName() const;  // empty when none is pending
    std::string pendingMessage() const;
    void clearPendingException();

    /* The call log. */
    const std::vector<Call> &calls() const;
    // The log as "function detail" texts, leaving out the functions named.
    std::vector<std::string> callTexts(const std::set<std::string> &leftOut = {}) const;
    void clearCalls();
    // A line of the test's own in the log, e.g. where the host is entered.
    void note(const std::string &text);
    // Called for every logged call; its value goes into Call::stamp.
    void setStamp(std::function<int64_t()> stamp);

    /* Exception injection. The calls counted are those that JNI lets raise
       (FindClass, GetMethodID, Call<Type>Method, GetObjectArrayElement,
       Get<Type>ArrayRegion, GetStringUTFRegion, DefineClass, PushLocalFrame,
       EnsureLocalCapacity, NewLocalRef), plus any named by countAsRaising. */
    int64_t raisingCalls() const;
    // The call at this position (0 = the next counted call) raises an
    // exception of kInjectedExceptionClass and returns null, 0 or an error.
    void injectAt(int64_t position);
    void countAsRaising(const std::string &function);
    ObjectId injectedException() const;  // kNull until one was injected

    /* Behaviour of single functions. */
    void setUtfTerminator(Terminator terminator);
    // Makes GetStringUTFLength answer this instead of the true length.
    void overrideUtfLength(jsize length);
    // Makes DefineClass raise this instead of defining a class.
    void failDefineClass(const std::string &exceptionClass, const std::string &message);
    const std::vector<DefinedClass> &definedClasses() const;

    /* Rule breaches seen so far. */
    const std::vector<std::string> &violations() const;
    void recordViolation(const std::string &text);
    void clearViolations();

  private:
    struct Model;
    friend struct Table;
    std::unique_ptr<Model> model_;
};

}  // namespace fakejni

#endif
