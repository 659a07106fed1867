/*
 * Names as tracers see them: Java's UTF-16 turned into real UTF-8 (not JNI's
 * modified UTF-8), the test of what a tracer can address, and the reduction of
 * a name to the characters a symbol or a file name may hold.
 */
#ifndef VETL_USDT_PROBE_NAMES_H
#define VETL_USDT_PROBE_NAMES_H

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

// An unpaired surrogate is kept as its three-byte form, which nameProblem refuses.
std::string utf8FromUtf16(const uint16_t *units, size_t count);

// The way back, for texts handed to Java; a malformed byte becomes U+FFFD and a
// three-byte surrogate its unit again.
std::u16string utf16FromUtf8(const std::string &utf8);

// JNI's modified UTF-8 of a real UTF-8 text, as NewStringUTF and ThrowNew
// take it: NUL as two bytes, a character beyond the BMP as its two surrogates
// of three bytes each; a malformed byte becomes U+FFFD.
std::string modifiedUtf8FromUtf8(const std::string &utf8);

// Why a provider or probe name cannot be addressed by a tracer, or null when it can.
const char *nameProblem(const std::string &utf8);

// Every byte outside [A-Za-z0-9_] becomes '_'.
std::string symbolPart(const std::string &utf8);

// Every byte outside [A-Za-z0-9._-] becomes '_'.
std::string fileNamePart(const std::string &utf8);

}  // namespace usdt

#endif
