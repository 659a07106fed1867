/*
 * Turns plans of providers and probes into classes and objects of the fake, whose methods answer
 * as planned, return null or throw. Plans, filled by hand or by makeProvider, go through
 * buildProviders, which returns the ids of what it built so that tests can compare them. Providers
 * and probes get classes of their own, because behaviour is attached to a class. Methods keep
 * copies of their behaviours, so a plan need not outlive the build. Code that looks up the
 * annotation classes needs defineFrameworkClasses to run first; the value classes are defined by
 * either entry point.
 */
#include "framework_builder.h"

#include <string.h>

namespace fakejni {

// The position is the group number used in slot = group * 3 + field, so the order must match the
// order of the encodings in a plan.
const char *const kAnnotationClasses[5] = {
    "com/norv/tracing/dtrace/ProviderAttributes", "com/norv/tracing/dtrace/ModuleAttributes",
    "com/norv/tracing/dtrace/FunctionAttributes", "com/norv/tracing/dtrace/NameAttributes",
    "com/norv/tracing/dtrace/ArgsAttributes",
};
const char *const kStabilityLevelClass = "com/norv/tracing/dtrace/StabilityLevel";
const char *const kDependencyClassClass = "com/norv/tracing/dtrace/DependencyClass";
const char *const kJvmClass = "norv/tracing/dtrace/JVM";

namespace {

struct AttributeMethod {
    const char *name;
    const char *signature;
};

// The index is the field within a group. Field 2 must stay the dependency class, since
// buildProvider picks the class of the value objects by slot % 3 == 2.
const AttributeMethod kAttributeMethods[3] = {
    {"getNameStabilityFor", "(Ljava/lang/Class;)Lcom/norv/tracing/dtrace/StabilityLevel;"},
    {"getDataStabilityFor", "(Ljava/lang/Class;)Lcom/norv/tracing/dtrace/StabilityLevel;"},
    {"getDependencyClassFor", "(Ljava/lang/Class;)Lcom/norv/tracing/dtrace/DependencyClass;"},
};

// A name without a slash comes back whole: rfind gives npos, and adding 1 wraps it to 0.
std::string simpleName(const std::string &className) { return className.substr(className.rfind('/') + 1); }

// Null means that the plan says nothing about this key. The pointer leads into the map and is good
// only as long as that entry lives.
const Behavior *findBehavior(const std::map<std::string, Behavior> &methods, const std::string &key) {
    auto found = methods.find(key);
    return found != methods.end() ? &found->second : nullptr;
}

// No behaviour counts as Answers. ReturnsNull matches neither branch and leaves the Outcome empty,
// which the caller sees as null without an exception. A throwable is made at the time of the call,
// so repeated calls throw separate objects.
Outcome behave(FakeJni &jni, const Behavior *behavior, ObjectId answer) {
    Outcome outcome;
    if (behavior == nullptr || behavior->kind == Behavior::Kind::Answers) {
        outcome.object = answer;
    } else if (behavior->kind == Behavior::Kind::Throws) {
        outcome.thrown = jni.newThrowable(behavior->exceptionClass, behavior->message);
    }
    return outcome;
}

// A method with no arguments that answers `answer` unless told otherwise.
void addGetter(FakeJni &jni, ObjectId cls, const std::string &name, const std::string &signature, ObjectId answer,
               const std::map<std::string, Behavior> &methods) {
    const Behavior *behavior = findBehavior(methods, name);
    // Copied because the lambda runs long after the build, when the plan and its map may be gone.
    Behavior copied = behavior != nullptr ? *behavior : Behavior();
    jni.addMethod(cls, name, signature, [copied, answer](FakeJni &fake, ObjectId, const std::vector<Argument> &) {
        return behave(fake, &copied, answer);
    });
}

void addAttributeMethod(FakeJni &jni, ObjectId cls, int field, const std::array<ObjectId, 15> &values,
                        const std::map<std::string, Behavior> &methods) {
    const AttributeMethod &method = kAttributeMethods[field];
    std::map<std::string, Behavior> forThisMethod;
    for (const auto &entry : methods) {
        // The prefix test keeps both forms of key for this method, the bare name and the name
        // followed by an annotation, and leaves the other methods' entries out of the captured
        // map.
        if (entry.first.compare(0, strlen(method.name), method.name) == 0) {
            forThisMethod.insert(entry);
        }
    }
    std::string name = method.name;
    jni.addMethod(cls, name, method.signature,
                  [field, values, forThisMethod, name](FakeJni &fake, ObjectId, const std::vector<Argument> &args) {
                      std::string annotation = fake.className(args.empty() ? kNull : args[0].object);
                      for (int group = 0; group < 5; group++) {
                          if (annotation != kAnnotationClasses[group]) {
                              continue;
                          }
                          // The entry for this annotation wins over the one for the whole method.
                          // With "getDataStabilityFor" throwing and "getDataStabilityFor
                          // NameAttributes" returning null, just the name group returns null.
                          const Behavior *behavior = findBehavior(forThisMethod, name + " " + simpleName(annotation));
                          if (behavior == nullptr) {
                              behavior = findBehavior(forThisMethod, name);
                          }
                          // For getDataStabilityFor (field 1) and ArgsAttributes (group 4) this is
                          // slot 13.
                          return behave(fake, behavior, values[static_cast<size_t>(group * 3 + field)]);
                      }
                      // Reached when no group matched. The breach goes to the fake's violations
                      // and the method returns null without throwing, so the code under test runs
                      // on and the fixture reports the mistake.
                      fake.recordViolation(name + " called with " + (annotation.empty() ? "null" : annotation) +
                                           ", which is no attribute annotation class");
                      return Outcome();
                  });
}

// The strings and the Method object are made once and returned with the probe, so a test can check
// that the very same objects come through.
BuiltProbe buildProbe(FakeJni &jni, const std::string &className, const ProbePlan &plan) {
    BuiltProbe probe;
    ObjectId cls = jni.defineClass(className);
    probe.object = jni.newObject(cls);
    probe.function = jni.newString(plan.function);
    probe.name = jni.newString(plan.name);
    probe.method = jni.newReflectedMethod();
    addGetter(jni, cls, "getFunctionName", "()Ljava/lang/String;", probe.function, plan.methods);
    addGetter(jni, cls, "getProbeName", "()Ljava/lang/String;", probe.name, plan.methods);
    addGetter(jni, cls, "getMethod", "()Ljava/lang/reflect/Method;", probe.method, plan.methods);
    return probe;
}

BuiltProvider buildProvider(FakeJni &jni, int index, const ProviderPlan &plan) {
    BuiltProvider provider;
    std::string className = "test/Provider" + std::to_string(index);
    ObjectId cls = jni.defineClass(className);
    provider.object = jni.newObject(cls);
    provider.name = jni.newString(plan.name);
    std::vector<ObjectId> probeObjects;
    for (size_t probe = 0; probe < plan.probes.size(); probe++) {
        const ProbePlan &probePlan = plan.probes[probe];
        BuiltProbe built;
        // A planned null leaves the default BuiltProbe in place. It is still pushed to both lists,
        // so plan, built probe and array element share one index.
        if (!probePlan.nullElement) {
            built = buildProbe(jni, className + "$Probe" + std::to_string(probe), probePlan);
        }
        provider.probes.push_back(built);
        probeObjects.push_back(built.object);
    }
    provider.probeArray = jni.newObjectArray(probeObjects);

    std::array<ObjectId, 15> values{};
    // Fills five groups of three: slots 2, 5, 8, 11 and 14 are dependency classes, the rest
    // stability levels. The value classes must exist by now, which buildProviders sees to.
    for (size_t slot = 0; slot < values.size(); slot++) {
        bool dependency = slot % 3 == 2;
        values[slot] = jni.newObject(jni.classNamed(dependency ? kDependencyClassClass : kStabilityLevelClass),
                                     plan.encodings[slot]);
    }
    addGetter(jni, cls, "getProbes", "()[Lnorv/tracing/dtrace/DTraceProbe;", provider.probeArray, plan.methods);
    addGetter(jni, cls, "getProviderName", "()Ljava/lang/String;", provider.name, plan.methods);
    for (int field = 0; field < 3; field++) {
        addAttributeMethod(jni, cls, field, values, plan.methods);
    }
    return provider;
}

// Both public entry points call this, in whatever order a test uses them, so a class that already
// exists is left alone.
void defineValueClass(FakeJni &jni, const char *name) {
    if (jni.classNamed(name) != kNull) {
        return;
    }
    ObjectId cls = jni.defineClass(name);
    jni.addMethod(cls, "getEncoding", "()I", [](FakeJni &fake, ObjectId self, const std::vector<Argument> &) {
        Outcome outcome;
        // The encoding is the object's own number, so one method body serves every value of the
        // class.
        outcome.number = fake.numberOf(self);
        return outcome;
    });
}

}  // namespace

Behavior throws(const std::string &exceptionClass, const std::string &message) {
    Behavior behavior;
    behavior.kind = Behavior::Kind::Throws;
    behavior.exceptionClass = exceptionClass;
    behavior.message = message;
    return behavior;
}

Behavior returnsNull() {
    Behavior behavior;
    behavior.kind = Behavior::Kind::ReturnsNull;
    return behavior;
}

// Widens byte by byte, which is right for ASCII only. Text beyond it has to be given as a u""
// literal.
std::u16string u16(const std::string &ascii) { return std::u16string(ascii.begin(), ascii.end()); }

ProviderPlan makeProvider(int index, int probeCount) {
    ProviderPlan plan;
    std::string suffix = std::to_string(index);
    plan.name = u16("provider" + suffix);
    for (int probe = 0; probe < probeCount; probe++) {
        ProbePlan probePlan;
        probePlan.function = u16("function" + suffix + "_" + std::to_string(probe));
        probePlan.name = u16("probe" + suffix + "_" + std::to_string(probe));
        plan.probes.push_back(probePlan);
    }
    for (size_t slot = 0; slot < plan.encodings.size(); slot++) {
        // Gives each slot a number that tells where it came from: provider 1, slot 4 is 2004. With
        // fifteen slots the ranges of two providers cannot meet, so a mixed-up index shows in the
        // value.
        plan.encodings[slot] = 1000 * (index + 1) + static_cast<jint>(slot);
    }
    return plan;
}

void defineFrameworkClasses(FakeJni &jni, const std::string &missing) {
    if (jni.classNamed(kJvmClass) == kNull) {
        jni.defineClass(kJvmClass);
    }
    for (const char *annotation : kAnnotationClasses) {
        // The comparison is by text, as missing is a std::string. It can leave out an annotation
        // class and nothing else, and does not remove one that was defined earlier.
        if (annotation != missing && jni.classNamed(annotation) == kNull) {
            jni.defineClass(annotation);
        }
    }
    defineValueClass(jni, kStabilityLevelClass);
    defineValueClass(jni, kDependencyClassClass);
}

BuiltProviders buildProviders(FakeJni &jni, const std::vector<ProviderPlan> &plans) {
    // Repeated here so that providers can be built without defineFrameworkClasses, for instance
    // when a test wants the annotation classes absent.
    defineValueClass(jni, kStabilityLevelClass);
    defineValueClass(jni, kDependencyClassClass);
    BuiltProviders built;
    std::vector<ObjectId> elements;
    for (size_t index = 0; index < plans.size(); index++) {
        BuiltProvider provider;
        // As with probes, a planned null keeps its place in both lists, so the index of a plan
        // stays the index of its array element.
        if (!plans[index].nullElement) {
            provider = buildProvider(jni, static_cast<int>(index), plans[index]);
        }
        built.providers.push_back(provider);
        elements.push_back(provider.object);
    }
    built.array = jni.newObjectArray(elements);
    return built;
}

}  // namespace fakejni
