/*
 * The Windows lookup unit on its own, built into this program with an allocator
 * of the test's, so that no jvm.dll is loaded unless a case loads one. Each case
 * checks the result, every allocator call with its tag, and that the host
 * module's reference count is as the case left it: one FreeLibrary of the
 * LoadLibrary the case made unloads it.
 */
#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_modules.h"
#include "host_allocator.h"
#include "jvm_symbols.h"
#include "test_allocator.h"

namespace {

const char kUnitTag[] = "JDK src/windows/native/norv/tracing/dtrace/jvm_symbols_md.cpp:";

std::vector<TestAllocatorCall> allocatorCalls() {
    std::vector<TestAllocatorCall> calls;
    for (int index = 0; index < testAllocator_callCount(); index++) {
        calls.push_back(testAllocator_call(index));
    }
    return calls;
}

// A site tag of the lookup unit: its path, a colon, a line number.
void expectUnitTag(const char *tag) {
    ASSERT_NE(tag, nullptr);
    std::string text(tag);
    ASSERT_EQ(text.compare(0, sizeof kUnitTag - 1, kUnitTag), 0) << text;
    std::string line = text.substr(sizeof kUnitTag - 1);
    EXPECT_FALSE(line.empty()) << text;
    EXPECT_EQ(line.find_first_not_of("0123456789"), std::string::npos) << text;
}

// Runs the lookup with no jvm.dll loaded; returns the tag it released under.
std::string noModuleReleaseTag() {
    testAllocator_reset(0);
    EXPECT_EQ(lookupTraceEntryPoints(), nullptr);
    std::vector<TestAllocatorCall> calls = allocatorCalls();
    return calls.size() == 2 && calls[1].tag != nullptr ? calls[1].tag : "";
}

TEST(Lookup, WithoutMemoryReturnsNullAndReleasesNothing) {
    testAllocator_reset(1);
    EXPECT_EQ(lookupTraceEntryPoints(), nullptr);
    std::vector<TestAllocatorCall> calls = allocatorCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, TEST_ALLOCATOR_MALLOC);
    EXPECT_EQ(calls[0].size, sizeof(TraceEntryPoints));
    EXPECT_EQ(calls[0].block, nullptr);
}

TEST(Lookup, WithoutModuleReleasesTheBlockUnderItsOwnTag) {
    ASSERT_EQ(GetModuleHandleA("jvm.dll"), nullptr);
    testAllocator_reset(0);
    EXPECT_EQ(lookupTraceEntryPoints(), nullptr);
    EXPECT_EQ(GetModuleHandleA("jvm.dll"), nullptr) << "the lookup loaded the module";

    std::vector<TestAllocatorCall> calls = allocatorCalls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].kind, TEST_ALLOCATOR_MALLOC);
    EXPECT_EQ(calls[0].size, 40u);
    EXPECT_NE(calls[0].block, nullptr);
    EXPECT_EQ(calls[1].kind, TEST_ALLOCATOR_FREE);
    EXPECT_EQ(calls[1].block, calls[0].block);
    expectUnitTag(calls[0].tag);
    expectUnitTag(calls[1].tag);
    EXPECT_STRNE(calls[1].tag, calls[0].tag);
}

struct HostCase {
    const char *variant;
    bool complete;  // exports all five entry points
};

class LookupOnHost : public testing::TestWithParam<HostCase> {};

TEST_P(LookupOnHost, IsAllOrNothingAndLeavesTheReferenceCount) {
    const HostCase &host = GetParam();
    const std::string noModuleTag = noModuleReleaseTag();
    ASSERT_FALSE(noModuleTag.empty());

    HMODULE module = LoadLibraryA(hostPath(host.variant).c_str());
    ASSERT_NE(module, nullptr) << hostPath(host.variant);
    testAllocator_reset(0);
    TraceEntryPoints *points = lookupTraceEntryPoints();
    std::vector<TestAllocatorCall> calls = allocatorCalls();

    ASSERT_GE(calls.size(), 1u);
    EXPECT_EQ(calls[0].kind, TEST_ALLOCATOR_MALLOC);
    EXPECT_EQ(calls[0].size, 40u);
    if (host.complete) {
        ASSERT_NE(points, nullptr);
        EXPECT_EQ(calls.size(), 1u);
        const char *const names[] = {"JVM_DTraceGetVersion", "JVM_DTraceIsSupported", "JVM_DTraceActivate",
                                     "JVM_DTraceDispose", "JVM_DTraceIsProbeEnabled"};
        void *const fields[] = {reinterpret_cast<void *>(points->GetVersion),
                                reinterpret_cast<void *>(points->IsSupported),
                                reinterpret_cast<void *>(points->Activate), reinterpret_cast<void *>(points->Dispose),
                                reinterpret_cast<void *>(points->IsProbeEnabled)};
        for (int field = 0; field < 5; field++) {
            void *exported = reinterpret_cast<void *>(GetProcAddress(module, names[field]));
            EXPECT_NE(exported, nullptr) << names[field];
            EXPECT_EQ(fields[field], exported) << names[field];
        }
        EXPECT_EQ(static_cast<void *>(points), calls[0].block);
        MELVOR_free("test", points);
    } else {
        EXPECT_EQ(points, nullptr);
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[1].kind, TEST_ALLOCATOR_FREE);
        EXPECT_EQ(calls[1].block, calls[0].block);
        expectUnitTag(calls[1].tag);
        // A missing name is released at a site of its own, neither the
        // allocation's nor that of a missing module.
        EXPECT_STRNE(calls[1].tag, calls[0].tag);
        EXPECT_NE(noModuleTag, calls[1].tag);
    }

    EXPECT_EQ(GetModuleHandleA("jvm.dll"), module);
    ASSERT_TRUE(FreeLibrary(module));
    EXPECT_EQ(GetModuleHandleA("jvm.dll"), nullptr) << "the lookup kept a reference to the module";
}

INSTANTIATE_TEST_SUITE_P(Variants, LookupOnHost,
                         testing::Values(HostCase{"full", true}, HostCase{"alloc-only", false},
                                         HostCase{"four-of-five", false}),
                         [](const testing::TestParamInfo<HostCase> &info) {
                             return variantTestName(info.param.variant);
                         });

}  // namespace
