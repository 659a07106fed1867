// The floor is only a fair measure if it makes exactly the JNI calls the
// reading order prescribes, nothing more, and hands the host the same records
// as the library.
#include <gtest/gtest.h>
#include <string.h>

#include <string>
#include <vector>

#include "activation_support.h"
#include "fake_native_calls.h"
#include "fake_workloads.h"
#include "framework_builder.h"

namespace {

using fakejni::ProviderPlan;
using vetlbench::Side;

struct FloorTest : ::testing::Test {
    void SetUp() override {
        ASSERT_EQ(vetlbench::callIsSupported(jni, Side::Library), JNI_TRUE);
        ASSERT_EQ(vetlbench::callIsSupported(jni, Side::Floor), JNI_TRUE);
        vetltest::observeActivations(&jni, &seen);
    }
    void TearDown() override { vetlhost_observeActivate(nullptr, nullptr); }

    // Activates with one side and returns the host's records as seen during the call.
    std::vector<vetltest::SeenProvider> activateWith(Side side, const fakejni::BuiltProviders &built) {
        jni.clearCalls();
        jlong handle = vetlbench::callActivate(jni, side, jni.newString(u"module"), built.array);
        EXPECT_NE(handle, 0) << vetlbench::sideName(side);
        vetlbench::callDispose(jni, side, handle);
        return seen.records;
    }

    fakejni::FakeJni &jni = vetlbench::fake();
    vetltest::SeenActivation seen;
};

// A provider without probes between two with some, so both loops are crossed.
const std::vector<ProviderPlan> kPlans = {fakejni::makeProvider(0, 2), fakejni::makeProvider(1, 0),
                                          fakejni::makeProvider(2, 3)};

TEST_F(FloorTest, MakesExactlyThePrescribedCallsAndNothingAfterTheHost) {
    fakejni::BuiltProviders built = fakejni::buildProviders(jni, kPlans);
    activateWith(Side::Floor, built);
    // The host copies the names with these; the reading itself never calls them.
    std::vector<std::string> calls = jni.callTexts({"GetStringUTFLength", "GetStringLength", "GetStringUTFRegion"});
    std::vector<std::string> reading;
    size_t index = 0;
    for (; index < calls.size() && calls[index] != vetltest::kHostEntered; index++) {
        reading.push_back(calls[index]);
    }
    ASSERT_LT(index, calls.size()) << "the host was not entered";
    EXPECT_EQ(reading, vetltest::expectedReading(kPlans));
    std::vector<std::string> afterHost(calls.begin() + static_cast<std::ptrdiff_t>(index) + 1, calls.end());
    EXPECT_EQ(afterHost, std::vector<std::string>()) << "the floor pops, deletes or calls nothing after the host";
    jni.clearViolations();  // the floor keeps every reference in the native frame, by design
}

TEST_F(FloorTest, HandsTheHostTheSameRecordsAsTheLibrary) {
    fakejni::BuiltProviders built = fakejni::buildProviders(jni, kPlans);
    std::vector<vetltest::SeenProvider> library = activateWith(Side::Library, built);
    EXPECT_EQ(jni.violations(), std::vector<std::string>());
    std::vector<vetltest::SeenProvider> floor = activateWith(Side::Floor, built);
    jni.clearViolations();
    ASSERT_EQ(library.size(), kPlans.size());
    ASSERT_EQ(floor.size(), library.size());
    for (size_t provider = 0; provider < library.size(); provider++) {
        SCOPED_TRACE("provider " + std::to_string(provider));
        // The name is a reference of each call; the object it names must be the same.
        EXPECT_EQ(floor[provider].name, library[provider].name);
        EXPECT_NE(library[provider].name, fakejni::kNull);
        // Count, the fifteen encodings and the reserved bytes, byte for byte.
        std::vector<unsigned char> libraryTail(library[provider].bytes.begin() + 16, library[provider].bytes.end());
        std::vector<unsigned char> floorTail(floor[provider].bytes.begin() + 16, floor[provider].bytes.end());
        EXPECT_EQ(floorTail, libraryTail);
        ASSERT_EQ(floor[provider].probes.size(), library[provider].probes.size());
        for (size_t probe = 0; probe < library[provider].probes.size(); probe++) {
            const vetltest::SeenProbe &expected = library[provider].probes[probe];
            const vetltest::SeenProbe &actual = floor[provider].probes[probe];
            EXPECT_EQ(actual.function, expected.function) << "probe " << probe;
            EXPECT_EQ(actual.name, expected.name) << "probe " << probe;
            EXPECT_EQ(vetltest::fieldAt<jmethodID>(actual.bytes, 0), vetltest::fieldAt<jmethodID>(expected.bytes, 0))
                << "probe " << probe;
            EXPECT_EQ(std::vector<unsigned char>(actual.bytes.begin() + 24, actual.bytes.end()),
                      std::vector<unsigned char>(expected.bytes.begin() + 24, expected.bytes.end()))
                << "probe " << probe;
        }
    }
}

TEST_F(FloorTest, AnswersIsEnabledAsTheLibraryDoes) {
    vetlbench::Workload workload = vetlbench::buildWorkload(jni, 1, 4);
    jlong handle = vetlbench::callActivate(jni, Side::Library, workload.moduleName, workload.built.array);
    ASSERT_NE(handle, 0);
    const jboolean answers[] = {JNI_TRUE, JNI_FALSE, 7, JNI_TRUE};  // a byte other than 0 and 1 passes through
    for (size_t probe = 0; probe < 4; probe++) {
        vetlhost_setProbeEnabled(jni.methodIdOf(workload.built.providers[0].probes[probe].method), answers[probe]);
    }
    for (size_t probe = 0; probe < 4; probe++) {
        fakejni::ObjectId method = workload.built.providers[0].probes[probe].method;
        EXPECT_EQ(vetlbench::callIsEnabled(jni, Side::Floor, method), answers[probe]) << "probe " << probe;
        EXPECT_EQ(vetlbench::callIsEnabled(jni, Side::Library, method), answers[probe]) << "probe " << probe;
    }
    vetlbench::callDispose(jni, Side::Floor, handle);
    EXPECT_EQ(vetlbench::callIsEnabled(jni, Side::Floor, workload.built.providers[0].probes[0].method), JNI_FALSE);
}

}  // namespace
