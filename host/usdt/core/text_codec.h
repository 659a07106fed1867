/*
 * The host's text codec: Java's UTF-16 to real UTF-8 (not JNI's modified
 * UTF-8) and back, and real UTF-8 to the modified UTF-8 that JNI takes. The
 * names a tracer sees, the texts a firing passes and the messages the JNI
 * side hands to Java all go through it.
 */
#ifndef VETL_USDT_TEXT_CODEC_H
#define VETL_USDT_TEXT_CODEC_H

#include <stddef.h>
#include <stdint.h>

#include <string>

namespace usdt {

// The bytes of one code point (up to U+10FFFF, a surrogate as three bytes) in
// UTF-8, and how many there are; inline, as texts are converted as they fire.
inline size_t utf8Length(uint32_t point) { return point < 0x80 ? 1 : point < 0x800 ? 2 : point < 0x10000 ? 3 : 4; }
inline size_t encodeUtf8(uint32_t point, char (&out)[4]) {
    static constexpr unsigned char kLead[] = {0, 0, 0xc0, 0xe0, 0xf0};
    const size_t length = utf8Length(point);
    for (size_t index = length - 1; index > 0; index--) {
        out[index] = static_cast<char>(0x80 | (point & 0x3f));
        point >>= 6;
    }
    out[0] = static_cast<char>(kLead[length] | point);
    return length;
}

// Decodes the sequence at text[at] into point: its length in bytes, or 0 for
// a byte that starts none, a sequence cut short or one past U+10FFFF. Overlong
// forms and surrogates are decoded as they stand; shortestForm tells them.
size_t decodeUtf8(const std::string &text, size_t at, uint32_t *point);

// Whether a point decoded from length bytes is a character in its shortest
// form: not overlong and not a surrogate.
bool shortestForm(uint32_t point, size_t length);

// An unpaired surrogate is kept as its three-byte form, which nameProblem refuses.
std::string utf8FromUtf16(const uint16_t *units, size_t count);

// The way back, for texts handed to Java; a malformed byte becomes U+FFFD and a
// three-byte surrogate its unit again.
std::u16string utf16FromUtf8(const std::string &utf8);

// JNI's modified UTF-8 of a real UTF-8 text, as NewStringUTF and ThrowNew
// take it: NUL as two bytes, a character beyond the BMP as its two surrogates
// of three bytes each; a malformed byte becomes U+FFFD.
std::string modifiedUtf8FromUtf8(const std::string &utf8);

}  // namespace usdt

#endif
