// The fake's own checks: a suite of the library is only as good as the rules
// the fake catches, so each rule is shown to fire here.
#include "fake_jni.h"

#include <gtest/gtest.h>
#include <limits.h>

#include <string>
#include <vector>

#include "framework_builder.h"
#include "modified_utf8.h"

namespace {

using fakejni::FakeJni;
using fakejni::kNull;
using fakejni::ObjectId;
using fakejni::Terminator;

// A substring match lets a test name the rule that fired without fixing the counts or names around
// it. With no violations the answer is false.
bool anyViolationContains(const FakeJni &jni, const std::string &text) {
    for (const std::string &violation : jni.violations()) {
        if (violation.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Puts one violation on a line for the failure message of an assertion, and gives an empty text
// when there are none.
std::string listed(const FakeJni &jni) {
    std::string text;
    for (const std::string &violation : jni.violations()) {
        text += violation + "\n";
    }
    return text;
}

// Besides the pure encoding, this pins the difference between the two helpers: modifiedUtf8
// encodes a surrogate pair as two separate units, utf8 joins it into one code point.
TEST(ModifiedUtf8, EncodesEachUtf16UnitOnItsOwn) {
    struct Case {
        std::u16string text;
        std::string encoded;
    };
    // The rows sit on the borders between encoded lengths: U+07FF is the last unit that fits two
    // bytes and U+0800 the first that needs three. U+0000 takes the two-byte form C0 80, so
    // encoded text holds no zero byte and a terminator stays unambiguous. U+1D11E is the pair D834
    // DD1E, which gives ED A0 B4 and then ED B4 9E.
    const Case cases[] = {
        {u"a.b", "a.b"},
        {std::u16string(1, u'\0'), "\xC0\x80"},
        {u"\u00e9", "\xC3\xA9"},
        {u"\u07ff\u0800", "\xDF\xBF\xE0\xA0\x80"},
        {u"\u4e2d", "\xE4\xB8\xAD"},
        {u"\U0001D11E", "\xED\xA0\xB4\xED\xB4\x9E"},  // two 3-byte surrogates, not one 4-byte form
    };
    for (const Case &c : cases) {
        EXPECT_EQ(fakejni::modifiedUtf8(c.text), c.encoded);
    }
    EXPECT_EQ(fakejni::utf8(u"\U0001D11E"), "\xF0\x9D\x84\x9E");
}

TEST(FakeStrings, UtfRegionWritesTheTerminatorAsConfigured) {
    FakeJni jni;
    ObjectId text = jni.newString(u"x\u00e9y");
    jni.beginNativeCall();
    jstring ref = static_cast<jstring>(jni.argument(text));
    JNIEnv *env = jni.env();
    EXPECT_EQ(env->GetStringLength(ref), 3);
    // Three UTF-16 units become four bytes because U+00E9 takes two. Buffers must be sized by this
    // length, not by GetStringLength.
    EXPECT_EQ(env->GetStringUTFLength(ref), 4);
    struct Case {
        Terminator terminator;
        char after;
    };
    for (Case c : {Case{Terminator::Zero, '\0'}, Case{Terminator::None, '~'}, Case{Terminator::Marker, '#'}}) {
        // The buffer is filled afresh in each round with a byte that no terminator uses. That is
        // how Terminator::None shows: buffer[4] still holds '~'.
        char buffer[8] = {'~', '~', '~', '~', '~', '~', '~', '~'};
        jni.setUtfTerminator(c.terminator);
        env->GetStringUTFRegion(ref, 0, 3, buffer);
        // The length is given explicitly, since two of the three modes leave no zero byte for a C
        // string to end on.
        EXPECT_EQ(std::string(buffer, 4), "x\xC3\xA9y");
        EXPECT_EQ(buffer[4], c.after);
    }
    char buffer[8];
    // Start and length count UTF-16 units, not bytes: 2 + 2 = 4 runs past the three units of the
    // string, although the encoded text is four bytes long.
    env->GetStringUTFRegion(ref, 2, 2, buffer);
    EXPECT_EQ(jni.pendingClassName(), "java/lang/StringIndexOutOfBoundsException");
    jni.clearPendingException();
    jni.endNativeCall();
    EXPECT_TRUE(jni.violations().empty()) << listed(jni);
}

TEST(FakeArrays, ByteArrayRegionChecksBounds) {
    struct Case {
        jint start;
        jint length;
        bool inside;
    };
    // An empty region is allowed at the very end (4+0) but not beyond it (5+0). INT_MAX+2 does not
    // fit in a jint, so a bounds check that simply adds start and length in 32 bits could wrap to
    // a negative end and let it through.
    const Case cases[] = {{0, 4, true},  {4, 0, true},   {1, 2, true},        {-1, 1, false},
                          {0, 5, false}, {3, -1, false}, {INT_MAX, 2, false}, {5, 0, false}};
    for (const Case &c : cases) {
        // A new fake for each row keeps the exception left pending by a failing row out of the
        // next one.
        FakeJni jni;
        jni.beginNativeCall();
        jbyteArray array = static_cast<jbyteArray>(jni.argument(jni.newByteArray({1, 2, 3, 4})));
        jbyte buffer[8] = {};
        jni.env()->GetByteArrayRegion(array, c.start, c.length, buffer);
        SCOPED_TRACE(std::to_string(c.start) + "+" + std::to_string(c.length));
        if (c.inside) {
            EXPECT_EQ(jni.pendingException(), kNull);
            for (jint index = 0; index < c.length; index++) {
                // The array holds 1 to 4 at positions 0 to 3, so the value is its position plus
                // one: region 1+2 must copy 2 and 3.
                EXPECT_EQ(buffer[index], c.start + index + 1);
            }
        } else {
            EXPECT_EQ(jni.pendingClassName(), "java/lang/ArrayIndexOutOfBoundsException");
            // A refused region must copy nothing, not even the part that lies inside the array, so
            // the zero from the initialiser is still there.
            EXPECT_EQ(buffer[0], 0);
        }
        jni.endNativeCall();
        EXPECT_TRUE(jni.violations().empty()) << listed(jni);
    }
}

// A class with one method that throws when its argument is null.
struct Fixture {
    // Declared before the ids because they belong to this fake's model and mean nothing in another
    // FakeJni. A test that needs a clean log or a fresh violation list makes its own Fixture.
    FakeJni jni;
    ObjectId cls = kNull;
    ObjectId object = kNull;

    Fixture() {
        cls = jni.defineClass("test/Thing");
        object = jni.newObject(cls);
        // Created once and captured by id, so successful calls of echo hand back the same string
        // object.
        ObjectId answer = jni.newString(u"answer");
        // The body also insists on two arguments and on the int being 7. A fake that dropped,
        // swapped or misread the variadic arguments would therefore end in an
        // IllegalStateException instead of the answer.
        jni.addMethod(cls, "echo", "(Ljava/lang/Object;I)Ljava/lang/String;",
                      [answer](FakeJni &fake, ObjectId, const std::vector<fakejni::Argument> &args) {
                          fakejni::Outcome outcome;
                          if (args.size() != 2 || args[0].object == kNull || args[1].number != 7) {
                              outcome.thrown = fake.newThrowable("java/lang/IllegalStateException", "bad arguments");
                          } else {
                              outcome.object = answer;
                          }
                          return outcome;
                      });
    }
};

TEST(FakeMethods, CallsReachTheBodyAndExceptionsBecomePending) {
    Fixture f;
    FakeJni &jni = f.jni;
    JNIEnv *env = jni.env();
    jni.beginNativeCall();
    jobject object = jni.argument(f.object);
    jclass cls = env->GetObjectClass(object);
    jmethodID echo = env->GetMethodID(cls, "echo", "(Ljava/lang/Object;I)Ljava/lang/String;");
    ASSERT_NE(echo, nullptr);
    jobject answer = env->CallObjectMethod(object, echo, cls, 7);
    EXPECT_EQ(jni.textOf(jni.objectOf(answer)), u"answer");

    // The null is legal here, as it is an argument of the Java method and not the receiver. The
    // body throws, so the call returns null and leaves the exception pending.
    EXPECT_EQ(env->CallObjectMethod(object, echo, nullptr, 7), nullptr);
    EXPECT_EQ(jni.pendingClassName(), "java/lang/IllegalStateException");
    // Each provoked exception is cleared before the next lookup. Otherwise GetMethodID or
    // FindClass would be recorded as called while one is pending, and the check for no violations
    // below would fail.
    env->ExceptionClear();

    // The name exists but the signature does not, which shows that a method is looked up by both
    // together.
    EXPECT_EQ(env->GetMethodID(cls, "echo", "()Ljava/lang/String;"), nullptr);
    EXPECT_EQ(jni.pendingClassName(), "java/lang/NoSuchMethodError");
    env->ExceptionClear();
    EXPECT_EQ(env->FindClass("test/Missing"), nullptr);
    EXPECT_EQ(jni.pendingClassName(), "java/lang/NoClassDefFoundError");
    env->ExceptionClear();

    // Calls that ended in an exception are logged like the others. The test's own questions, such
    // as textOf, objectOf and pendingClassName, leave no entry, so they can be asked between calls
    // without disturbing the expected order.
    std::vector<std::string> expected = {"GetObjectClass test/Thing",
                                         "GetMethodID echo",
                                         "CallObjectMethod echo",
                                         "CallObjectMethod echo",
                                         "ExceptionClear",
                                         "GetMethodID echo",
                                         "ExceptionClear",
                                         "FindClass test/Missing",
                                         "ExceptionClear"};
    EXPECT_EQ(jni.callTexts(), expected);
    jni.endNativeCall();
    EXPECT_TRUE(jni.violations().empty()) << listed(jni);

    // A call whose kind does not match the method's return type is a fault.
    jni.beginNativeCall();
    // The object needs a new local reference, because the earlier one belonged to the native call
    // that has ended. The method id is no reference and is used again as it is.
    object = jni.argument(f.object);
    EXPECT_EQ(env->CallIntMethod(object, echo, object, 7), 0);
    jni.endNativeCall();
    EXPECT_TRUE(anyViolationContains(jni, "CallIntMethod used for echo")) << listed(jni);
}

TEST(FakeRules, CallWhilePendingIsCaughtButExceptionSafeCallsAreNot) {
    Fixture f;
    FakeJni &jni = f.jni;
    JNIEnv *env = jni.env();
    jni.beginNativeCall();
    jobject object = jni.argument(f.object);
    env->ThrowNew(env->FindClass("java/lang/IllegalStateException"), "pending");
    jthrowable pending = env->ExceptionOccurred();
    EXPECT_EQ(jni.messageOf(jni.objectOf(pending)), "pending");
    // Deleting the reference from ExceptionOccurred drops just that handle. The exception itself
    // stays pending, as the ExceptionCheck after it confirms.
    env->DeleteLocalRef(pending);
    EXPECT_TRUE(env->ExceptionCheck());
    ASSERT_EQ(env->PushLocalFrame(4), JNI_OK);
    env->PopLocalFrame(nullptr);
    // Everything since ThrowNew ran with the exception pending, including pushing and popping a
    // frame, and must have been accepted. This check has to come before the deliberate breach that
    // follows.
    EXPECT_TRUE(jni.violations().empty()) << listed(jni);

    env->GetObjectClass(object);
    EXPECT_TRUE(anyViolationContains(jni, "GetObjectClass called while an exception is pending")) << listed(jni);
    jni.endNativeCall();
}

TEST(FakeRules, NullsDeadReferencesAndStrayValuesAreCaught) {
    Fixture f;
    FakeJni &jni = f.jni;
    JNIEnv *env = jni.env();
    jni.beginNativeCall();
    env->GetObjectClass(nullptr);
    env->GetArrayLength(nullptr);
    env->FromReflectedMethod(nullptr);
    // One breach for each of the three calls. The exact count also shows that a null is reported
    // once and does not trip a second rule on the way.
    EXPECT_EQ(jni.violations().size(), 3u) << listed(jni);

    jobject deleted = jni.argument(f.object);
    // This ends the reference, not the object behind it: f.object stays in the model and gets a
    // new reference further down.
    env->DeleteLocalRef(deleted);
    env->GetObjectClass(deleted);
    EXPECT_TRUE(anyViolationContains(jni, "already deleted")) << listed(jni);

    ASSERT_EQ(env->PushLocalFrame(4), JNI_OK);
    jobject popped = jni.argument(f.object);
    env->PopLocalFrame(nullptr);
    // Emptied before the next breach, so that the message found afterwards must come from the call
    // on the popped reference.
    jni.clearViolations();
    env->GetObjectClass(popped);
    EXPECT_TRUE(anyViolationContains(jni, "popped with its frame")) << listed(jni);

    jni.clearViolations();
    // An address that the fake did not hand out as a reference. It must be told apart from a
    // reference that was once valid, hence the different message.
    env->GetObjectClass(reinterpret_cast<jobject>(&jni));
    EXPECT_TRUE(anyViolationContains(jni, "no reference")) << listed(jni);
    jni.endNativeCall();
}

TEST(FakeRules, LocalCapacityIsCountedPerFrame) {
    struct Case {
        const char *what;
        jint ensure;     // EnsureLocalCapacity in the native call's frame, 0 for none
        jint pushed;     // PushLocalFrame capacity, -1 for none
        int references;  // created in the newest frame
        bool overflows;
    };
    // The rows come in pairs around a limit. The last two show that a pushed frame neither
    // inherits the ten references already live outside it nor borrows spare room from the call's
    // frame.
    const Case cases[] = {
        {"16 in the call's frame", 0, -1, 16, false},
        {"17 in the call's frame", 0, -1, 17, true},
        {"30 after EnsureLocalCapacity(30)", 30, -1, 30, false},
        {"31 after EnsureLocalCapacity(30)", 30, -1, 31, true},
        {"a pushed frame counts from 0", 0, 40, 40, false},
        {"a pushed frame holds only its capacity", 0, 3, 4, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Fixture f;
        FakeJni &jni = f.jni;
        jni.beginNativeCall();
        for (int index = 0; index < 10; index++) {
            jni.argument(f.object);  // these fill the call's frame, not a pushed one
        }
        if (c.ensure > 0) {
            // The table gives the total the frame should hold, while the call takes the room
            // wanted beyond the ten references already live. A total of 30 becomes a request for
            // 20, and the 31st reference is the first to overflow.
            jni.env()->EnsureLocalCapacity(c.ensure - 10);
        }
        if (c.pushed >= 0) {
            ASSERT_EQ(jni.env()->PushLocalFrame(c.pushed), JNI_OK);
        }
        // Without a pushed frame the ten references made above already count, so the loop starts
        // at 10: for 17 it adds seven more. A pushed frame starts empty and gets the full number.
        for (int index = c.pushed >= 0 ? 0 : 10; index < c.references; index++) {
            jni.argument(f.object);
        }
        if (c.pushed >= 0) {
            jni.env()->PopLocalFrame(nullptr);
        }
        jni.endNativeCall();
        EXPECT_EQ(anyViolationContains(jni, "local references live in a frame"), c.overflows) << listed(jni);
    }
}

TEST(FakeRules, FramesLeftPushedAndUnimplementedFunctionsAreCaught) {
    FakeJni jni;
    jni.beginNativeCall();
    ASSERT_EQ(jni.env()->PushLocalFrame(4), JNI_OK);
    // The frame is left pushed on purpose. The breach can be noticed here at the earliest, since
    // until the native call ends a pop could still follow.
    jni.endNativeCall();
    EXPECT_TRUE(anyViolationContains(jni, "1 local frame(s) still pushed")) << listed(jni);

    jni.clearViolations();
    jni.beginNativeCall();
    // Only the native call's own frame is open now, and that one is not PopLocalFrame's to remove.
    jni.env()->PopLocalFrame(nullptr);
    EXPECT_TRUE(anyViolationContains(jni, "without a matching PushLocalFrame")) << listed(jni);
    jni.env()->GetVersion();  // slot 4 of the table
    jni.endNativeCall();
    EXPECT_TRUE(anyViolationContains(jni, "JNI function 4 of the table")) << listed(jni);
}

// The counted calls are GetMethodID and the two calls of echo. Position 0 makes the lookup fail,
// so neither call is made and the count stops at 1. Position 1 fails the first call and lets the
// second through, and position 2 does the reverse; both count 3.
TEST(FakeInjection, TheChosenRaisingCallRaisesAndOnlyRaisingCallsCount) {
    for (int64_t position = 0; position < 3; position++) {
        SCOPED_TRACE(position);
        Fixture f;
        FakeJni &jni = f.jni;
        JNIEnv *env = jni.env();
        jni.injectAt(position);
        jni.beginNativeCall();
        jobject object = jni.argument(f.object);
        jclass cls = env->GetObjectClass(object);  // not counted: JNI lets it raise nothing
        EXPECT_EQ(jni.raisingCalls(), 0);
        jmethodID echo = env->GetMethodID(cls, "echo", "(Ljava/lang/Object;I)Ljava/lang/String;");
        // After a failed lookup there is no method id, and passing null for it would be a breach
        // of its own that hides what the test is about.
        jobject first = echo != nullptr ? env->CallObjectMethod(object, echo, cls, 7) : nullptr;
        // Needed at position 1, where the second call would otherwise run with the injected
        // exception pending. At the other positions it does no harm, as clearing nothing is
        // allowed.
        env->ExceptionClear();
        jobject second = echo != nullptr ? env->CallObjectMethod(object, echo, cls, 7) : nullptr;
        EXPECT_EQ(echo == nullptr, position == 0);
        EXPECT_EQ(first == nullptr, position <= 1);
        EXPECT_EQ(second == nullptr, position == 0 || position == 2);
        EXPECT_EQ(jni.className(jni.classOf(jni.injectedException())), fakejni::kInjectedExceptionClass);
        EXPECT_EQ(jni.raisingCalls(), position == 0 ? 1 : 3);
        env->ExceptionClear();
        jni.endNativeCall();
        EXPECT_TRUE(jni.violations().empty()) << listed(jni);
    }

    FakeJni jni;
    // GetObjectClass is not counted by default, as the loop above shows. Naming it here makes it
    // the call at position 0, so it raises and returns null.
    jni.countAsRaising("GetObjectClass");
    jni.injectAt(0);
    jni.beginNativeCall();
    EXPECT_EQ(jni.env()->GetObjectClass(jni.argument(jni.newString(u"s"))), nullptr);
    EXPECT_EQ(jni.pendingException(), jni.injectedException());
    jni.endNativeCall();
}

TEST(FakeDefineClass, RecordsWhatItWasGivenOrRaisesAsConfigured) {
    FakeJni jni;
    ObjectId loader = jni.newObject(jni.classNamed("java/lang/Object"));
    const jbyte body[] = {0x0C, 0x0A, 0x0F, 0x0E};
    jni.beginNativeCall();
    jclass defined = jni.env()->DefineClass("a/B", jni.argument(loader), body, 4);
    EXPECT_EQ(jni.className(jni.objectOf(defined)), "a/B");
    jni.failDefineClass("java/lang/ClassFormatError", "bad");
    // A null name and a null loader are both legal for DefineClass, so this call must fail with
    // the configured exception alone and add no violation.
    EXPECT_EQ(jni.env()->DefineClass(nullptr, nullptr, body, 2), nullptr);
    EXPECT_EQ(jni.pendingClassName(), "java/lang/ClassFormatError");
    jni.clearPendingException();
    jni.endNativeCall();

    // The refused definition is recorded too, which lets a test look at what was passed even when
    // DefineClass raised. The records hold ObjectIds and copied bytes, so they can be read after
    // the native call has ended.
    ASSERT_EQ(jni.definedClasses().size(), 2u);
    const fakejni::DefinedClass &first = jni.definedClasses()[0];
    EXPECT_TRUE(first.named);
    EXPECT_EQ(first.name, "a/B");
    EXPECT_EQ(first.loader, loader);
    EXPECT_EQ(first.bytes, std::vector<jbyte>(body, body + 4));
    EXPECT_FALSE(jni.definedClasses()[1].named);
    EXPECT_EQ(jni.definedClasses()[1].loader, kNull);
    EXPECT_TRUE(jni.violations().empty()) << listed(jni);
}

TEST(FrameworkBuilder, AttributeMethodsAnswerPerAnnotationClass) {
    FakeJni jni;
    fakejni::defineFrameworkClasses(jni);
    fakejni::ProviderPlan plan = fakejni::makeProvider(0, 0);
    // A key with the annotation's simple name after a space overrides a single group. Group 3 is
    // NameAttributes; the other four keep their planned answers.
    plan.methods["getDataStabilityFor NameAttributes"] = fakejni::returnsNull();
    fakejni::BuiltProviders built = fakejni::buildProviders(jni, {plan});
    JNIEnv *env = jni.env();
    jni.beginNativeCall();
    jobject provider = jni.argument(built.providers[0].object);
    jclass cls = env->GetObjectClass(provider);
    jmethodID data =
        env->GetMethodID(cls, "getDataStabilityFor", "(Ljava/lang/Class;)Lcom/norv/tracing/dtrace/StabilityLevel;");
    for (int group = 0; group < 5; group++) {
        jobject value = env->CallObjectMethod(provider, data, env->FindClass(fakejni::kAnnotationClasses[group]));
        if (group == 3) {
            EXPECT_EQ(value, nullptr);
        } else {
            // The slot is group * 3 + 1, where 1 stands for getDataStabilityFor. For provider 0
            // the encodings start at 1000, so group 2 must answer slot 7, which is 1007.
            EXPECT_EQ(jni.numberOf(jni.objectOf(value)), plan.encodings[static_cast<size_t>(group * 3 + 1)]);
        }
    }
    // The provider's own class is a valid class but not one of the five annotations, so the method
    // records a violation instead of answering.
    env->CallObjectMethod(provider, data, cls);
    EXPECT_TRUE(anyViolationContains(jni, "no attribute annotation class")) << listed(jni);
    jni.endNativeCall();
}

}  // namespace
