// Activation that stops: a Java exception at any point of the reading, the
// allocator failing, the Java side handing back null. Each stops before the
// host is called, leaves the right exception pending (or none) and releases
// every array.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "activation_support.h"
#include "framework_builder.h"
#include "hosted_test.h"
#include "native_calls.h"

namespace {

using fakejni::BuiltProviders;
using fakejni::FakeJni;
using fakejni::kNull;
using fakejni::ObjectId;
using fakejni::ProviderPlan;
using namespace vetltest;

// A trial on a fake of its own, so that each case starts from nothing.
struct Trial {
    explicit Trial(const std::vector<ProviderPlan> &plans, const std::string &missingClass = std::string()) {
        fakejni::defineFrameworkClasses(jni, missingClass);
        jni.setStamp(&vetlhost_eventCount);
        built = fakejni::buildProviders(jni, plans);
        module = jni.newString(u"module");
    }

    jlong activate() {
        activationsBefore = vetlhost_entryPointCalls("JVM_DTraceActivate");
        vetlhost_startEventLog();
        jlong handle = callActivate(jni, module, built.array);
        events = allocatorEvents();
        return handle;
    }

    bool hostCalled() const { return vetlhost_entryPointCalls("JVM_DTraceActivate") != activationsBefore; }

    FakeJni jni;
    BuiltProviders built;
    ObjectId module = kNull;
    int64_t activationsBefore = 0;
    std::vector<vetlhost_Event> events;
};

struct ActivationFaults : HostedTest {
    void SetUp() override {
        HostedTest::SetUp();
        ASSERT_EQ(callIsSupported(jni), JNI_TRUE);  // bound once, before the trials
    }
};

TEST_F(ActivationFaults, ExceptionAtAnyCallStopsReadingAndLeavesItPending) {
    const std::vector<ProviderPlan> plans = {fakejni::makeProvider(0, 2), fakejni::makeProvider(1, 2)};
    // Beyond the calls that may raise in a VM, the reading checks after these
    // two as well; raising there shows the checks are made.
    const char *const alsoChecked[] = {"GetObjectClass", "GetArrayLength"};

    // A clean run counts the calls that come before the host is entered.
    SeenActivation clean;
    {
        Trial trial(plans);
        for (const char *function : alsoChecked) {
            trial.jni.countAsRaising(function);
        }
        observeActivations(&trial.jni, &clean);
        ASSERT_NE(trial.activate(), 0);
        vetlhost_observeActivate(nullptr, nullptr);
        expectNoViolations(trial.jni);
    }
    // Every call of the reading but the checks and FromReflectedMethod counts,
    // and so do the frames pushed for the names.
    int64_t counted = 0;
    for (const std::string &call : expectedReading(plans)) {
        counted += call != "ExceptionOccurred" && call != "FromReflectedMethod" ? 1 : 0;
    }
    ASSERT_GE(clean.raisingCalls, counted + 1);

    for (int64_t position = 0; position < clean.raisingCalls; position++) {
        Trial trial(plans);
        for (const char *function : alsoChecked) {
            trial.jni.countAsRaising(function);
        }
        trial.jni.injectAt(position);
        jlong handle = trial.activate();

        const std::vector<fakejni::Call> &calls = trial.jni.calls();
        size_t injected = 0;
        while (injected < calls.size() && !calls[injected].injected) {
            injected++;
        }
        ASSERT_LT(injected, calls.size()) << "position " << position << " was never reached";
        std::string where = "exception injected into call " + std::to_string(injected) + ", " +
                            fakejni::describe(calls[injected]) + " (position " + std::to_string(position) + ")";
        SCOPED_TRACE(where);

        EXPECT_EQ(handle, 0);
        EXPECT_FALSE(trial.hostCalled());
        EXPECT_NE(trial.jni.injectedException(), kNull);
        EXPECT_EQ(trial.jni.pendingException(), trial.jni.injectedException());
        // Checked at once (a failed PushLocalFrame says so by its result) and
        // nothing but exception-safe calls after.
        if (calls[injected].function != "PushLocalFrame") {
            ASSERT_LT(injected + 1, calls.size());
            EXPECT_EQ(calls[injected + 1].function, "ExceptionOccurred");
        }
        for (size_t index = injected + 1; index < calls.size(); index++) {
            EXPECT_TRUE(fakejni::isExceptionSafe(calls[index].function)) << fakejni::describe(calls[index]);
        }
        expectNoViolations(trial.jni);
        EXPECT_EQ(vetlhost_liveBlocks(kLibraryTagPrefix), 0) << leakReport();
        expectArraysReleasedInOrder(trial.events, plans.size());
        if (testing::Test::HasFailure()) {
            break;  // one position's story is enough to read
        }
    }
}

TEST_F(ActivationFaults, AllocatorFailureAtEachSiteStopsWithoutAnException) {
    struct Case {
        const char *site;
        int64_t skip;               // allocations under the library's tags before the failing one
        int64_t providerNamesRead;  // getProviderName calls before the stop
    };
    const Case cases[] = {
        {"provider array", 0, 0},
        {"probe array of the first provider", 1, 0},
        {"probe array of the second provider", 2, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.site);
        Trial trial({fakejni::makeProvider(0, 2), fakejni::makeProvider(1, 2)});
        vetlhost_failAllocation(kLibraryTagPrefix, c.skip);
        EXPECT_EQ(trial.activate(), 0);
        EXPECT_FALSE(trial.hostCalled());
        EXPECT_EQ(trial.jni.pendingException(), kNull);
        EXPECT_EQ(countCalls(trial.jni, "CallObjectMethod getProviderName"), c.providerNamesRead);
        // Stopped at once: after the failed allocation only the references
        // are given back.
        int64_t failedAt = -1;
        for (size_t index = 0; index < trial.events.size(); index++) {
            if (trial.events[index].kind != VETLHOST_FREE && trial.events[index].block == nullptr) {
                failedAt = int64_t(index);
            }
        }
        ASSERT_GE(failedAt, 0);
        for (const fakejni::Call &call : trial.jni.calls()) {
            if (call.stamp > failedAt) {
                EXPECT_TRUE(call.function == "PopLocalFrame" || call.function == "DeleteLocalRef")
                    << fakejni::describe(call);
            }
        }
        expectNoViolations(trial.jni);
        EXPECT_EQ(vetlhost_liveBlocks(kLibraryTagPrefix), 0) << leakReport();
        expectArraysReleasedInOrder(trial.events, 2);
        vetlhost_clearFailures();
    }
}

TEST_F(ActivationFaults, ReadingStopsAtTheFirstJavaException) {
    struct Case {
        const char *what;
        std::vector<ProviderPlan> plans;
        std::string missingClass;
        std::string exceptionClass;
        std::string message;
        std::map<std::string, int64_t> callCounts;  // calls made before the stop
        size_t probeArrays = 1;                     // obtained before the stop
    };
    std::vector<Case> cases;
    {
        Case c{"getProviderName throws",
               {fakejni::makeProvider(0, 2)},
               "",
               "java/lang/IllegalStateException",
               "no name",
               {{"CallObjectMethod getProbes", 1}, {"GetArrayLength", 2}, {"FindClass", 0}}};
        c.plans[0].methods["getProviderName"] = fakejni::throws("java/lang/IllegalStateException", "no name");
        cases.push_back(c);
    }
    cases.push_back(Case{"the third annotation class is missing",
                         {fakejni::makeProvider(0, 1)},
                         fakejni::kAnnotationClasses[2],
                         "java/lang/NoClassDefFoundError",
                         fakejni::kAnnotationClasses[2],
                         {{std::string("FindClass ") + fakejni::kAnnotationClasses[1], 1},
                          {std::string("FindClass ") + fakejni::kAnnotationClasses[2], 1},
                          {"CallIntMethod getEncoding", 6},
                          {"GetObjectArrayElement 0", 1}}});
    {
        Case c{"getMethod of the second probe throws",
               {fakejni::makeProvider(0, 3)},
               "",
               "java/lang/IllegalStateException",
               "no method",
               {{"CallObjectMethod getFunctionName", 2},
                {"CallObjectMethod getProbeName", 2},
                {"CallObjectMethod getMethod", 2},
                {"FromReflectedMethod", 1}}};
        c.plans[0].probes[1].methods["getMethod"] = fakejni::throws("java/lang/IllegalStateException", "no method");
        cases.push_back(c);
    }
    {
        Case c{"the second of three providers throws from getProbes",
               {fakejni::makeProvider(0, 1), fakejni::makeProvider(1, 1), fakejni::makeProvider(2, 1)},
               "",
               "java/lang/IllegalStateException",
               "no probes",
               {{"CallObjectMethod getProbes", 2}, {"GetObjectArrayElement 1", 1}, {"GetObjectArrayElement 2", 0}}};
        c.plans[1].methods["getProbes"] = fakejni::throws("java/lang/IllegalStateException", "no probes");
        cases.push_back(c);
    }

    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Trial trial(c.plans, c.missingClass);
        EXPECT_EQ(trial.activate(), 0);
        EXPECT_FALSE(trial.hostCalled());
        EXPECT_EQ(trial.jni.pendingClassName(), c.exceptionClass);
        EXPECT_EQ(trial.jni.pendingMessage(), c.message);
        for (const auto &expected : c.callCounts) {
            int64_t made = expected.first.find(' ') == std::string::npos ? countFunction(trial.jni, expected.first)
                                                                         : countCalls(trial.jni, expected.first);
            EXPECT_EQ(made, expected.second) << expected.first;
        }
        size_t probeArrays = 0;
        for (const vetlhost_Event &event : trial.events) {
            probeArrays += event.kind == VETLHOST_CALLOC && event.size == 56 ? 1 : 0;
        }
        EXPECT_EQ(probeArrays, c.probeArrays);
        expectNoViolations(trial.jni);
        EXPECT_EQ(vetlhost_liveBlocks(kLibraryTagPrefix), 0) << leakReport();
        expectArraysReleasedInOrder(trial.events, c.plans.size());
    }
}

