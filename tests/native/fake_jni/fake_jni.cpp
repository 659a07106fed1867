/*
 * Gives native code a JNIEnv whose function table works on an in-memory model of a Java VM. An
 * implemented table function first passes through enter, which logs the call, notes broken JNI
 * rules and may raise an injected exception; use then resolves the references it was given, and
 * newLocal makes the one it returns. Objects live in one vector and are named by their index, with
 * entry 0 for null. Broken rules are collected as text and do not stop the run. Tests build the
 * model first, then enclose each native call in beginNativeCall and endNativeCall, because
 * references need a frame.
 */
#include "fake_jni.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <utility>

#include "modified_utf8.h"

// Calls into a slot the fake leaves unimplemented arrive with the slot's own
// type, not the trap's; clang's function sanitizer must not take that for a
// fault of the library, since the trap reports it as one anyway.
#if defined(__clang__)
#define VETL_FAKE_TRAP_ATTRIBUTES __attribute__((no_sanitize("function")))
#else
#define VETL_FAKE_TRAP_ATTRIBUTES
#endif

namespace fakejni {

// The constructor defines this name as a throwable class. Without that, newThrowable would record
// a violation and fall back to another class.
const char *const kInjectedExceptionClass = "vetl/test/InjectedException";

namespace {

// Says which fields of Object carry data. objectOfKind compares it before a table function reads
// those fields, so a string passed as an array is reported and not misread.
enum class Kind { Class, Plain, String, ObjectArray, ByteArray, Method, Throwable };

// The address of a MethodDef is the jmethodID that GetMethodID hands out. Each one is therefore
// allocated on its own and stays put when the vectors around it grow.
struct MethodDef {
    ObjectId owner;
    std::string name;
    std::string signature;
    MethodBody body;
};

// One type serves every kind of object. Entries are only ever added to the heap, so an ObjectId
// stays valid for the life of the fake. A pointer or reference to an Object does not: creating
// another object can move them all.
struct Object {
    Kind kind = Kind::Plain;
    ObjectId cls = kNull;
    std::string name;        // a class's slashed name
    bool throwable = false;  // a class whose instances may be thrown
    std::vector<std::unique_ptr<MethodDef>> methods;
    jint number = 0;
    std::u16string text;
    std::vector<ObjectId> elements;
    std::vector<jbyte> bytes;
    std::string message;
};

// One entry for each reference ever handed out. Entries are not reused, so a reference kept too
// long is recognised as dead and cannot silently stand for a newer object.
struct LocalRef {
    ObjectId object;
    // Index into the model's frames, or SIZE_MAX for a reference made outside a native call.
    size_t frame;
    bool live;
};

struct Frame {
    int64_t capacity;
    int64_t live = 0;
    // Limits the report to one for each frame. A loop that leaks a thousand references then gives
    // one violation and not a thousand.
    bool overflowReported = false;
    // Slots created in this frame, including those already deleted, so its size is not the number
    // of live ones. That number is kept in live.
    std::vector<size_t> refs;
};

// JNI hands the table functions only the JNIEnv pointer: the fake is found
// beside it.
struct EnvHandle {
    // Has to stay the first member: the table functions receive the address of env and cast it
    // back to the whole EnvHandle to find the owner.
    JNIEnv env;
    FakeJni *owner;
};

// Functions that may be called while an exception is pending. enter records a violation for any
// other function called in that state.
const char *const kExceptionSafe[] = {
    "ExceptionOccurred",
    "ExceptionCheck",
    "ExceptionDescribe",
    "ExceptionClear",
    "DeleteLocalRef",
    "DeleteGlobalRef",
    "PushLocalFrame",
    "PopLocalFrame",
    "MonitorExit",
    "ReleaseStringChars",
    "ReleaseStringUTFChars",
    "ReleaseStringCritical",
    "ReleasePrimitiveArrayCritical",
    "ReleaseBooleanArrayElements",
    "ReleaseByteArrayElements",
    "ReleaseCharArrayElements",
    "ReleaseShortArrayElements",
    "ReleaseIntArrayElements",
    "ReleaseLongArrayElements",
    "ReleaseFloatArrayElements",
    "ReleaseDoubleArrayElements",
};

// The implemented functions that JNI allows to raise an exception.
const char *const kRaising[] = {
    "FindClass",          "GetMethodID",        "CallObjectMethod", "CallIntMethod",  "GetObjectArrayElement",
    "GetByteArrayRegion", "GetStringUTFRegion", "DefineClass",      "PushLocalFrame", "EnsureLocalCapacity",
    "NewLocalRef",
};

bool listed(const char *const *names, size_t count, const std::string &function) {
    // Each entry is compared with a std::string, so the text counts and not the pointer.
    return std::find(names, names + count, function) != names + count;
}

// References are opaque values the library never dereferences: a slot number,
// shifted so that no small integer or stray pointer passes for one.
jobject encodeRef(size_t slot) { return reinterpret_cast<jobject>(static_cast<uintptr_t>((slot + 1) << 4)); }

}  // namespace

bool isExceptionSafe(const std::string &function) {
    return listed(kExceptionSafe, sizeof kExceptionSafe / sizeof kExceptionSafe[0], function);
}

std::string describe(const Call &call) {
    // Gives "GetByteArrayRegion 0,16" for a call with detail and "ExceptionOccurred" for one
    // without. Tests compare these texts literally, so a change in the format of a detail breaks
    // their expectations.
    return call.detail.empty() ? call.function : call.function + " " + call.detail;
}

struct FakeJni::Model {
    EnvHandle handle{};
    std::vector<Object> heap;  // heap[0] stands for null
    std::map<std::string, ObjectId> classes;
    // The identifiers GetMethodID can return. prepare looks here before it treats a caller's value
    // as a MethodDef, so an arbitrary value is never dereferenced.
    std::set<const void *> methodIds;
    std::map<ObjectId, std::unique_ptr<ObjectId>> reflectedIds;  // stable addresses as identifiers
    std::vector<LocalRef> refs;
    // Empty outside a native call. During one, the first entry is the frame every call starts with
    // and the last is where new references go.
    std::vector<Frame> frames;
    bool inCall = false;
    ObjectId pending = kNull;
    std::vector<Call> calls;
    std::function<int64_t()> stamp;
    // Counts the calls so far that could have raised an exception. Before being raised by one it
    // is the position of the current call, which is compared with injectAt.
    int64_t raising = 0;
    // No position is negative, so -1 means that nothing is injected.
    int64_t injectAt = -1;
    std::set<std::string> extraRaising;
    ObjectId injected = kNull;
    Terminator terminator = Terminator::Zero;
    bool utfLengthOverridden = false;
    jsize utfLength = 0;
    // Empty while DefineClass is to succeed. Otherwise it names the class of the exception to
    // raise.
    std::string defineFailureClass;
    std::string defineFailureMessage;
    std::vector<DefinedClass> defined;
    std::vector<std::string> violations;
};

// The table's functions, with access to the model.
struct Table {
    using Model = FakeJni::Model;

