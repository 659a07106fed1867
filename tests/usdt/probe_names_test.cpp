// Names as tracers see them: real UTF-8 from Java's UTF-16, what a tracer
// cannot address, and what a symbol or file name keeps of a name.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "probe_names.h"
#include "text_codec.h"
#include "test_files.h"
#include "usdt_registry.h"

namespace {

// Checks the name helpers by calling them directly, without activating anything. Test text starts
// as UTF-16 units and goes through utf8Of, which passes the unit count along so that a NUL inside
// the text counts; in the table test, nameProblem then judges the resulting UTF-8. That table is
// read from the path in usdttest::nameCases, which must be set before the test runs, while the
// other tests carry their cases inline. Refusals are compared as whole strings, so a change of
// wording in the library has to be made here too.
std::string utf8Of(std::u16string text) {
    return usdt::utf8FromUtf16(reinterpret_cast<const uint16_t *>(text.data()), text.size());
}

// The table's text: ASCII, with \uXXXX for any other UTF-16 unit.
std::u16string unescaped(const std::string &text) {
    std::u16string units;
    for (size_t at = 0; at < text.size(); at++) {
        if (text[at] == '\\' && at + 6 <= text.size() && text[at + 1] == 'u') {
            units += static_cast<char16_t>(std::stoul(text.substr(at + 2, 4), nullptr, 16));
            at += 5;
        } else {
            // Without the step through unsigned char, a byte such as 0xC3 could be sign-extended
            // to the unit 0xFFC3.
            units += static_cast<char16_t>(static_cast<unsigned char>(text[at]));
        }
    }
    return units;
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
        // The unpaired surrogate is not converted back, as its bytes ED A0 80 are not valid UTF-8.
        if (conversion.utf16.find(u'\xd800') == std::u16string::npos) {
            EXPECT_EQ(usdt::utf16FromUtf8(conversion.utf8), conversion.utf16);
        }
    }
    EXPECT_EQ(usdt::utf16FromUtf8("\xff"), u"\ufffd");
}

// The table the framework's Java rule is held to as well.
TEST(ProbeNames, RefusesWhatTheSharedTableRefuses) {
    ASSERT_FALSE(usdttest::nameCases.empty()) << "usage: <test> <probe program> <host module> <probe_names.tsv>";
    std::ifstream table(usdttest::nameCases);
    ASSERT_TRUE(table) << usdttest::nameCases;
    int cases = 0;
    for (std::string line; std::getline(table, line);) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        size_t tab = line.find('\t');
        // Without a tab, both substr calls below would take the whole line, since npos + 1 wraps
        // to 0.
        ASSERT_NE(tab, std::string::npos) << line;
        std::string name = utf8Of(unescaped(line.substr(0, tab)));
        std::string expected = line.substr(tab + 1);
        const char *problem = usdt::nameProblem(name);
        if (expected == "-") {
            EXPECT_EQ(problem, nullptr) << line << ": " << problem;
        } else {
            EXPECT_STREQ(problem, expected.c_str()) << line;
        }
        cases++;
    }
    // A table that opens but holds hardly any cases would otherwise pass with next to nothing
    // checked.
    EXPECT_GT(cases, 20);
}

// Bytes that no Java string gives, which the host must refuse all the same.
TEST(ProbeNames, RefusesMalformedUtf8) {
    for (const char *name : {"\xc0\xaf", "\xff", "a\xe2\x82"}) {
        EXPECT_STREQ(usdt::nameProblem(name), "is not valid Unicode") << name;
    }
}

TEST(ProbeNames, RefusalsNameTheProviderAndTheProbe) {
    int method = 0;
    // A valid provider comes first, so the refusal must be found past a good one and must name the
    // second.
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
    // A provider without probes is still checked, and its refusal carries no probe part.
    usdt::ActivationRequest empty;
    empty.providers.push_back(usdt::ProviderRequest{"a b", {}});
    EXPECT_EQ(usdt::refusalOf(empty), "a b: the provider name contains whitespace");
}

TEST(ProbeNames, SymbolsAndFileNamesKeepOnlyPlainCharacters) {
    // Replacement goes by byte, not by character: the two bytes of é become two underscores.
    EXPECT_EQ(usdt::symbolPart("order-start.v2"), "order_start_v2");
    EXPECT_EQ(usdt::symbolPart("caf\xc3\xa9"), "caf__");
    EXPECT_EQ(usdt::fileNamePart("my app/1.0 caf\xc3\xa9"), "my_app_1.0_caf__");
    EXPECT_EQ(usdt::fileNamePart("a-b_c.d"), "a-b_c.d");
}

}  // namespace
