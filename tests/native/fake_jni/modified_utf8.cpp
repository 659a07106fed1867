/*
 * Turns UTF-16 text into bytes by two routes that share one bit packer: modifiedUtf8 hands it
 * single units, while utf8 first joins surrogate pairs, so the four-byte form comes from utf8
 * alone.
 */
#include "modified_utf8.h"

namespace fakejni {

namespace {

// Picks the shortest form by range: U+00E9 is below 0x800 and becomes C3 A9. Surrogates aren't
// refused, which modifiedUtf8 needs for its three-byte halves.
void appendCodePoint(std::string *out, char32_t point) {
    if (point < 0x80) {
        out->push_back(static_cast<char>(point));
    } else if (point < 0x800) {
        out->push_back(static_cast<char>(0xC0 | (point >> 6)));
        out->push_back(static_cast<char>(0x80 | (point & 0x3F)));
    } else if (point < 0x10000) {
        out->push_back(static_cast<char>(0xE0 | (point >> 12)));
        out->push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (point & 0x3F)));
    } else {
        out->push_back(static_cast<char>(0xF0 | (point >> 18)));
        out->push_back(static_cast<char>(0x80 | ((point >> 12) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
        out->push_back(static_cast<char>(0x80 | (point & 0x3F)));
    }
}

bool isHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }

bool isLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::string modifiedUtf8(const std::u16string &text) {
    std::string out;
    for (char16_t unit : text) {
        if (unit == 0) {
            // Kept away from appendCodePoint, which would write a plain zero byte and end a C
            // string early.
            out += "\xC0\x80";
        } else {
            appendCodePoint(&out, unit);
        }
    }
    return out;
}

std::string utf8(const std::u16string &text) {
    std::string out;
    for (size_t index = 0; index < text.size(); index++) {
        char16_t unit = text[index];
        if (isHighSurrogate(unit) && index + 1 < text.size() && isLowSurrogate(text[index + 1])) {
            // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            char32_t point = 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (char32_t(text[index + 1]) - 0xDC00);
            appendCodePoint(&out, point);
            index++;
        } else if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
            out.push_back('?');
        } else {
            appendCodePoint(&out, unit);
        }
    }
    return out;
}

}  // namespace fakejni