    // Relies on env being the first member of EnvHandle, and on the pointer being one that
    // FakeJni::env returned.
    static FakeJni &fake(JNIEnv *env) { return *reinterpret_cast<EnvHandle *>(env)->owner; }
    static Model &model(JNIEnv *env) { return *fake(env).model_; }

    static void violation(Model &m, const std::string &text) { m.violations.push_back(text); }

    static bool isRaising(const Model &m, const std::string &function) {
        return listed(kRaising, sizeof kRaising / sizeof kRaising[0], function) || m.extraRaising.count(function) > 0;
    }

    // Logs the call and applies the rules that hold for every function.
    // Returns true when this call is to raise an injected exception instead.
    static bool enter(JNIEnv *env, const char *function, std::string detail = std::string()) {
        Model &m = model(env);
        // Logged before any check, so a call that breaks a rule or is replaced by an injected
        // exception still appears in the log. The stamp is taken on entry too, and is 0 when no
        // source is set.
        m.calls.push_back(Call{function, std::move(detail), m.stamp ? m.stamp() : 0, false});
        // The breach is recorded and the call still proceeds, so one run can show several
        // mistakes.
        if (m.pending != kNull && !isExceptionSafe(function)) {
            violation(m, std::string(function) + " called while an exception is pending");
        }
        if (!isRaising(m, function)) {
            return false;
        }
        // Positions count from 0 and only calls that can raise advance them. With injectAt at 2,
        // the third such call fails, however many other calls lie between.
        int64_t position = m.raising++;
        if (position != m.injectAt) {
            return false;
        }
        // The injected exception takes the place of the function's own work. The caller must
        // return at once when enter gives true, with its null or zero result.
        m.injected = fake(env).newThrowable(
            kInjectedExceptionClass, "injected into " + std::string(function) + " at " + std::to_string(position));
        m.pending = m.injected;
        m.calls.back().injected = true;
        return true;
    }

    // The object behind a reference handed to `function`; kNull after
    // recording a violation when the reference may not be used.
    static ObjectId use(Model &m, jobject ref, const char *function, const char *what, bool nullAllowed) {
        uintptr_t value = reinterpret_cast<uintptr_t>(ref);
        if (value == 0) {
            if (!nullAllowed) {
                violation(m, std::string("null ") + what + " passed to " + function);
            }
            return kNull;
        }
        // Undoes encodeRef: slot 0 travels as 0x10 and slot 2 as 0x30. Values below 16 wrap to a
        // huge slot here and are turned down by the next test, as is 0x35 for its low bits.
        size_t slot = static_cast<size_t>(value >> 4) - 1;
        if ((value & 0xF) != 0 || (value >> 4) == 0 || slot >= m.refs.size()) {
            violation(m, std::string("a value that is no reference passed as ") + what + " to " + function);
            return kNull;
        }
        // Slots are kept after deletion, which is how use after DeleteLocalRef or PopLocalFrame
        // can be told from a value that never was a reference.
        if (!m.refs[slot].live) {
            violation(m, std::string(what) + " passed to " + function +
                             " is a local reference already deleted or popped with its frame");
            return kNull;
        }
        return m.refs[slot].object;
    }

    static jobject newLocal(Model &m, ObjectId object) {
        // A null object needs no reference, so it takes no slot and no room in the frame.
        if (object == kNull) {
            return nullptr;
        }
        if (m.frames.empty()) {
            violation(m, "local reference created outside a native call");
            // The reference still works after the violation. As it belongs to no frame, ending a
            // call does not kill it.
            m.refs.push_back(LocalRef{object, SIZE_MAX, true});
            return encodeRef(m.refs.size() - 1);
        }
        size_t frameIndex = m.frames.size() - 1;
        Frame &frame = m.frames.back();
        // The reference is created even when it exceeds the frame's room. The check only reports,
        // with live already counting the new one: the 17th in a frame of 16 is the first to be
        // reported.
        m.refs.push_back(LocalRef{object, frameIndex, true});
        frame.refs.push_back(m.refs.size() - 1);
        frame.live++;
        if (frame.live > frame.capacity && !frame.overflowReported) {
            frame.overflowReported = true;
            violation(m, std::to_string(frame.live) + " local references live in a frame with room for " +
                             std::to_string(frame.capacity) + " (frame " + std::to_string(frameIndex) + ")");
        }
        return encodeRef(m.refs.size() - 1);
    }

    static void killFrame(Model &m, Frame &frame) {
        // Kills every slot created in the frame, deleted ones included, which is harmless.
        // Afterwards use rejects any of them.
        for (size_t slot : frame.refs) {
            m.refs[slot].live = false;
        }
        frame.refs.clear();
        frame.live = 0;
    }

    static void raise(JNIEnv *env, const char *className, const std::string &message) {
        // Overwrites whatever was pending. The table functions call this last and then return
        // their null result.
        model(env).pending = fake(env).newThrowable(className, message);
    }

    static Object *objectOfKind(Model &m, ObjectId id, Kind kind, const char *function, const char *what) {
        // Null passes without a report, since use has already recorded the violation if null was
        // not allowed.
        if (id == kNull) {
            return nullptr;
        }
        // The pointer returned from here is good only until the next object is created.
        Object &object = m.heap[static_cast<size_t>(id)];
        if (object.kind != kind) {
            violation(m, std::string(what) + " passed to " + function + " is of the wrong kind");
            return nullptr;
        }
        return &object;
    }

    static std::string classNameOfObject(Model &m, jobject ref) {
        // Serves the log text, which is needed before enter has run. It therefore answers "?" for
        // a bad reference and records nothing; the call to use that follows reports the fault
        // once.
        uintptr_t value = reinterpret_cast<uintptr_t>(ref);
        size_t slot = static_cast<size_t>(value >> 4) - 1;
        if (value == 0 || (value & 0xF) != 0 || slot >= m.refs.size() || !m.refs[slot].live) {
            return "?";
        }
        return m.heap[static_cast<size_t>(m.heap[static_cast<size_t>(m.refs[slot].object)].cls)].name;
    }

