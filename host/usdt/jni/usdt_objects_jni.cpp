/*
 * The native of norv.tracing.dtrace.usdt.Objects: the file of one provider's
 * object, written into the object directory when missing, and where its
 * probes lie in it, for the command that prints them before any program runs.
 */
#include "norv_tracing_dtrace_usdt_Objects.h"

#include <stdint.h>

#include "elf_object_writer.h"
#include "java_probe_names.h"
#include "java_services.h"
#include "jni_boundary.h"
#include "method_descriptor.h"
#include "object_directory.h"
#include "usdt_registry.h"

namespace {

// The strings of an array, as real UTF-8; false with an exception pending.
bool copyNames(JNIEnv *env, jobjectArray array, std::vector<std::string> *into) {
    const jsize count = env->GetArrayLength(array);
    for (jsize index = 0; index < count; index++) {
        auto text = static_cast<jstring>(env->GetObjectArrayElement(array, index));
        if (env->ExceptionCheck()) {
            return false;
        }
        std::string copied;
        const bool copiedWell = usdt::copyName(env, text, &copied);
        env->DeleteLocalRef(text);
        if (!copiedWell) {
            return false;
        }
        into->push_back(copied);
    }
    return true;
}

jstring publish(JNIEnv *env, jstring providerName, jobjectArray functions, jobjectArray names, jobjectArray descriptors,
                jlongArray offsets, jobjectArray operands, jobjectArray methods) {
    if (providerName == nullptr || functions == nullptr || names == nullptr || descriptors == nullptr ||
        offsets == nullptr || operands == nullptr || methods == nullptr) {
        usdt::raiseInJava(env, "java/lang/NullPointerException", "a null argument");
        return nullptr;
    }
    usdt::ProviderRequest provider;
    std::vector<std::string> functionTexts, nameTexts, descriptorTexts;
    if (!usdt::copyName(env, providerName, &provider.name) || !copyNames(env, functions, &functionTexts) ||
        !copyNames(env, names, &nameTexts) || !copyNames(env, descriptors, &descriptorTexts)) {
        return nullptr;
    }
    const size_t sites = nameTexts.size();
    if (functionTexts.size() != sites || descriptorTexts.size() != sites ||
        static_cast<size_t>(env->GetArrayLength(offsets)) != 2 * sites ||
        static_cast<size_t>(env->GetArrayLength(operands)) != sites ||
        static_cast<size_t>(env->GetArrayLength(methods)) != sites) {
        usdt::raiseInJava(env, "java/lang/IllegalArgumentException", "the arrays do not match the probes");
        return nullptr;
    }
    for (size_t site = 0; site < sites; site++) {
        usdt::ProbeRequest probe;
        probe.function = functionTexts[site];
        probe.name = nameTexts[site];
        if (!usdt::argumentKindsOf(descriptorTexts[site].c_str(), &probe.arguments)) {
            usdt::raiseInJava(env, "java/lang/IllegalArgumentException",
                              "not a method descriptor: " + descriptorTexts[site]);
            return nullptr;
        }
        // The same Java names as an activation's, so that this is its object.
        jobject method = env->GetObjectArrayElement(methods, static_cast<jsize>(site));
        if (env->ExceptionCheck()) {
            return nullptr;
        }
        usdt::describeJavaProbe(env, nullptr, method != nullptr ? env->FromReflectedMethod(method) : nullptr,
                                &probe.java);
        env->DeleteLocalRef(method);
        provider.probes.push_back(probe);
    }
    std::string path, error;
    usdt::ObjectLayout layout;
    std::vector<size_t> semaphoreOfSite;
    const std::string directory = usdt::systemProperty(env, usdt::kObjectDirectoryProperty);
    if (!usdt::publishObject(provider, directory, &path, &layout, &semaphoreOfSite, &error)) {
        usdt::raiseInJava(env, "java/lang/IllegalStateException", error);
        return nullptr;
    }
    for (size_t site = 0; site < sites; site++) {
        // File offsets, which the object's layout makes equal to its addresses.
        const jlong where[2] = {
            static_cast<jlong>(layout.stubs[site] + usdt::stubFormat(usdt::kHostArchitecture).probeOffset),
            static_cast<jlong>(layout.semaphores[semaphoreOfSite[site]])};
        env->SetLongArrayRegion(offsets, static_cast<jsize>(2 * site), 2, where);
        jstring text =
            env->NewStringUTF(usdt::argumentOperands(usdt::kHostArchitecture, provider.probes[site].arguments).c_str());
        if (text == nullptr) {
            return nullptr;
        }
        env->SetObjectArrayElement(operands, static_cast<jsize>(site), text);
        env->DeleteLocalRef(text);
    }
    return usdt::javaString(env, path);
}

}  // namespace

extern "C" {

JNIEXPORT jstring JNICALL Java_norv_tracing_dtrace_usdt_Objects_publish0(JNIEnv *env, jclass, jstring provider,
                                                                         jobjectArray functions, jobjectArray names,
                                                                         jobjectArray descriptors, jlongArray offsets,
                                                                         jobjectArray operands, jobjectArray methods) {
    return usdt::fromJava(env, static_cast<jstring>(nullptr), [=] {
        return publish(env, provider, functions, names, descriptors, offsets, operands, methods);
    });
}

}  // extern "C"
