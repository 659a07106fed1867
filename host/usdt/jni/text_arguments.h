/*
 * Text arguments as tracers read them: each Java string converted to real
 * UTF-8 with its NUL, into a buffer of the firing thread that is made once
 * and kept, so that firing a string allocates nothing. A text is cut at a
 * character's start to at most kTextBound bytes with its NUL, which is more
 * than tracers read of a string; an unpaired surrogate becomes '?', as Java's
 * own encoder makes it.
 */
#ifndef VETL_USDT_TEXT_ARGUMENTS_H
#define VETL_USDT_TEXT_ARGUMENTS_H

#include <jni.h>
#include <stddef.h>
#include <stdint.h>

#include "usdt_vocabulary.h"

namespace usdt {

constexpr size_t kTextBound = 4096;

// Appends the UTF-8 of units[0..count) to out[at..), leaving room for the NUL
// in size bytes and cutting at a character's start (then *full is set); a
// surrogate pair split across two calls is joined through pending (0 when
// none). Returns the new end; the caller writes the NUL there.
size_t appendUtf8(const uint16_t *units, size_t count, uint16_t *pending, char *out, size_t at, size_t size,
                  bool *full);

// The calling thread's buffers for the texts of one firing, or null when
// they cannot be made (no memory): then the texts are passed as 0.
class ThreadTexts {
  public:
    static ThreadTexts *current();

    // Converts the string to the text of argument slot; returns its address
    // for the stub, or 0 for null or when the string cannot be read (an
    // exception is then pending). length is the string's, as Java gave it,
    // or negative to ask the VM for it.
    uint64_t convert(JNIEnv *env, size_t slot, jstring text, jlong length = -1);

    ~ThreadTexts();

  private:
    static constexpr size_t kChunk = 512;                       // units read from the string at a time
    static constexpr size_t kShortText = (kTextBound - 1) / 3;  // units taken in one call
    static bool plainUtf8(char *out, jsize length);
    char *texts_[kMaxArguments] = {};  // each made at its first use
    jchar units_[kChunk];
};

// The words a stub takes for one firing, as the firing natives receive its
// arguments: numbers widened to 64 bits, and texts, each of which (where not
// null) takes the place of its argument's number; with the arguments one by
// one, a text's number is its length (String.length() in Java costs nothing,
// GetStringLength a transition into the VM). False when a text could
// not be read: an exception is then pending. Without memory for the thread's
// texts, they are passed as 0.
constexpr size_t kFixedArguments = 6;  // the natives that take them one by one
bool argumentWords(JNIEnv *env, const jlong (&values)[kFixedArguments], const jstring (&texts)[kFixedArguments],
                   uint64_t (&words)[kMaxArguments]);
// The same from arrays, at most kMaxArguments of each.
bool argumentWords(JNIEnv *env, jlongArray values, jobjectArray texts, uint64_t (&words)[kMaxArguments]);

}  // namespace usdt

#endif