    /* Classes and methods. */

    static jclass JNICALL FindClass(JNIEnv *env, const char *name) {
        if (enter(env, "FindClass", name != nullptr ? name : "(null)")) {
            return nullptr;
        }
        Model &m = model(env);
        if (name == nullptr) {
            violation(m, "null name passed to FindClass");
            return nullptr;
        }
        auto found = m.classes.find(name);
        // Only names given to defineClass are found. A class made through the table's DefineClass
        // is not entered in this map.
        if (found == m.classes.end()) {
            raise(env, "java/lang/NoClassDefFoundError", name);
            return nullptr;
        }
        return static_cast<jclass>(newLocal(m, found->second));
    }

    static jclass JNICALL GetObjectClass(JNIEnv *env, jobject obj) {
        Model &m = model(env);
        if (enter(env, "GetObjectClass", classNameOfObject(m, obj))) {
            return nullptr;
        }
        ObjectId self = use(m, obj, "GetObjectClass", "object", false);
        if (self == kNull) {
            return nullptr;
        }
        return static_cast<jclass>(newLocal(m, m.heap[static_cast<size_t>(self)].cls));
    }

    static jmethodID JNICALL GetMethodID(JNIEnv *env, jclass cls, const char *name, const char *signature) {
        if (enter(env, "GetMethodID", name != nullptr ? name : "(null)")) {
            return nullptr;
        }
        Model &m = model(env);
        ObjectId classId = use(m, cls, "GetMethodID", "class", false);
        Object *owner = objectOfKind(m, classId, Kind::Class, "GetMethodID", "class");
        if (name == nullptr || signature == nullptr) {
            violation(m, "null name or signature passed to GetMethodID");
            return nullptr;
        }
        if (owner == nullptr) {
            return nullptr;
        }
        // Looks at the class's own methods only, as the model has no superclasses. Name and
        // signature must both match, and of two equal entries the one added first wins.
        for (const auto &method : owner->methods) {
            if (method->name == name && method->signature == signature) {
                return reinterpret_cast<jmethodID>(method.get());
            }
        }
        raise(env, "java/lang/NoSuchMethodError", std::string(name) + signature);
        return nullptr;
    }

    // A method call, prepared before its arguments are read.
    struct PreparedCall {
        // Stays false when an exception was injected or a check failed. The callers then return
        // null or 0 without reading the arguments, whose types would be unknown.
        bool ready = false;
        ObjectId self = kNull;
        const MethodDef *method = nullptr;
    };

    static PreparedCall prepare(JNIEnv *env, const char *function, jobject obj, jmethodID id, char returnKind) {
        Model &m = model(env);
        // Membership is tested before the cast. An identifier from FromReflectedMethod is not in
        // the set either, so calling through one ends in the violation below.
        const MethodDef *method = m.methodIds.count(reinterpret_cast<const void *>(id)) > 0
                                      ? reinterpret_cast<const MethodDef *>(id)
                                      : nullptr;
        PreparedCall call;
        // Comes before the reference is resolved, so an injected exception hides faults in the
        // arguments of that call.
        if (enter(env, function, method != nullptr ? method->name : "?")) {
            return call;
        }
        call.self = use(m, obj, function, "object", false);
        if (id == nullptr) {
            violation(m, std::string("null method ID passed to ") + function);
        } else if (method == nullptr) {
            violation(m, std::string("a value that is no method ID of GetMethodID passed to ") + function);
        }
        if (call.self == kNull || method == nullptr) {
            return call;
        }
        // 'L' comes from the object calls and 'I' from the int calls. Calling a method of
        // signature "()I" through CallObjectMethod is thus reported and its body does not run.
        if (returnKind != returnType(method->signature)) {
            violation(m, std::string(function) + " used for " + method->name + method->signature);
            return call;
        }
        // The class has to be exactly the one the method was added to; no inheritance is
        // considered.
        if (m.heap[static_cast<size_t>(call.self)].cls != method->owner) {
            violation(m, std::string(function) + " of " + method->name + " on an object of another class");
            return call;
        }
        call.method = method;
        call.ready = true;
        return call;
    }

    // 'L' for a reference ("L...;" or an array), otherwise the primitive's letter.
    static std::vector<char> parameterTypes(const std::string &signature) {
        std::vector<char> types;
        // Starts behind the opening parenthesis. "(I[BLjava/lang/String;J)V" gives I, L, L, J: the
        // array skips its bracket and ends on the B, the class name is skipped up to its
        // semicolon.
        size_t index = 1;
        while (index < signature.size() && signature[index] != ')') {
            char type = signature[index];
            if (type == '[' || type == 'L') {
                while (signature[index] == '[') {
                    index++;
                }
                if (signature[index] == 'L') {
                    index = signature.find(';', index);
                }
                type = 'L';
            }
            types.push_back(type);
            index++;
        }
        return types;
    }

    static char returnType(const std::string &signature) {
        size_t close = signature.find(')');
        // "()[B" gives 'L' and "()I" gives 'I'. A signature that ends at the parenthesis counts as
        // void.
        char type = close + 1 < signature.size() ? signature[close + 1] : 'V';
        return type == '[' ? 'L' : type;
    }

    static std::vector<Argument> readArguments(Model &m, const char *function, const std::string &signature,
                                               va_list args) {
        std::vector<Argument> arguments;
        for (char type : parameterTypes(signature)) {
            Argument argument;
            switch (type) {
                case 'L':
                    // A null argument is legal for a Java method, so it is passed on as kNull
                    // without a violation.
                    argument.object = use(m, va_arg(args, jobject), function, "argument", true);
                    break;
                case 'J':
                    argument.number = va_arg(args, jlong);
                    break;
                case 'F':
                case 'D':
                    // C passes a float as a double through variable arguments, so both letters
                    // read a double. The fraction is dropped, because Argument stores a whole
                    // number.
                    argument.number = static_cast<jlong>(va_arg(args, double));
                    break;
                default:
                    // Booleans, bytes, chars and shorts are promoted to int in variable arguments;
                    // reading them with their own type would be undefined.
                    argument.number = va_arg(args, int);
                    break;
            }
            arguments.push_back(argument);
        }
        return arguments;
    }

