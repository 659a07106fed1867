/*
 * The fixture of the suites that run the library against a reference host:
 * a fake JNI environment with the framework's classes, the host's allocator
 * event log started, and at the end the checks that every test shares: no
 * JNI rule broken, no native call left open, no block of the library's own
 * left live, no block released twice or never handed out.
 *
 * The library binds to the host once per process, so each test needs a fresh
 * process: ctest runs every test on its own. Run by hand, use --gtest_filter
 * with a single test.
 */
#ifndef VETL_TESTS_HOSTED_TEST_H
#define VETL_TESTS_HOSTED_TEST_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_jni.h"
#include "vetl_host.h"

namespace vetltest {

// Every site tag of the library's portable unit, and of the platform's lookup
// unit, begins with these.
extern const char *const kLibraryTagPrefix;
extern const char *const kLookupTagPrefix;

std::vector<vetlhost_Event> allocatorEvents();
// The events under the library's own tags, without the lookup's.
std::vector<vetlhost_Event> libraryEvents();
std::string leakReport();
std::string joinLines(const std::vector<std::string> &lines);

// Adds a failure for every violation the fake recorded.
void expectNoViolations(const fakejni::FakeJni &jni);

class HostedTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    fakejni::FakeJni jni;
};

}  // namespace vetltest

#endif
