/*
 * Builds the Java side of the tracing framework in the fake's model: provider
 * objects with their probes, names, methods and the fifteen stability and
 * dependency objects, as the library reads them through JNI.
 *
 * Each provider and each probe gets a class of its own ("test/Provider1",
 * "test/Provider1$Probe0"), so that one of them can be made to throw or to
 * return null from a single method.
 */
#ifndef VETL_TESTS_FAKE_JNI_FRAMEWORK_BUILDER_H
#define VETL_TESTS_FAKE_JNI_FRAMEWORK_BUILDER_H

#include <array>
#include <map>
#include <string>
#include <vector>

#include "fake_jni.h"

namespace fakejni {

// The annotation classes in the order the library reads their triples.
extern const char *const kAnnotationClasses[5];
extern const char *const kStabilityLevelClass;
extern const char *const kDependencyClassClass;
extern const char *const kJvmClass;  // the receiver of the exports

// What a method does instead of giving its normal answer.
struct Behavior {
    enum class Kind { Answers, Throws, ReturnsNull };
    Kind kind = Kind::Answers;
    std::string exceptionClass;
    std::string message;
};

Behavior throws(const std::string &exceptionClass, const std::string &message);
Behavior returnsNull();

struct ProbePlan {
    std::u16string function;
    std::u16string name;
    bool nullElement = false;  // the probe array holds null in its place
    // By method name: "getFunctionName", "getProbeName", "getMethod".
    std::map<std::string, Behavior> methods;
};

struct ProviderPlan {
    std::u16string name;
    std::vector<ProbePlan> probes;
    // The triples of the provider, module, function, name and args
    // attributes, each as name stability, data stability, dependency class.
    std::array<jint, 15> encodings{};
    bool nullElement = false;  // the providers array holds null in its place
    // By method name: "getProbes", "getProviderName", or an attribute method
    // for every annotation class ("getDataStabilityFor") or for one
    // ("getDataStabilityFor FunctionAttributes").
    std::map<std::string, Behavior> methods;
};

// Provider `index` with `probeCount` probes: names "provider<i>",
// "function<i>_<j>" and "probe<i>_<j>", and encodings distinct across providers.
ProviderPlan makeProvider(int index, int probeCount);

std::u16string u16(const std::string &ascii);

// Defines the classes the library finds by name or calls through: the JVM
// class, the five annotation classes (but `missing`), StabilityLevel and
// DependencyClass.
void defineFrameworkClasses(FakeJni &jni, const std::string &missing = std::string());

struct BuiltProbe {
    ObjectId object = kNull;
    ObjectId function = kNull;
    ObjectId name = kNull;
    ObjectId method = kNull;  // the java.lang.reflect.Method of getMethod
};

struct BuiltProvider {
    ObjectId object = kNull;
    ObjectId name = kNull;
    ObjectId probeArray = kNull;
    std::vector<BuiltProbe> probes;
};

struct BuiltProviders {
    ObjectId array = kNull;  // the providers array handed to activate0
    std::vector<BuiltProvider> providers;
};

BuiltProviders buildProviders(FakeJni &jni, const std::vector<ProviderPlan> &plans);

}  // namespace fakejni

#endif
