#include "java_services.h"

#include <mutex>

#include "text_codec.h"

namespace usdt {

namespace {

constexpr const char kLoggerName[] = "norv.tracing.dtrace.usdt";

// A local reference deleted with its owner: these calls may come in a loop
// of the caller's.
class LocalReference {
  public:
    LocalReference(JNIEnv *env, jobject reference) : env_(env), reference_(reference) {}
    ~LocalReference() {
        if (reference_ != nullptr) {
            env_->DeleteLocalRef(reference_);
        }
    }
    LocalReference(const LocalReference &) = delete;
    LocalReference &operator=(const LocalReference &) = delete;
    jobject get() const { return reference_; }

  private:
    JNIEnv *env_;
    jobject reference_;
};

// Whether the host's own call raised something, which is then cleared.
bool failed(JNIEnv *env) {
    if (!env->ExceptionCheck()) {
        return false;
    }
    env->ExceptionClear();
    return true;
}

}  // namespace

jstring javaString(JNIEnv *env, const std::string &utf8) {
    std::u16string utf16 = utf16FromUtf8(utf8);
    return env->NewString(reinterpret_cast<const jchar *>(utf16.data()), static_cast<jsize>(utf16.size()));
}

bool copyName(JNIEnv *env, jstring text, std::string *into) {
    into->clear();
    if (text == nullptr) {
        return true;
    }
    jsize length = env->GetStringLength(text);
    if (env->ExceptionCheck()) {
        return false;
    }
    const jchar *chars = env->GetStringChars(text, nullptr);
    if (chars == nullptr) {
        return false;
    }
    *into = utf8FromUtf16(reinterpret_cast<const uint16_t *>(chars), static_cast<size_t>(length));
    env->ReleaseStringChars(text, chars);
    return true;
}

std::string systemProperty(JNIEnv *env, const char *name) {
    // An exception pending already is the caller's: nothing is asked then.
    if (env == nullptr || env->ExceptionCheck()) {
        return "";
    }
    LocalReference system(env, env->FindClass("java/lang/System"));
    if (failed(env) || system.get() == nullptr) {
        return "";
    }
    jmethodID getProperty = env->GetStaticMethodID(static_cast<jclass>(system.get()), "getProperty",
                                                   "(Ljava/lang/String;)Ljava/lang/String;");
    if (failed(env) || getProperty == nullptr) {
        return "";
    }
    LocalReference key(env, env->NewStringUTF(name));
    if (failed(env) || key.get() == nullptr) {
        return "";
    }
    LocalReference value(env, env->CallStaticObjectMethod(static_cast<jclass>(system.get()), getProperty, key.get()));
    std::string copied;
    if (failed(env) || !copyName(env, static_cast<jstring>(value.get()), &copied)) {
        failed(env);
        return "";
    }
    return copied;
}

void setSystemProperty(JNIEnv *env, const char *name, const std::string &utf8) {
    if (env == nullptr || env->ExceptionCheck()) {
        return;
    }
    LocalReference system(env, env->FindClass("java/lang/System"));
    if (failed(env) || system.get() == nullptr) {
        return;
    }
    jmethodID setProperty = env->GetStaticMethodID(static_cast<jclass>(system.get()), "setProperty",
                                                   "(Ljava/lang/String;Ljava/lang/String;)Ljava/lang/String;");
    if (failed(env) || setProperty == nullptr) {
        return;
    }
    LocalReference key(env, env->NewStringUTF(name));
    if (failed(env) || key.get() == nullptr) {
        return;
    }
    LocalReference value(env, javaString(env, utf8));
    if (failed(env) || value.get() == nullptr) {
        return;
    }
    LocalReference previous(
        env, env->CallStaticObjectMethod(static_cast<jclass>(system.get()), setProperty, key.get(), value.get()));
    failed(env);
}

void logWarning(JNIEnv *env, const std::string &utf8) {
    if (env == nullptr || env->ExceptionCheck()) {
        return;
    }
    // A JNI call that returns null raises an exception, which failed() sees.
    LocalReference system(env, env->FindClass("java/lang/System"));
    if (failed(env)) {
        return;
    }
    jmethodID getLogger = env->GetStaticMethodID(static_cast<jclass>(system.get()), "getLogger",
                                                 "(Ljava/lang/String;)Ljava/lang/System$Logger;");
    if (failed(env)) {
        return;
    }
    LocalReference name(env, env->NewStringUTF(kLoggerName));
    if (failed(env)) {
        return;
    }
    LocalReference logger(env, env->CallStaticObjectMethod(static_cast<jclass>(system.get()), getLogger, name.get()));
    if (failed(env) || logger.get() == nullptr) {
        return;
    }
    LocalReference levelType(env, env->FindClass("java/lang/System$Logger$Level"));
    if (failed(env)) {
        return;
    }
    jfieldID warning =
        env->GetStaticFieldID(static_cast<jclass>(levelType.get()), "WARNING", "Ljava/lang/System$Logger$Level;");
    if (failed(env)) {
        return;
    }
    LocalReference level(env, env->GetStaticObjectField(static_cast<jclass>(levelType.get()), warning));
    LocalReference loggerType(env, env->FindClass("java/lang/System$Logger"));
    if (failed(env)) {
        return;
    }
    jmethodID log = env->GetMethodID(static_cast<jclass>(loggerType.get()), "log",
                                     "(Ljava/lang/System$Logger$Level;Ljava/lang/String;)V");
    if (failed(env)) {
        return;
    }
    LocalReference message(env, javaString(env, utf8));
    if (failed(env)) {
        return;
    }
    env->CallVoidMethod(logger.get(), log, level.get(), message.get());
    failed(env);
}

jvmtiEnv *toolInterface(JNIEnv *env) {
    static std::once_flag once;
    static jvmtiEnv *tool = nullptr;
    std::call_once(once, [env] {
        JavaVM *vm = nullptr;
        void *found = nullptr;
        if (env->GetJavaVM(&vm) == JNI_OK && vm->GetEnv(&found, JVMTI_VERSION_1_2) == JNI_OK) {
            tool = static_cast<jvmtiEnv *>(found);
        }
    });
    return tool;
}

}  // namespace usdt