    static std::vector<Argument> readArguments(Model &m, const char *function, const std::string &signature,
                                               const jvalue *args) {
        std::vector<Argument> arguments;
        size_t index = 0;
        for (char type : parameterTypes(signature)) {
            Argument argument;
            // A jvalue is a union without promotion, so each letter has to read its own member.
            // The array is touched only if the signature has parameters.
            const jvalue &value = args[index++];
            switch (type) {
                case 'L':
                    argument.object = use(m, value.l, function, "argument", true);
                    break;
                case 'Z':
                    argument.number = value.z;
                    break;
                case 'B':
                    argument.number = value.b;
                    break;
                case 'C':
                    argument.number = value.c;
                    break;
                case 'S':
                    argument.number = value.s;
                    break;
                case 'J':
                    argument.number = value.j;
                    break;
                case 'F':
                    argument.number = static_cast<jlong>(value.f);
                    break;
                case 'D':
                    argument.number = static_cast<jlong>(value.d);
                    break;
                default:
                    argument.number = value.i;
                    break;
            }
            arguments.push_back(argument);
        }
        return arguments;
    }

    static Outcome run(JNIEnv *env, const PreparedCall &call, const std::vector<Argument> &arguments) {
        // Requires a call that is ready, since method is null otherwise. What the body throws
        // becomes the pending exception, and the result functions below then turn the return value
        // into null or 0.
        Outcome outcome = call.method->body(fake(env), call.self, arguments);
        if (outcome.thrown != kNull) {
            model(env).pending = outcome.thrown;
        }
        return outcome;
    }

    static jobject objectResult(JNIEnv *env, const Outcome &outcome) {
        return outcome.thrown != kNull ? nullptr : newLocal(model(env), outcome.object);
    }

    static jint intResult(const Outcome &outcome) { return outcome.thrown != kNull ? 0 : outcome.number; }

    static jobject JNICALL CallObjectMethodV(JNIEnv *env, jobject obj, jmethodID id, va_list args) {
        PreparedCall call = prepare(env, "CallObjectMethod", obj, id, 'L');
        if (!call.ready) {
            return nullptr;
        }
        va_list copy;
        // readArguments consumes the list it is given. Working on a copy leaves the caller's list
        // unread, so its owner can still end it properly.
        va_copy(copy, args);
        std::vector<Argument> arguments = readArguments(model(env), "CallObjectMethod", call.method->signature, copy);
        va_end(copy);
        return objectResult(env, run(env, call, arguments));
    }

    static jobject JNICALL CallObjectMethod(JNIEnv *env, jobject obj, jmethodID id, ...) {
        va_list args;
        va_start(args, id);
        // Delegates without logging, so that one call leaves one entry. All three variants are
        // logged as CallObjectMethod, which means that tests do not depend on the variant the
        // library uses.
        jobject result = CallObjectMethodV(env, obj, id, args);
        va_end(args);
        return result;
    }

    static jobject JNICALL CallObjectMethodA(JNIEnv *env, jobject obj, jmethodID id, const jvalue *args) {
        PreparedCall call = prepare(env, "CallObjectMethod", obj, id, 'L');
        if (!call.ready) {
            return nullptr;
        }
        // Arguments are read before run starts the method's body, so a bad argument reference is
        // reported even if the body ignores it.
        return objectResult(
            env, run(env, call, readArguments(model(env), "CallObjectMethod", call.method->signature, args)));
    }

    static jint JNICALL CallIntMethodV(JNIEnv *env, jobject obj, jmethodID id, va_list args) {
        PreparedCall call = prepare(env, "CallIntMethod", obj, id, 'I');
        if (!call.ready) {
            return 0;
        }
        va_list copy;
        va_copy(copy, args);
        std::vector<Argument> arguments = readArguments(model(env), "CallIntMethod", call.method->signature, copy);
        va_end(copy);
        return intResult(run(env, call, arguments));
    }

    static jint JNICALL CallIntMethod(JNIEnv *env, jobject obj, jmethodID id, ...) {
        va_list args;
        va_start(args, id);
        // Logging and checks happen in the V variant, as for the object calls.
        jint result = CallIntMethodV(env, obj, id, args);
        va_end(args);
        return result;
    }

    static jint JNICALL CallIntMethodA(JNIEnv *env, jobject obj, jmethodID id, const jvalue *args) {
        PreparedCall call = prepare(env, "CallIntMethod", obj, id, 'I');
        if (!call.ready) {
            return 0;
        }
        return intResult(run(env, call, readArguments(model(env), "CallIntMethod", call.method->signature, args)));
    }

    static jmethodID JNICALL FromReflectedMethod(JNIEnv *env, jobject method) {
        if (enter(env, "FromReflectedMethod")) {
            return nullptr;
        }
        Model &m = model(env);
        ObjectId id = use(m, method, "FromReflectedMethod", "method", false);
        if (objectOfKind(m, id, Kind::Method, "FromReflectedMethod", "method") == nullptr) {
            return nullptr;
        }
        // Asking twice about the same method object gives the same identifier, which is what lets
        // tests compare it later.
        return fake(env).methodIdOf(id);
    }

    /* Arrays. */

    static jsize JNICALL GetArrayLength(JNIEnv *env, jarray array) {
        if (enter(env, "GetArrayLength")) {
            return 0;
        }
        Model &m = model(env);
        ObjectId id = use(m, array, "GetArrayLength", "array", false);
        if (id == kNull) {
            return 0;
        }
        const Object &object = m.heap[static_cast<size_t>(id)];
        // Works for both array kinds, so the kind is tested here by hand and not through
        // objectOfKind.
        if (object.kind == Kind::ObjectArray) {
            return static_cast<jsize>(object.elements.size());
        }
        if (object.kind == Kind::ByteArray) {
            return static_cast<jsize>(object.bytes.size());
        }
        violation(m, "GetArrayLength of an object that is no array");
        return 0;
    }

    static jobject JNICALL GetObjectArrayElement(JNIEnv *env, jobjectArray array, jsize index) {
        if (enter(env, "GetObjectArrayElement", std::to_string(index))) {
            return nullptr;
        }
        Model &m = model(env);
        ObjectId id = use(m, array, "GetObjectArrayElement", "array", false);
        Object *object = objectOfKind(m, id, Kind::ObjectArray, "GetObjectArrayElement", "array");
        if (object == nullptr) {
            return nullptr;
        }
        if (index < 0 || static_cast<size_t>(index) >= object->elements.size()) {
            raise(env, "java/lang/ArrayIndexOutOfBoundsException", std::to_string(index));
            return nullptr;
        }
        // A null element comes back as a null reference and takes no room in the frame.
        return newLocal(m, object->elements[static_cast<size_t>(index)]);
    }

