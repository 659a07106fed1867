/*
 * Brackets each hosted test and copies the host's event log and leak report into C++ values for
 * its checks. SetUp prepares the fake environment and starts the log; TearDown detaches the
 * observer and stops the log before it turns leftover state into test failures.
 */
#include "hosted_test.h"

#include "framework_builder.h"

namespace vetltest {

// The build names both units relative to the project root.
const char *const kLibraryTagPrefix = "JDK " VETL_TEST_LIBRARY_SOURCE ":";
const char *const kLookupTagPrefix = "JDK " VETL_TEST_LOOKUP_SOURCE ":";

std::vector<vetlhost_Event> allocatorEvents() {
    std::vector<vetlhost_Event> events;
    vetlhost_Event event;
    for (int64_t index = 0; vetlhost_event(index, &event) != 0; index++) {
        events.push_back(event);
    }
    return events;
}

std::vector<vetlhost_Event> libraryEvents() {
    std::vector<vetlhost_Event> events;
    for (const vetlhost_Event &event : allocatorEvents()) {
        // rfind from position 0 can match only at the start, which makes it a prefix test. The
        // null check must come first, as std::string cannot be built from null.
        if (event.tag != nullptr && std::string(event.tag).rfind(kLibraryTagPrefix, 0) == 0) {
            events.push_back(event);
        }
    }
    return events;
}

std::string leakReport() {
    // The first call only measures: for a text of 5 characters the string gets 6 bytes, leaving
    // room for the terminator, and resize then cuts it back to 5.
    std::string report(vetlhost_leakReport(nullptr, 0) + 1, '\0');
    report.resize(vetlhost_leakReport(&report[0], report.size()));
    return report;
}

std::string joinLines(const std::vector<std::string> &lines) {
    std::string text;
    for (const std::string &line : lines) {
        text += line + "\n";
    }
    return text;
}

void expectNoViolations(const fakejni::FakeJni &jni) {
    for (const std::string &violation : jni.violations()) {
        ADD_FAILURE() << "JNI rule broken: " << violation;
    }
}

void HostedTest::SetUp() {
    static int testsInThisProcess = 0;
    ASSERT_EQ(++testsInThisProcess, 1) << "each test needs a process of its own: run it through ctest, or alone "
                                          "with --gtest_filter";
    fakejni::defineFrameworkClasses(jni);
    jni.setStamp(&vetlhost_eventCount);
    vetlhost_startEventLog();
}

void HostedTest::TearDown() {
    vetlhost_observeActivate(nullptr, nullptr);
    vetlhost_clearFailures();
    vetlhost_stopEventLog();
    EXPECT_FALSE(jni.inNativeCall());
    expectNoViolations(jni);
    EXPECT_EQ(vetlhost_liveBlocks(kLibraryTagPrefix), 0) << leakReport();
    EXPECT_EQ(vetlhost_badReleases(), 0);
}

}  // namespace vetltest
