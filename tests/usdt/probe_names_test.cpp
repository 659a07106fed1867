// Names as tracers see them: real UTF-8 from Java's UTF-16, what a tracer
// cannot address, and what a symbol or file name keeps of a name.
#include <gtest/gtest.h>

#include <string>

#include "probe_names.h"
#include "usdt_registry.h"

namespace {

std::string utf8Of(std::u16string text) {
    return usdt::utf8FromUtf16(reinterpret_cast<const uint16_t *>(text.data()), text.size());
}

TEST(ProbeNames, Utf16BecomesRealUtf8NotModifiedUtf8) {
    struct Case {
        std::u16string utf16;
        std::string utf8;
    } cases[] = {
        {u"order-start", "order-start"},
        {u"caf\u00e9", "caf\xc3\xa9"},
        {u"\u20ac", "\xe2\x82\xac"},
        {u"\U0001F600", "\xf0\x9f\x98\x80"},                   // one four-byte sequence, not two surrogates
        {std::u16string(u"a\0b", 3), std::string("a\0b", 3)},  // NUL is one byte, not C0 80
        {u"\xd800", "\xed\xa0\x80"},                           // an unpaired surrogate stays visible
        {u"", ""},
    };
    for (const Case &conversion : cases) {
        EXPECT_EQ(utf8Of(conversion.utf16), conversion.utf8);
        if (conversion.utf16.find(u'\xd800') == std::u16string::npos) {
            EXPECT_EQ(usdt::utf16FromUtf8(conversion.utf8), conversion.utf16);
        }
    }
    EXPECT_EQ(usdt::utf16FromUtf8("\xff"), u"\ufffd");
}

TEST(ProbeNames, RefusesWhatATracerCannotAddress) {
    struct Case {
        std::string name;
        const char *problem;  // null: accepted
    } cases[] = {
        {"order-start", nullptr},
        {"order.start", nullptr},
        {"9lives", nullptr},
        {"a__b", nullptr},
        {"caf\xc3\xa9", nullptr},
        {"\xf0\x9f\x98\x80", nullptr},
        {"", "is empty"},
        {"a:b", "contains ':'"},
        {"a b", "contains whitespace"},
        {"a\tb", "contains whitespace"},
        {"a\nb", "contains whitespace"},
        {"a\xc2\xa0"
         "b",
         "contains whitespace"},  // no-break space
        {"a\xe2\x80\xa8"
         "b",
         "contains whitespace"},  // line separator
        {"a\"b", "contains a quote"},
        {"a'b", "contains a quote"},
        {"a`b", "contains a quote"},
        {"a*", "contains a wildcard or a backslash"},
        {"a?", "contains a wildcard or a backslash"},
        {"a\\b", "contains a wildcard or a backslash"},
        {std::string("a\0b", 3), "contains a control character"},
        {"a\x1b"
         "b",
         "contains a control character"},
        {"a\x7f", "contains a control character"},
        {"a\xc2\x85", "contains whitespace"},  // NEL
        {"a\xc2\x9b", "contains a control character"},
        {"\xed\xa0\x80", "is not valid Unicode"},  // an unpaired surrogate from Java
        {"\xc0\xaf", "is not valid Unicode"},      // overlong
        {"\xff", "is not valid Unicode"},
    };
    for (const Case &name : cases) {
        const char *problem = usdt::nameProblem(name.name);
        if (name.problem == nullptr) {
            EXPECT_EQ(problem, nullptr) << name.name << ": " << problem;
        } else {
            EXPECT_STREQ(problem, name.problem) << name.name;
        }
    }
}

TEST(ProbeNames, RefusalsNameTheProviderAndTheProbe) {
    int method = 0;
    auto request = [&method](std::string provider, std::string probe, size_t arguments) {
        usdt::ActivationRequest activation;
        activation.module = "m";
        activation.providers.push_back(usdt::ProviderRequest{"fine", {usdt::ProbeRequest{&method, "f", "ok", {}}}});
        activation.providers.push_back(usdt::ProviderRequest{
            provider, {usdt::ProbeRequest{&method, "f", probe, std::vector<usdt::ArgumentKind>(arguments)}}});
        return activation;
    };
    struct Case {
        std::string provider, probe;
        size_t arguments;
        std::string refusal;
    } cases[] = {
        {"shop", "order-start", 12, ""},
        {"shop", "order start", 0, "shop:order start: the probe name contains whitespace"},
        {"sh:op", "go", 0, "sh:op:go: the provider name contains ':'"},
        {"", "go", 0, ":go: the provider name is empty"},
        {"shop", "", 0, "shop:: the probe name is empty"},
        {"shop", "order-start", 13, "shop:order-start has 13 arguments; at most 12"},
    };
    for (const Case &refused : cases) {
        EXPECT_EQ(usdt::refusalOf(request(refused.provider, refused.probe, refused.arguments)), refused.refusal);
    }
    usdt::ActivationRequest empty;
    empty.providers.push_back(usdt::ProviderRequest{"a b", {}});
    EXPECT_EQ(usdt::refusalOf(empty), "a b: the provider name contains whitespace");
}

TEST(ProbeNames, SymbolsAndFileNamesKeepOnlyPlainCharacters) {
    EXPECT_EQ(usdt::symbolPart("order-start.v2"), "order_start_v2");
    EXPECT_EQ(usdt::symbolPart("caf\xc3\xa9"), "caf__");
    EXPECT_EQ(usdt::fileNamePart("my app/1.0 caf\xc3\xa9"), "my_app_1.0_caf__");
    EXPECT_EQ(usdt::fileNamePart("a-b_c.d"), "a-b_c.d");
}

}  // namespace
