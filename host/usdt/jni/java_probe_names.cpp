#include "java_probe_names.h"

#include <string>

#include "java_services.h"

namespace usdt {

namespace {

// The host's own question, as java_services.h's are: an exception it raised
// is cleared, and the section goes without what it would have given.
bool failed(JNIEnv *env) {
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        return true;
    }
    return false;
}

// One parameter type of a descriptor from at, which moves past it; false for
// a malformed one.
bool parameterOf(const std::string &descriptor, size_t *at, JavaParameter *parameter) {
    size_t dimensions = 0;
    while (*at < descriptor.size() && descriptor[*at] == '[') {
        dimensions++;
        (*at)++;
    }
    if (*at >= descriptor.size()) {
        return false;
    }
    static const struct {
        char code;
        const char *type;
        uint8_t kind;
    } kPrimitives[] = {
        {'B', "byte", kSignedInteger}, {'S', "short", kSignedInteger},     {'I', "int", kSignedInteger},
        {'J', "long", kSignedInteger}, {'Z', "boolean", kUnsignedInteger}, {'C', "char", kUnsignedInteger},
        {'F', "float", kFloatBits},    {'D', "double", kDoubleBits},
    };
    const char code = descriptor[(*at)++];
    parameter->type.clear();
    parameter->kind = kTextPointer;
    if (code == 'L') {
        const size_t end = descriptor.find(';', *at);
        if (end == std::string::npos) {
            return false;
        }
        for (size_t index = *at; index < end; index++) {
            parameter->type += descriptor[index] == '/' ? '.' : descriptor[index];
        }
        *at = end + 1;
    } else {
        for (const auto &primitive : kPrimitives) {
            if (primitive.code == code) {
                parameter->type = primitive.type;
                parameter->kind = primitive.kind;
            }
        }
        if (parameter->type.empty()) {
            return false;
        }
    }
    for (size_t dimension = 0; dimension < dimensions; dimension++) {
        parameter->type += "[]";
    }
    // An array reaches the tracer as text, as any reference does.
    parameter->kind = dimensions > 0 ? static_cast<uint8_t>(kTextPointer) : parameter->kind;
    return true;
}

bool parametersOf(const std::string &descriptor, std::vector<JavaParameter> *parameters) {
    size_t at = 1;
    if (descriptor.empty() || descriptor[0] != '(') {
        return false;
    }
    while (at < descriptor.size() && descriptor[at] != ')') {
        JavaParameter parameter;
        if (!parameterOf(descriptor, &at, &parameter)) {
            return false;
        }
        parameters->push_back(std::move(parameter));
    }
    return at < descriptor.size();
}

// A Java string's text, "" (and the exception cleared) when it cannot be read.
std::string textOf(JNIEnv *env, jobject text) {
    std::string utf8;
    if (text == nullptr || !copyName(env, static_cast<jstring>(text), &utf8)) {
        failed(env);
        return "";
    }
    return utf8;
}

std::string callForText(JNIEnv *env, jobject target, const char *className, const char *methodName) {
    jclass type = env->FindClass(className);
    jmethodID getter = type != nullptr ? env->GetMethodID(type, methodName, "()Ljava/lang/String;") : nullptr;
    if (failed(env) || getter == nullptr) {
        return "";
    }
    jobject text = env->CallObjectMethod(target, getter);
    if (failed(env)) {
        return "";
    }
    std::string utf8 = textOf(env, text);
    env->DeleteLocalRef(text);
    env->DeleteLocalRef(type);
    return utf8;
}

// The names Method.getParameters() gives, where Parameter.isNamePresent().
void readParameterNames(JNIEnv *env, jclass declaring, jmethodID method, jboolean isStatic,
                        std::vector<JavaParameter> *parameters) {
    jobject reflected = env->ToReflectedMethod(declaring, method, isStatic);
    jclass methodType = env->FindClass("java/lang/reflect/Method");
    jclass parameterType = env->FindClass("java/lang/reflect/Parameter");
    if (failed(env) || reflected == nullptr || methodType == nullptr || parameterType == nullptr) {
        return;
    }
    jmethodID getParameters = env->GetMethodID(methodType, "getParameters", "()[Ljava/lang/reflect/Parameter;");
    jmethodID isNamePresent = env->GetMethodID(parameterType, "isNamePresent", "()Z");
    jmethodID getName = env->GetMethodID(parameterType, "getName", "()Ljava/lang/String;");
    if (failed(env) || getParameters == nullptr || isNamePresent == nullptr || getName == nullptr) {
        return;
    }
    auto array = static_cast<jobjectArray>(env->CallObjectMethod(reflected, getParameters));
    if (failed(env) || array == nullptr || static_cast<size_t>(env->GetArrayLength(array)) != parameters->size()) {
        return;
    }
    for (size_t index = 0; index < parameters->size(); index++) {
        jobject parameter = env->GetObjectArrayElement(array, static_cast<jsize>(index));
        if (failed(env) || parameter == nullptr) {
            return;
        }
        const jboolean present = env->CallBooleanMethod(parameter, isNamePresent);
        if (failed(env)) {
            return;
        }
        if (present == JNI_TRUE) {
            jobject name = env->CallObjectMethod(parameter, getName);
            if (failed(env)) {
                return;
            }
            (*parameters)[index].name = textOf(env, name);
            env->DeleteLocalRef(name);
        }
        env->DeleteLocalRef(parameter);
    }
}

}  // namespace

void describeJavaProbe(JNIEnv *env, jvmtiEnv *tool, jmethodID method, JavaProbe *java) {
    *java = JavaProbe();
    tool = tool != nullptr || method == nullptr ? tool : toolInterface(env);
    char *name = nullptr;
    char *signature = nullptr;
    jclass declaring = nullptr;
    jint modifiers = 0;
    if (method == nullptr || tool == nullptr ||
        tool->GetMethodName(method, &name, &signature, nullptr) != JVMTI_ERROR_NONE) {
        return;
    }
    java->method = name;
    java->descriptor = signature;
    tool->Deallocate(reinterpret_cast<unsigned char *>(name));
    tool->Deallocate(reinterpret_cast<unsigned char *>(signature));
    if (!parametersOf(java->descriptor, &java->parameters)) {
        java->parameters.clear();
    }
    if (tool->GetMethodDeclaringClass(method, &declaring) != JVMTI_ERROR_NONE ||
        tool->GetMethodModifiers(method, &modifiers) != JVMTI_ERROR_NONE) {
        return;
    }
    // A frame of its own: the references below go with it, however many
    // probes an activation has.
    if (env->PushLocalFrame(16) != JNI_OK) {
        failed(env);
        env->DeleteLocalRef(declaring);
        return;
    }
    java->interfaceName = callForText(env, declaring, "java/lang/Class", "getName");
    // Reflection names the method in real UTF-8, which JVMTI's modified UTF-8
    // is not for every name.
    jobject reflected = env->ToReflectedMethod(declaring, method, (modifiers & 0x0008) != 0 ? JNI_TRUE : JNI_FALSE);
    if (!failed(env) && reflected != nullptr) {
        const std::string reflectedName = callForText(env, reflected, "java/lang/reflect/Method", "getName");
        java->method = reflectedName.empty() ? java->method : reflectedName;
    }
    readParameterNames(env, declaring, method, (modifiers & 0x0008) != 0 ? JNI_TRUE : JNI_FALSE, &java->parameters);
    env->PopLocalFrame(nullptr);
    env->DeleteLocalRef(declaring);
}

}  // namespace usdt
