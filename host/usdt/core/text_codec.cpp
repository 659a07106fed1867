#include "text_codec.h"

namespace usdt {

namespace {

void putCodePoint(std::string &into, uint32_t point) {
    char bytes[4];
    into.append(bytes, encodeUtf8(point, bytes));
}

}  // namespace

size_t decodeUtf8(const std::string &text, size_t at, uint32_t *point) {
    auto byte = [&text](size_t index) { return static_cast<unsigned char>(text[index]); };
    const unsigned char lead = byte(at);
    const size_t length = lead < 0x80             ? 1
                          : (lead & 0xe0) == 0xc0 ? 2
                          : (lead & 0xf0) == 0xe0 ? 3
                          : (lead & 0xf8) == 0xf0 ? 4
                                                  : 0;
    if (length == 0 || at + length > text.size()) {
        return 0;
    }
    uint32_t decoded = length == 1 ? lead : length == 2 ? lead & 0x1fu : length == 3 ? lead & 0x0fu : lead & 0x07u;
    for (size_t index = 1; index < length; index++) {
        if ((byte(at + index) & 0xc0) != 0x80) {
            return 0;
        }
        decoded = (decoded << 6) | (byte(at + index) & 0x3fu);
    }
    if (decoded > 0x10ffff) {
        return 0;
    }
    *point = decoded;
    return length;
}

bool shortestForm(uint32_t point, size_t length) {
    static const uint32_t kSmallest[5] = {0, 0, 0x80, 0x800, 0x10000};
    return length > 0 && length <= 4 && point >= kSmallest[length] && (point < 0xd800 || point > 0xdfff);
}

std::string utf8FromUtf16(const uint16_t *units, size_t count) {
    std::string utf8;
    utf8.reserve(count);
    for (size_t index = 0; index < count; index++) {
        uint32_t unit = units[index];
        if (unit >= 0xd800 && unit <= 0xdbff && index + 1 < count && units[index + 1] >= 0xdc00 &&
            units[index + 1] <= 0xdfff) {
            putCodePoint(utf8, 0x10000 + ((unit - 0xd800) << 10) + (units[index + 1] - 0xdc00u));
            index++;
        } else {
            putCodePoint(utf8, unit);
        }
    }
    return utf8;
}

std::u16string utf16FromUtf8(const std::string &utf8) {
    std::u16string utf16;
    utf16.reserve(utf8.size());
    size_t at = 0;
    while (at < utf8.size()) {
        uint32_t point = 0;
        const size_t length = decodeUtf8(utf8, at, &point);
        if (length == 0) {
            utf16 += u'\ufffd';
            at++;
            continue;
        }
        if (point >= 0x10000) {
            utf16 += static_cast<char16_t>(0xd800 + ((point - 0x10000) >> 10));
            utf16 += static_cast<char16_t>(0xdc00 + ((point - 0x10000) & 0x3ff));
        } else {
            utf16 += static_cast<char16_t>(point);
        }
        at += length;
    }
    return utf16;
}

std::string modifiedUtf8FromUtf8(const std::string &utf8) {
    std::u16string units = utf16FromUtf8(utf8);
    std::string modified;
    modified.reserve(utf8.size());
    for (char16_t unit : units) {
        if (unit == 0) {
            modified += static_cast<char>(0xc0);
            modified += static_cast<char>(0x80);
        } else {
            putCodePoint(modified, unit);  // a surrogate on its own is three bytes, as JNI wants it
        }
    }
    return modified;
}

}  // namespace usdt