TEST_F(ActivationFaults, NullFromTheJavaSideStopsWithANullPointerException) {
    struct Case {
        const char *message;
        void (*breakIt)(std::vector<ProviderPlan> *plans);
    };
    const Case cases[] = {
        {"providers is null", nullptr},
        {"providers[1] is null", [](std::vector<ProviderPlan> *s) { (*s)[1].nullElement = true; }},
        {"providers[1].getProbes() returned null",
         [](std::vector<ProviderPlan> *s) { (*s)[1].methods["getProbes"] = fakejni::returnsNull(); }},
        {"providers[1].getProbes()[0] is null",
         [](std::vector<ProviderPlan> *s) { (*s)[1].probes[0].nullElement = true; }},
        {"providers[1].getProbes()[1].getMethod() returned null",
         [](std::vector<ProviderPlan> *s) { (*s)[1].probes[1].methods["getMethod"] = fakejni::returnsNull(); }},
        {"providers[1].getNameStabilityFor(FunctionAttributes) returned null",
         [](std::vector<ProviderPlan> *s) {
             (*s)[1].methods["getNameStabilityFor FunctionAttributes"] = fakejni::returnsNull();
         }},
        {"providers[1].getDataStabilityFor(ArgsAttributes) returned null",
         [](std::vector<ProviderPlan> *s) {
             (*s)[1].methods["getDataStabilityFor ArgsAttributes"] = fakejni::returnsNull();
         }},
        {"providers[1].getDependencyClassFor(ProviderAttributes) returned null",
         [](std::vector<ProviderPlan> *s) {
             (*s)[1].methods["getDependencyClassFor ProviderAttributes"] = fakejni::returnsNull();
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        std::vector<ProviderPlan> plans = {fakejni::makeProvider(0, 2), fakejni::makeProvider(1, 2)};
        if (c.breakIt != nullptr) {
            c.breakIt(&plans);
        }
        Trial trial(plans);
        if (c.breakIt == nullptr) {
            trial.built.array = kNull;
        }
        EXPECT_EQ(trial.activate(), 0);
        EXPECT_FALSE(trial.hostCalled());
        EXPECT_EQ(trial.jni.pendingClassName(), "java/lang/NullPointerException");
        EXPECT_EQ(trial.jni.pendingMessage(), c.message);
        expectNoViolations(trial.jni);
        EXPECT_EQ(vetlhost_liveBlocks(kLibraryTagPrefix), 0) << leakReport();
        if (c.breakIt == nullptr) {
            EXPECT_TRUE(trial.events.empty());
            EXPECT_EQ(countFunction(trial.jni, "GetArrayLength"), 0);
        } else {
            expectArraysReleasedInOrder(trial.events, plans.size());
        }
    }
}

}  // namespace
