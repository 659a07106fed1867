// Argument kinds from JVM method descriptors, as JVMTI hands them over.
#include <gtest/gtest.h>

#include <vector>

#include "method_descriptor.h"

namespace {

using usdt::ArgumentKind;
constexpr ArgumentKind S = ArgumentKind::SIGNED;
constexpr ArgumentKind U = ArgumentKind::UNSIGNED;

// Integers of every width are signed, while boolean, char, float and double count as unsigned, as
// do references. An array is one parameter whatever its depth or element: "[[Ljava/lang/Object;"
// gives one kind.
TEST(MethodDescriptor, EachParameterGetsItsKind) {
    struct Case {
        const char *descriptor;
        std::vector<ArgumentKind> kinds;
    } cases[] = {
        {"()V", {}},
        {"(BSIJ)V", {S, S, S, S}},
        {"(ZCFD)V", {U, U, U, U}},
        {"(Ljava/lang/String;I)V", {U, S}},
        {"([I[[Ljava/lang/Object;J)V", {U, U, S}},
        {"(Ljava/util/Map$Entry;[Z)V", {U, U}},
        {"(IIIIIII)V", {S, S, S, S, S, S, S}},  // counted here, refused later
    };
    for (const Case &parsed : cases) {
        std::vector<ArgumentKind> kinds;
        EXPECT_TRUE(usdt::argumentKindsOf(parsed.descriptor, &kinds)) << parsed.descriptor;
        EXPECT_EQ(kinds, parsed.kinds) << parsed.descriptor;
    }
}

// In turn: nothing at all, no parameter list, a list left open, a class name without its
// semicolon, an array without an element type, an unknown letter, an array cut off, and void as a
// parameter. A null descriptor is refused too.
TEST(MethodDescriptor, RefusesMalformedDescriptors) {
    for (const char *malformed : {"", "V", "(I", "(Ljava/lang/String", "([)V", "(X)V", "([", "(V)V"}) {
        std::vector<ArgumentKind> kinds;
        EXPECT_FALSE(usdt::argumentKindsOf(malformed, &kinds)) << malformed;
    }
    std::vector<ArgumentKind> kinds;
    EXPECT_FALSE(usdt::argumentKindsOf(nullptr, &kinds));
}

}  // namespace