    static void JNICALL GetByteArrayRegion(JNIEnv *env, jbyteArray array, jsize start, jsize length, jbyte *buffer) {
        if (enter(env, "GetByteArrayRegion", std::to_string(start) + "," + std::to_string(length))) {
            return;
        }
        Model &m = model(env);
        ObjectId id = use(m, array, "GetByteArrayRegion", "array", false);
        Object *object = objectOfKind(m, id, Kind::ByteArray, "GetByteArrayRegion", "array");
        if (object == nullptr) {
            return;
        }
        // The sum is made in 64 bits: a start of INT_MAX with a length of 2 is out of range here,
        // while a 32-bit sum would wrap. Nothing is copied when the range is wrong.
        if (start < 0 || length < 0 || int64_t(start) + length > int64_t(object->bytes.size())) {
            raise(env, "java/lang/ArrayIndexOutOfBoundsException",
                  std::to_string(start) + "+" + std::to_string(length));
            return;
        }
        // A null buffer is accepted for a length of 0, where nothing is written.
        if (length > 0 && buffer == nullptr) {
            violation(m, "null buffer passed to GetByteArrayRegion");
            return;
        }
        if (length > 0) {
            memcpy(buffer, object->bytes.data() + start, static_cast<size_t>(length));
        }
    }

    /* Strings. */

    static const Object *stringObject(JNIEnv *env, jstring string, const char *function) {
        Model &m = model(env);
        // Resolves the reference and checks the kind in one step. Either fault leaves one
        // violation and gives null.
        return objectOfKind(m, use(m, string, function, "string", false), Kind::String, function, "string");
    }

    static jsize JNICALL GetStringLength(JNIEnv *env, jstring string) {
        if (enter(env, "GetStringLength")) {
            return 0;
        }
        const Object *object = stringObject(env, string, "GetStringLength");
        return object != nullptr ? static_cast<jsize>(object->text.size()) : 0;
    }

    static jsize JNICALL GetStringUTFLength(JNIEnv *env, jstring string) {
        if (enter(env, "GetStringUTFLength")) {
            return 0;
        }
        const Object *object = stringObject(env, string, "GetStringUTFLength");
        Model &m = model(env);
        // The replacement is returned for every string until the fake is gone, whatever its text.
        // The reference has been checked by then, so its faults are still recorded.
        if (m.utfLengthOverridden) {
            return m.utfLength;
        }
        // Counts bytes of modified UTF-8 without a terminator, so a single U+00E9 gives 2 where
        // GetStringLength gives 1.
        return object != nullptr ? static_cast<jsize>(modifiedUtf8(object->text).size()) : 0;
    }

    static void JNICALL GetStringUTFRegion(JNIEnv *env, jstring string, jsize start, jsize length, char *buffer) {
        if (enter(env, "GetStringUTFRegion", std::to_string(start) + "," + std::to_string(length))) {
            return;
        }
        const Object *object = stringObject(env, string, "GetStringUTFRegion");
        if (object == nullptr) {
            return;
        }
        // Start and length count UTF-16 units, not bytes. A caller that passes the encoded length
        // fails here as soon as the string holds a character outside ASCII.
        if (start < 0 || length < 0 || int64_t(start) + length > int64_t(object->text.size())) {
            raise(env, "java/lang/StringIndexOutOfBoundsException",
                  std::to_string(start) + "+" + std::to_string(length));
            return;
        }
        Model &m = model(env);
        if (buffer == nullptr) {
            violation(m, "null buffer passed to GetStringUTFRegion");
            return;
        }
        std::string encoded =
            modifiedUtf8(object->text.substr(static_cast<size_t>(start), static_cast<size_t>(length)));
        memcpy(buffer, encoded.data(), encoded.size());
        // The buffer needs room for the encoded bytes plus one. With Terminator::None that last
        // byte is left as it was, and with Marker it becomes '#', so a caller that does not write
        // its own zero ends up with a wrong string.
        if (m.terminator == Terminator::Zero) {
            buffer[encoded.size()] = '\0';
        } else if (m.terminator == Terminator::Marker) {
            buffer[encoded.size()] = '#';
        }
    }

    /* Class definition. */

    static jclass JNICALL DefineClass(JNIEnv *env, const char *name, jobject loader, const jbyte *buffer,
                                      jsize length) {
        if (enter(env, "DefineClass", name != nullptr ? name : "(null)")) {
            return nullptr;
        }
        Model &m = model(env);
        DefinedClass defined;
        defined.named = name != nullptr;
        defined.name = name != nullptr ? name : "";
        // A null loader is legal and is recorded as kNull.
        defined.loader = use(m, loader, "DefineClass", "loader", true);
        defined.length = length;
        if (length < 0) {
            violation(m, "negative length passed to DefineClass");
        } else if (length > 0 && buffer == nullptr) {
            violation(m, "null buffer passed to DefineClass");
        } else if (length > 0) {
            defined.bytes.assign(buffer, buffer + length);
        }
        // Recorded before the configured failure is looked at, so tests can see what was passed
        // even when the definition is refused.
        m.defined.push_back(defined);
        if (!m.defineFailureClass.empty()) {
            raise(env, m.defineFailureClass.c_str(), m.defineFailureMessage);
            return nullptr;
        }
        ObjectId cls = fake(env).newObject(m.classes.at("java/lang/Class"));
        // newObject makes a plain object, so kind and name are set afterwards. The new class has
        // no entry in the map of names.
        m.heap[static_cast<size_t>(cls)].kind = Kind::Class;
        m.heap[static_cast<size_t>(cls)].name = defined.named ? defined.name : "(unnamed)";
        return static_cast<jclass>(newLocal(m, cls));
    }

    /* Exceptions. */

    static jthrowable JNICALL ExceptionOccurred(JNIEnv *env) {
        enter(env, "ExceptionOccurred");
        Model &m = model(env);
        // An exception comes back as a new local reference, which uses room in the current frame
        // until it is deleted. With nothing pending the result is null and costs nothing.
        return static_cast<jthrowable>(newLocal(m, m.pending));
    }

    static jboolean JNICALL ExceptionCheck(JNIEnv *env) {
        enter(env, "ExceptionCheck");
        // Makes no reference, unlike ExceptionOccurred, so it cannot overflow a frame.
        return model(env).pending != kNull ? JNI_TRUE : JNI_FALSE;
    }

    static void JNICALL ExceptionClear(JNIEnv *env) {
        enter(env, "ExceptionClear");
        model(env).pending = kNull;
    }

