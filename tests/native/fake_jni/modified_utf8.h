/*
 * The text encodings of the fake JNI: the modified UTF-8 that JNI's string
 * functions produce, and plain UTF-8 for readable test output.
 */
#ifndef VETL_TESTS_FAKE_JNI_MODIFIED_UTF8_H
#define VETL_TESTS_FAKE_JNI_MODIFIED_UTF8_H

#include <string>

namespace fakejni {

// JNI's encoding: each UTF-16 unit on its own, U+0000 as C0 80, so a
// supplementary character becomes two 3-byte surrogates.
std::string modifiedUtf8(const std::u16string &text);

// Standard UTF-8, surrogate pairs joined; a lone surrogate is written as "?".
std::string utf8(const std::u16string &text);

}  // namespace fakejni

#endif
