#include "text_arguments.h"

#include <pthread.h>
#include <stdlib.h>

#include <new>

#include "norv_tracing_dtrace_Tracing.h"
#include "text_codec.h"

namespace usdt {

// One limit for the framework and the host: the core states it without JNI,
// and it must be the Java constant the framework refuses probes by.
static_assert(kMaxArguments == norv_tracing_dtrace_Tracing_MAX_ARGUMENTS,
              "the host's argument limit is Tracing.MAX_ARGUMENTS");

namespace {

pthread_key_t threadTextsKey;
pthread_once_t threadTextsOnce = PTHREAD_ONCE_INIT;

void freeThreadTexts(void *texts) {
    static_cast<ThreadTexts *>(texts)->~ThreadTexts();
    free(texts);
}

void makeThreadTextsKey() { pthread_key_create(&threadTextsKey, freeThreadTexts); }

}  // namespace

size_t appendUtf8(const uint16_t *units, size_t count, uint16_t *pending, char *out, size_t at, size_t size,
                  bool *full) {
    for (size_t index = 0; index < count; index++) {
        uint32_t point = units[index];
        if (*pending != 0) {
            uint32_t high = *pending;
            *pending = 0;
            if (point >= 0xdc00 && point <= 0xdfff) {
                point = 0x10000 + ((high - 0xd800) << 10) + (point - 0xdc00);
            } else {
                index--;  // the lone high surrogate first, then this unit again
                point = '?';
            }
        } else if (point >= 0xd800 && point <= 0xdbff) {
            *pending = static_cast<uint16_t>(point);
            continue;
        } else if (point >= 0xdc00 && point <= 0xdfff) {
            point = '?';
        }
        size_t length = utf8Length(point);
        if (at + length + 1 > size) {
            *full = true;  // the NUL must fit: the text is cut before this character
            return at;
        }
        char bytes[4];
        encodeUtf8(point, bytes);
        for (size_t index = 0; index < length; index++) {
            out[at++] = bytes[index];
        }
    }
    return at;
}

// One block per thread, freed when the thread ends; a pthread key, not a
// thread_local with a destructor, which would need a newer glibc.
ThreadTexts *ThreadTexts::current() {
    pthread_once(&threadTextsOnce, makeThreadTextsKey);
    auto *texts = static_cast<ThreadTexts *>(pthread_getspecific(threadTextsKey));
    if (texts == nullptr) {
        void *block = malloc(sizeof(ThreadTexts));
        if (block == nullptr) {
            return nullptr;
        }
        texts = new (block) ThreadTexts();
        if (pthread_setspecific(threadTextsKey, texts) != 0) {
            free(block);
            return nullptr;
        }
    }
    return texts;
}

ThreadTexts::~ThreadTexts() {
    for (char *text : texts_) {
        free(text);
    }
}

// A short text is read in one call: the VM's modified UTF-8 is UTF-8 itself
// unless the text holds U+0000 (C0 80) or a surrogate (a lead byte ED), which
// the general path converts as every other text is. Three bytes at most per
// unit and the NUL fit in the buffer. True when the bytes are UTF-8; then the
// NUL is written after them.
bool ThreadTexts::plainUtf8(char *out, jsize length) {
    size_t at = 0;
    for (size_t units = 0; units < static_cast<size_t>(length); units++) {
        const auto lead = static_cast<unsigned char>(out[at]);
        if (lead == 0xc0 || lead == 0xed) {
            return false;
        }
        at += lead < 0x80 ? 1 : lead < 0xe0 ? 2 : 3;
    }
    out[at] = '\0';
    return true;
}

uint64_t ThreadTexts::convert(JNIEnv *env, size_t slot, jstring text, jlong givenLength) {
    if (text == nullptr || slot >= kMaxArguments) {
        return 0;
    }
    if (texts_[slot] == nullptr && (texts_[slot] = static_cast<char *>(malloc(kTextBound))) == nullptr) {
        return 0;
    }
    char *out = texts_[slot];
    // A length from Java is the string's own; one that were not would make
    // the VM's bounds check throw, never a read past the string.
    const jsize length =
        givenLength >= 0 && givenLength <= INT32_MAX ? static_cast<jsize>(givenLength) : env->GetStringLength(text);
    // The region is the whole string, whose length never changes, so the call
    // cannot throw: no ExceptionCheck, which costs a transition into the VM
    // as the call itself does.
    if (length <= static_cast<jsize>(kShortText)) {
        env->GetStringUTFRegion(text, 0, length, out);
        if (plainUtf8(out, length)) {
            return reinterpret_cast<uintptr_t>(out);
        }
    }
    size_t at = 0;
    uint16_t pending = 0;
    bool full = false;
    // A character takes at least one byte: units past the bound never fit.
    const jsize readable = length < static_cast<jsize>(kTextBound) ? length : static_cast<jsize>(kTextBound);
    for (jsize start = 0; start < readable && !full; start += static_cast<jsize>(kChunk)) {
        jsize count = readable - start < static_cast<jsize>(kChunk) ? readable - start : static_cast<jsize>(kChunk);
        env->GetStringRegion(text, start, count, units_);
        if (env->ExceptionCheck()) {
            return 0;
        }
        at = appendUtf8(reinterpret_cast<const uint16_t *>(units_), static_cast<size_t>(count), &pending, out, at,
                        kTextBound, &full);
    }
    if (pending != 0 && !full && readable == length) {
        // A high surrogate that ends the string stands alone.
        const uint16_t unpaired = '?';
        uint16_t none = 0;
        at = appendUtf8(&unpaired, 1, &none, out, at, kTextBound, &full);
    }
    out[at] = '\0';
    return reinterpret_cast<uintptr_t>(out);
}

namespace {

// Puts text index's address in words[index], where the text is not null.
bool convertInto(JNIEnv *env, ThreadTexts **converted, size_t index, jstring text, jlong length,
                 uint64_t (&words)[kMaxArguments]) {
    if (text == nullptr) {
        return true;
    }
    if (*converted == nullptr && (*converted = ThreadTexts::current()) == nullptr) {
        words[index] = 0;
        return true;
    }
    // Only a text made 0 can have failed to be read: the check is not paid
    // by every text.
    words[index] = (*converted)->convert(env, index, text, length);
    return words[index] != 0 || !env->ExceptionCheck();
}

}  // namespace

bool argumentWords(JNIEnv *env, const jlong (&values)[kFixedArguments], const jstring (&texts)[kFixedArguments],
                   uint64_t (&words)[kMaxArguments]) {
    static_assert(kFixedArguments <= kMaxArguments, "the fixed arguments are among the stub's");
    ThreadTexts *converted = nullptr;
    for (size_t index = 0; index < kFixedArguments; index++) {
        words[index] = static_cast<uint64_t>(values[index]);
        if (!convertInto(env, &converted, index, texts[index], values[index], words)) {
            return false;
        }
    }
    return true;
}

bool argumentWords(JNIEnv *env, jlongArray values, jobjectArray texts, uint64_t (&words)[kMaxArguments]) {
    const jsize most = static_cast<jsize>(kMaxArguments);
    if (values != nullptr) {
        jsize count = env->GetArrayLength(values);
        env->GetLongArrayRegion(values, 0, count < most ? count : most, reinterpret_cast<jlong *>(words));
        if (env->ExceptionCheck()) {
            return false;
        }
    }
    if (texts == nullptr) {
        return true;
    }
    ThreadTexts *converted = nullptr;
    jsize count = env->GetArrayLength(texts);
    for (jsize index = 0; index < (count < most ? count : most); index++) {
        auto text = static_cast<jstring>(env->GetObjectArrayElement(texts, index));
        if (env->ExceptionCheck()) {
            return false;
        }
        bool read = convertInto(env, &converted, static_cast<size_t>(index), text, -1, words);
        if (text != nullptr) {
            env->DeleteLocalRef(text);
        }
        if (!read) {
            return false;
        }
    }
    return true;
}

}  // namespace usdt