    static void JNICALL ExceptionDescribe(JNIEnv *env) {
        enter(env, "ExceptionDescribe");
        Model &m = model(env);
        if (m.pending != kNull) {
            fprintf(stderr, "pending %s: %s\n", fake(env).className(fake(env).classOf(m.pending)).c_str(),
                    fake(env).messageOf(m.pending).c_str());
        }
        // Describing also clears the exception, as it does in JNI. A later check finds nothing
        // pending.
        m.pending = kNull;
    }

    static jint JNICALL Throw(JNIEnv *env, jthrowable throwable) {
        if (enter(env, "Throw")) {
            return JNI_ERR;
        }
        Model &m = model(env);
        ObjectId id = use(m, throwable, "Throw", "throwable", false);
        if (objectOfKind(m, id, Kind::Throwable, "Throw", "throwable") == nullptr) {
            return JNI_ERR;
        }
        m.pending = id;
        return JNI_OK;
    }

    static jint JNICALL ThrowNew(JNIEnv *env, jclass cls, const char *message) {
        Model &m = model(env);
        // For an unusable reference objectOf gives null and the name is read from entry 0 of the
        // heap, which is empty. The violation is left to the call to use below.
        if (enter(env, "ThrowNew", m.heap[static_cast<size_t>(fake(env).objectOf(cls))].name)) {
            return JNI_ERR;
        }
        ObjectId classId = use(m, cls, "ThrowNew", "class", false);
        Object *object = objectOfKind(m, classId, Kind::Class, "ThrowNew", "class");
        if (object == nullptr) {
            return JNI_ERR;
        }
        if (!object->throwable) {
            violation(m, "ThrowNew of a class that is no Throwable: " + object->name);
            return JNI_ERR;
        }
        // Copied because newThrowable adds an object to the heap, which may move the one that
        // object points to. Its name must not be read through that pointer during the call.
        std::string className = object->name;
        m.pending = fake(env).newThrowable(className, message != nullptr ? message : "");
        return JNI_OK;
    }

    /* Local references. */

    static jobject JNICALL NewLocalRef(JNIEnv *env, jobject ref) {
        if (enter(env, "NewLocalRef")) {
            return nullptr;
        }
        Model &m = model(env);
        // The copy belongs to the current frame, even if the original was made in an outer one.
        return newLocal(m, use(m, ref, "NewLocalRef", "reference", true));
    }

    static void JNICALL DeleteLocalRef(JNIEnv *env, jobject ref) {
        enter(env, "DeleteLocalRef");
        Model &m = model(env);
        // Deleting null is allowed and changes nothing, though the call is logged.
        if (ref == nullptr) {
            return;
        }
        if (use(m, ref, "DeleteLocalRef", "reference", false) == kNull) {
            return;
        }
        // Decoded without checks, because use has just accepted the same value.
        LocalRef &local = m.refs[static_cast<size_t>(reinterpret_cast<uintptr_t>(ref) >> 4) - 1];
        local.live = false;
        // The room goes back to the frame that created the reference, which need not be the
        // innermost. A reference from outside a native call has SIZE_MAX here and belongs to no
        // count.
        if (local.frame < m.frames.size()) {
            m.frames[local.frame].live--;
        }
    }

    static jint JNICALL EnsureLocalCapacity(JNIEnv *env, jint capacity) {
        if (enter(env, "EnsureLocalCapacity", std::to_string(capacity))) {
            return JNI_ENOMEM;
        }
        Model &m = model(env);
        if (capacity < 0 || m.frames.empty()) {
            violation(m, "EnsureLocalCapacity with a negative capacity or outside a native call");
            return JNI_ERR;
        }
        Frame &frame = m.frames.back();
        // The request is for room beyond what is live, and capacity never shrinks. With 3 live in
        // a frame of 16, asking for 20 raises it to 23, while asking for 5 leaves 16.
        frame.capacity = std::max(frame.capacity, frame.live + capacity);
        return JNI_OK;
    }

    static jint JNICALL PushLocalFrame(JNIEnv *env, jint capacity) {
        if (enter(env, "PushLocalFrame", std::to_string(capacity))) {
            return JNI_ENOMEM;
        }
        Model &m = model(env);
        if (capacity < 0 || m.frames.empty()) {
            violation(m, "PushLocalFrame with a negative capacity or outside a native call");
            return JNI_ERR;
        }
        Frame frame;
        frame.capacity = capacity;
        // From here new references count against this frame alone. Unused room in the outer frame
        // does not help it.
        m.frames.push_back(frame);
        return JNI_OK;
    }

    static jobject JNICALL PopLocalFrame(JNIEnv *env, jobject result) {
        enter(env, "PopLocalFrame");
        Model &m = model(env);
        // The first frame belongs to the native call itself and is removed by endNativeCall, so it
        // must not be popped.
        if (m.frames.size() <= 1) {
            violation(m, "PopLocalFrame without a matching PushLocalFrame");
            return nullptr;
        }
        // Resolved before the frame dies, since the result may well be a reference of that frame.
        // The object is then given a new reference in the outer frame, where it needs room of its
        // own.
        ObjectId kept = use(m, result, "PopLocalFrame", "result", true);
        killFrame(m, m.frames.back());
        m.frames.pop_back();
        return newLocal(m, kept);
    }

    /* The table. */

    template <size_t Index>
    VETL_FAKE_TRAP_ATTRIBUTES static jlong JNICALL unimplemented(JNIEnv *env) {
        // Each slot has its own instance, so the message can give the index. The call does not
        // pass through enter, so it shows up among the violations but not in the log.
        fake(env).recordViolation("called JNI function " + std::to_string(Index) +
                                  " of the table, which the fake does not implement");
        return 0;
    }

    template <size_t... Index>
    static void fillWithTraps(JNINativeInterface_ *table, std::index_sequence<Index...>) {
        using Trap = jlong(JNICALL *)(JNIEnv *);
        const Trap traps[] = {&unimplemented<Index>...};
        static_assert(sizeof traps == sizeof(JNINativeInterface_), "one trap per slot");
        // The slots have different function types, so the pointers are copied as raw bytes. The
        // assertion above guarantees that they cover the table exactly.
        memcpy(static_cast<void *>(table), traps, sizeof traps);
    }

