// Text arguments as a stub receives them: Java strings as real UTF-8 in the
// firing thread's buffers, cut at a character's start within the bound, read
// from the string in chunks, with no allocation per call.
#include <gtest/gtest.h>
#include <jni.h>

#include <string>
#include <thread>

#include "text_arguments.h"

namespace {

// A JNIEnv with just the string functions the conversion calls, over one
// UTF-16 text that a jstring stands for; its modified UTF-8 as JNI defines
// it (U+0000 in two bytes, each surrogate in three),
// with the NUL after it that the VM writes.
struct StringEnv {
    JNINativeInterface_ functions{};
    JNIEnv env{};
    std::u16string text;
    int regionCalls = 0;

    StringEnv() {
        functions.GetStringLength = [](JNIEnv *env, jstring) { return static_cast<jsize>(self(env)->text.size()); };
        functions.GetStringRegion = [](JNIEnv *env, jstring, jsize start, jsize length, jchar *into) {
            self(env)->regionCalls++;
            self(env)->text.copy(reinterpret_cast<char16_t *>(into), static_cast<size_t>(length),
                                 static_cast<size_t>(start));
        };
        functions.GetStringUTFRegion = [](JNIEnv *env, jstring, jsize start, jsize length, char *into) {
            for (jsize index = start; index < start + length; index++) {
                const char16_t unit = self(env)->text[static_cast<size_t>(index)];
                if (unit != 0 && unit < 0x80) {
                    *into++ = static_cast<char>(unit);
                } else if (unit < 0x800) {
                    *into++ = static_cast<char>(0xc0 | (unit >> 6));
                    *into++ = static_cast<char>(0x80 | (unit & 0x3f));
                } else {
                    *into++ = static_cast<char>(0xe0 | (unit >> 12));
                    *into++ = static_cast<char>(0x80 | ((unit >> 6) & 0x3f));
                    *into++ = static_cast<char>(0x80 | (unit & 0x3f));
                }
            }
            *into = '\0';
        };
        functions.ExceptionCheck = [](JNIEnv *) -> jboolean { return JNI_FALSE; };
        env.functions = &functions;
    }
    static StringEnv *self(JNIEnv *env) {
        return reinterpret_cast<StringEnv *>(reinterpret_cast<char *>(env) - offsetof(StringEnv, env));
    }
    std::string convert(size_t slot) {
        usdt::ThreadTexts *texts = usdt::ThreadTexts::current();
        jstring some = reinterpret_cast<jstring>(&functions);  // any non-null reference
        return reinterpret_cast<const char *>(texts->convert(&env, slot, some));
    }
};

template <typename Text>
Text repeated(const Text &piece, size_t count) {
    Text text;
    for (size_t index = 0; index < count; index++) {
        text += piece;
    }
    return text;
}
std::u16string repeated(const char16_t *piece, size_t count) { return repeated(std::u16string(piece), count); }
std::string repeated(const char *piece, size_t count) { return repeated(std::string(piece), count); }

TEST(TextArguments, RealUtf8CutAtACharacterWithinTheBound) {
    const size_t bound = usdt::kTextBound;
    struct Case {
        const char *what;
        std::u16string text;
        std::string utf8;
    } cases[] = {
        {"ASCII", u"order-42", "order-42"},
        {"two and three bytes", u"gr\u00fc\u00dfe \u2603",
         "gr\xc3\xbc\xc3\x9f"
         "e \xe2\x98\x83"},
        {"two, three and four bytes", u"\u00e9\u20ac\U0001F600", "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"},
        {"an unpaired high surrogate", u"a\xd800z", "a?z"},
        {"an unpaired low surrogate", u"a\xdc00z", "a?z"},
        {"a high surrogate at the end", u"a\xd800", "a?"},
        {"NUL ends the text a tracer reads", std::u16string(u"a\0b", 3), "a"},
        {"empty", u"", ""},
        {"just under the bound", std::u16string(bound - 1, u'x'), std::string(bound - 1, 'x')},
        {"at the bound, cut for the NUL", std::u16string(bound, u'x'), std::string(bound - 1, 'x')},
        {"far over the bound", std::u16string(10 * bound, u'y'), std::string(bound - 1, 'y')},
        // 4094 ASCII bytes, then a two-byte character that leaves no room for the NUL.
        {"a character that does not fit", std::u16string(bound - 2, u'x') + u"\u00e9", std::string(bound - 2, 'x')},
        {"three-byte characters filling the buffer", repeated(u"\u20ac", (bound - 1) / 3),
         repeated("\xe2\x82\xac", (bound - 1) / 3)},
        {"one more than fits", repeated(u"\u20ac", (bound - 1) / 3 + 1), repeated("\xe2\x82\xac", (bound - 1) / 3)},
        {"a pair across a chunk", std::u16string(511, u'x') + u"\U0001F600",
         std::string(511, 'x') + "\xf0\x9f\x98\x80"},
    };
    StringEnv env;
    for (const Case &conversion : cases) {
        env.text = conversion.text;
        EXPECT_EQ(env.convert(0), conversion.utf8) << conversion.what;
    }
}

TEST(TextArguments, EachSlotHasItsOwnTextAndTheBuffersAreTheThreads) {
    StringEnv env;
    env.text = u"first";
    usdt::ThreadTexts *texts = usdt::ThreadTexts::current();
    jstring some = reinterpret_cast<jstring>(&env.functions);
    auto first = reinterpret_cast<const char *>(texts->convert(&env.env, 0, some));
    env.text = u"second";
    auto second = reinterpret_cast<const char *>(texts->convert(&env.env, 1, some));
    EXPECT_STREQ(first, "first");
    EXPECT_STREQ(second, "second");
    EXPECT_EQ(texts->convert(&env.env, 2, nullptr), 0u) << "null is the word 0";
    EXPECT_EQ(usdt::ThreadTexts::current(), texts);
    // The same slot again reuses its buffer: nothing is allocated per call.
    EXPECT_EQ(reinterpret_cast<const char *>(texts->convert(&env.env, 1, some)), second);
    // Another thread has buffers of its own.
    usdt::ThreadTexts *other = nullptr;
    std::thread([&other] { other = usdt::ThreadTexts::current(); }).join();
    EXPECT_NE(other, texts);
}

TEST(TextArguments, AStringIsReadOnlyUpToTheBound) {
    StringEnv env;
    env.text = std::u16string(1000 * usdt::kTextBound, u'z');
    env.convert(0);
    EXPECT_LE(env.regionCalls, static_cast<int>(usdt::kTextBound / 512));
}

}  // namespace