    static JNINativeInterface_ build() {
        JNINativeInterface_ table;
        // The traps go in first and the real functions replace them below; the other way round,
        // they would wipe them out. A function written for this struct but not assigned here stays
        // a trap.
        fillWithTraps(&table, std::make_index_sequence<sizeof(JNINativeInterface_) / sizeof(void *)>());
        table.reserved0 = nullptr;
        table.reserved1 = nullptr;
        table.reserved2 = nullptr;
        table.reserved3 = nullptr;
        table.FindClass = FindClass;
        table.GetObjectClass = GetObjectClass;
        table.GetMethodID = GetMethodID;
        table.CallObjectMethod = CallObjectMethod;
        table.CallObjectMethodV = CallObjectMethodV;
        table.CallObjectMethodA = CallObjectMethodA;
        table.CallIntMethod = CallIntMethod;
        table.CallIntMethodV = CallIntMethodV;
        table.CallIntMethodA = CallIntMethodA;
        table.FromReflectedMethod = FromReflectedMethod;
        table.GetArrayLength = GetArrayLength;
        table.GetObjectArrayElement = GetObjectArrayElement;
        table.GetByteArrayRegion = GetByteArrayRegion;
        table.GetStringLength = GetStringLength;
        table.GetStringUTFLength = GetStringUTFLength;
        table.GetStringUTFRegion = GetStringUTFRegion;
        table.DefineClass = DefineClass;
        table.ExceptionOccurred = ExceptionOccurred;
        table.ExceptionCheck = ExceptionCheck;
        table.ExceptionClear = ExceptionClear;
        table.ExceptionDescribe = ExceptionDescribe;
        table.Throw = Throw;
        table.ThrowNew = ThrowNew;
        table.NewLocalRef = NewLocalRef;
        table.DeleteLocalRef = DeleteLocalRef;
        table.EnsureLocalCapacity = EnsureLocalCapacity;
        table.PushLocalFrame = PushLocalFrame;
        table.PopLocalFrame = PopLocalFrame;
        return table;
    }

    static const JNINativeInterface_ *instance() {
        // One constant table serves all fakes. It holds no state of its own, as each function
        // finds its fake through the env it is called with.
        static const JNINativeInterface_ table = build();
        return &table;
    }
};

FakeJni::FakeJni() : model_(new Model()) {
    model_->handle.env.functions = Table::instance();
    model_->handle.owner = this;
    // Takes index 0, so that the first real object gets 1 and no object shares its identifier with
    // null.
    model_->heap.emplace_back();  // the null object
    // java/lang/Class first: every class object is an instance of it.
    ObjectId classClass = defineClass("java/lang/Class");
    // While this class was being defined there was no Class object to refer to, so its own class
    // is filled in afterwards.
    model_->heap[static_cast<size_t>(classClass)].cls = classClass;
    for (const char *name :
         {"java/lang/Object", "java/lang/String", "java/lang/reflect/Method", "[Ljava/lang/Object;", "[B"}) {
        defineClass(name);
    }
    // Includes the exceptions the table functions raise themselves. A new one has to be added
    // here, or newThrowable would replace it.
    for (const char *name : {"java/lang/Throwable", "java/lang/RuntimeException", "java/lang/NullPointerException",
                             "java/lang/ArrayIndexOutOfBoundsException", "java/lang/StringIndexOutOfBoundsException",
                             "java/lang/IllegalStateException", "java/lang/NoClassDefFoundError",
                             "java/lang/NoSuchMethodError", "java/lang/ClassFormatError", "java/lang/LinkageError",
                             "java/lang/OutOfMemoryError", kInjectedExceptionClass}) {
        defineClass(name, true);
    }
}

FakeJni::~FakeJni() = default;

JNIEnv *FakeJni::env() { return &model_->handle.env; }

ObjectId FakeJni::defineClass(const std::string &name, bool throwable) {
    Model &m = *model_;
    Object cls;
    cls.kind = Kind::Class;
    cls.cls = m.classes.count("java/lang/Class") > 0 ? m.classes["java/lang/Class"] : kNull;
    cls.name = name;
    cls.throwable = throwable;
    m.heap.push_back(std::move(cls));
    ObjectId id = static_cast<ObjectId>(m.heap.size() - 1);
    // Defining a name twice makes a second class object and points the name at it. Objects of the
    // first keep their old class and lose touch with methods added later by name.
    m.classes[name] = id;
    return id;
}

void FakeJni::addMethod(ObjectId cls, const std::string &name, const std::string &signature, MethodBody body) {
    Model &m = *model_;
    auto method = std::make_unique<MethodDef>(MethodDef{cls, name, signature, std::move(body)});
    // Registration is what makes the method callable: prepare turns down any identifier that is
    // missing from this set.
    m.methodIds.insert(method.get());
    m.heap[static_cast<size_t>(cls)].methods.push_back(std::move(method));
}

ObjectId FakeJni::classNamed(const std::string &name) const {
    auto found = model_->classes.find(name);
    return found != model_->classes.end() ? found->second : kNull;
}

// The other makers call this and then change the kind and fill in their own fields.
ObjectId FakeJni::newObject(ObjectId cls, jint number) {
    Object object;
    object.kind = Kind::Plain;
    object.cls = cls;
    object.number = number;
    model_->heap.push_back(std::move(object));
    return static_cast<ObjectId>(model_->heap.size() - 1);
}

ObjectId FakeJni::newString(const std::u16string &text) {
    ObjectId id = newObject(classNamed("java/lang/String"));
    model_->heap[static_cast<size_t>(id)].kind = Kind::String;
    model_->heap[static_cast<size_t>(id)].text = text;
    return id;
}

ObjectId FakeJni::newObjectArray(const std::vector<ObjectId> &elements) {
    ObjectId id = newObject(classNamed("[Ljava/lang/Object;"));
    model_->heap[static_cast<size_t>(id)].kind = Kind::ObjectArray;
    model_->heap[static_cast<size_t>(id)].elements = elements;
    return id;
}

ObjectId FakeJni::newByteArray(const std::vector<jbyte> &bytes) {
    ObjectId id = newObject(classNamed("[B"));
    model_->heap[static_cast<size_t>(id)].kind = Kind::ByteArray;
    model_->heap[static_cast<size_t>(id)].bytes = bytes;
    return id;
}

ObjectId FakeJni::newReflectedMethod() {
    ObjectId id = newObject(classNamed("java/lang/reflect/Method"));
    model_->heap[static_cast<size_t>(id)].kind = Kind::Method;
    return id;
}

ObjectId FakeJni::newThrowable(const std::string &className, const std::string &message) {
    ObjectId cls = classNamed(className);
    // An unknown or non-throwable class is reported, and a RuntimeException takes its place. The
    // code under test still meets an exception, so its error path runs.
    if (cls == kNull || !model_->heap[static_cast<size_t>(cls)].throwable) {
        recordViolation("no throwable class " + className + " in the model");
        cls = classNamed("java/lang/RuntimeException");
    }
    ObjectId id = newObject(cls);
    model_->heap[static_cast<size_t>(id)].kind = Kind::Throwable;
    model_->heap[static_cast<size_t>(id)].message = message;
    return id;
}

ObjectId FakeJni::classOf(ObjectId object) const {
    return object != kNull ? model_->heap[static_cast<size_t>(object)].cls : kNull;
}

std::string FakeJni::className(ObjectId cls) const {
    return cls != kNull ? model_->heap[static_cast<size_t>(cls)].name : std::string();
}

jint FakeJni::numberOf(ObjectId object) const {
    return object != kNull ? model_->heap[static_cast<size_t>(object)].number : 0;
}

std::u16string FakeJni::textOf(ObjectId string) const {
    return string != kNull ? model_->heap[static_cast<size_t>(string)].text : std::u16string();
}

std::string FakeJni::messageOf(ObjectId throwable) const {
    return throwable != kNull ? model_->heap[static_cast<size_t>(throwable)].message : std::string();
}

jmethodID FakeJni::methodIdOf(ObjectId method) {
    std::unique_ptr<ObjectId> &id = model_->reflectedIds[method];
    // Created on the first request and kept for the life of the fake. The identifier is the
    // address of this small allocation, so different methods never share one.
    if (!id) {
        id = std::make_unique<ObjectId>(method);
    }
    return reinterpret_cast<jmethodID>(id.get());
}

ObjectId FakeJni::objectOf(jobject ref) const {
    uintptr_t value = reinterpret_cast<uintptr_t>(ref);
    size_t slot = static_cast<size_t>(value >> 4) - 1;
    // The same tests as in use, but a bad reference only gives kNull and leaves no violation. This
    // suits observers that look at references without being part of the checked code.
    if (value == 0 || (value & 0xF) != 0 || slot >= model_->refs.size() || !model_->refs[slot].live) {
        return kNull;
    }
    return model_->refs[slot].object;
}

void FakeJni::beginNativeCall() {
    Model &m = *model_;
    if (m.inCall) {
        recordViolation("a native call begun inside another");
    }
    // Drops frames left over from an unfinished call. The slots in refs stay, so old references
    // are still recognised, though those left live by such a call are not marked dead.
    m.frames.clear();
    Frame base;
    base.capacity = 16;  // what JNI guarantees every native method
    m.frames.push_back(base);
    m.inCall = true;
}

// Arguments take room in the call's first frame, as any other reference does. They are part of
// liveLocalRefs, so beginNativeCall has to come first.
jobject FakeJni::argument(ObjectId object) { return Table::newLocal(*model_, object); }

void FakeJni::endNativeCall() {
    Model &m = *model_;
    // The first frame is expected to remain. Anything above it was pushed without a matching pop;
    // it is reported and then cleared with the rest.
    if (m.frames.size() > 1) {
        recordViolation("the native call returned with " + std::to_string(m.frames.size() - 1) +
                        " local frame(s) still pushed");
    }
    for (Frame &frame : m.frames) {
        Table::killFrame(m, frame);
    }
    m.frames.clear();
    // The pending exception is left in place, so that tests can read it after the call has
    // returned.
    m.inCall = false;
}

bool FakeJni::inNativeCall() const { return model_->inCall; }

int64_t FakeJni::liveLocalRefs() const {
    int64_t live = 0;
    // Sums all frames and not just the innermost, so references held further out are counted as
    // well.
    for (const Frame &frame : model_->frames) {
        live += frame.live;
    }
    return live;
}

ObjectId FakeJni::pendingException() const { return model_->pending; }

// Gives an empty text when nothing is pending, as classOf and className both pass null through.
std::string FakeJni::pendingClassName() const { return className(classOf(model_->pending)); }

std::string FakeJni::pendingMessage() const { return messageOf(model_->pending); }

void FakeJni::clearPendingException() { model_->pending = kNull; }

const std::vector<Call> &FakeJni::calls() const { return model_->calls; }

std::vector<std::string> FakeJni::callTexts(const std::set<std::string> &leftOut) const {
    std::vector<std::string> texts;
    for (const Call &call : model_->calls) {
        // Filtering goes by the bare function name. Leaving out PushLocalFrame thus drops it
        // whatever its capacity.
        if (leftOut.count(call.function) == 0) {
            texts.push_back(describe(call));
        }
    }
    return texts;
}

void FakeJni::clearCalls() { model_->calls.clear(); }

void FakeJni::note(const std::string &text) {
    // Stored like a call without detail, so callTexts returns the text unchanged and in its place
    // among the real calls. It skips the rules in enter and does not move the injection position.
    model_->calls.push_back(Call{text, std::string(), model_->stamp ? model_->stamp() : 0, false});
}

void FakeJni::setStamp(std::function<int64_t()> stamp) { model_->stamp = std::move(stamp); }

// A run without injection gives the number of positions worth trying: if it is 12, then 0 to 11
// each hit one call on an identical run.
int64_t FakeJni::raisingCalls() const { return model_->raising; }

// Hits at most one call, since the count only grows. A position already passed has no effect.
void FakeJni::injectAt(int64_t position) { model_->injectAt = position; }

void FakeJni::countAsRaising(const std::string &function) { model_->extraRaising.insert(function); }

ObjectId FakeJni::injectedException() const { return model_->injected; }

void FakeJni::setUtfTerminator(Terminator terminator) { model_->terminator = terminator; }

void FakeJni::overrideUtfLength(jsize length) {
    // A separate flag is needed because every jsize, -1 and 0 included, is a value a test may want
    // to force.
    model_->utfLengthOverridden = true;
    model_->utfLength = length;
}

void FakeJni::failDefineClass(const std::string &exceptionClass, const std::string &message) {
    // Stays in force for later definitions. An empty class name makes them succeed again.
    model_->defineFailureClass = exceptionClass;
    model_->defineFailureMessage = message;
}

const std::vector<DefinedClass> &FakeJni::definedClasses() const { return model_->defined; }

const std::vector<std::string> &FakeJni::violations() const { return model_->violations; }

void FakeJni::recordViolation(const std::string &text) { model_->violations.push_back(text); }

void FakeJni::clearViolations() { model_->violations.clear(); }

}  // namespace fakejni
