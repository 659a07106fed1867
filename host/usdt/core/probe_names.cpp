#include "probe_names.h"

namespace usdt {

namespace {

void putCodePoint(std::string &into, uint32_t point) {
    char bytes[4];
    into.append(bytes, encodeUtf8(point, bytes));
}

// Decodes one code point at text[at]; returns false for a malformed or
// overlong sequence or a surrogate.
bool nextCodePoint(const std::string &text, size_t &at, uint32_t &point) {
    auto byte = [&text](size_t index) { return static_cast<unsigned char>(text[index]); };
    unsigned char lead = byte(at);
    size_t length = lead < 0x80             ? 1
                    : (lead & 0xe0) == 0xc0 ? 2
                    : (lead & 0xf0) == 0xe0 ? 3
                    : (lead & 0xf8) == 0xf0 ? 4
                                            : 0;
    if (length == 0 || at + length > text.size()) {
        return false;
    }
    point = length == 1 ? lead : length == 2 ? lead & 0x1fu : length == 3 ? lead & 0x0fu : lead & 0x07u;
    for (size_t index = 1; index < length; index++) {
        if ((byte(at + index) & 0xc0) != 0x80) {
            return false;
        }
        point = (point << 6) | (byte(at + index) & 0x3fu);
    }
    static const uint32_t kSmallest[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (point < kSmallest[length] || point > 0x10ffff || (point >= 0xd800 && point <= 0xdfff)) {
        return false;
    }
    at += length;
    return true;
}

bool isWhitespace(uint32_t point) {
    return point == ' ' || (point >= '\t' && point <= '\r') || point == 0x85 || point == 0xa0 || point == 0x1680 ||
           (point >= 0x2000 && point <= 0x200a) || point == 0x2028 || point == 0x2029 || point == 0x202f ||
           point == 0x205f || point == 0x3000 || point == 0xfeff;
}

bool isControl(uint32_t point) { return point < 0x20 || (point >= 0x7f && point <= 0x9f); }

std::string reduce(const std::string &utf8, const char *allowedPunctuation) {
    std::string reduced = utf8;
    for (char &character : reduced) {
        bool alphanumeric = (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z') ||
                            (character >= '0' && character <= '9');
        bool allowed = false;
        for (const char *punctuation = allowedPunctuation; *punctuation != '\0'; punctuation++) {
            allowed = allowed || character == *punctuation;
        }
        if (!alphanumeric && !allowed) {
            character = '_';
        }
    }
    return reduced;
}

}  // namespace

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
        unsigned char lead = static_cast<unsigned char>(utf8[at]);
        size_t length = lead < 0x80             ? 1
                        : (lead & 0xe0) == 0xc0 ? 2
                        : (lead & 0xf0) == 0xe0 ? 3
                        : (lead & 0xf8) == 0xf0 ? 4
                                                : 0;
        uint32_t point = length == 1 ? lead : length == 2 ? lead & 0x1fu : length == 3 ? lead & 0x0fu : lead & 0x07u;
        bool wellFormed = length != 0 && at + length <= utf8.size();
        for (size_t index = 1; wellFormed && index < length; index++) {
            unsigned char next = static_cast<unsigned char>(utf8[at + index]);
            wellFormed = (next & 0xc0) == 0x80;
            point = (point << 6) | (next & 0x3fu);
        }
        if (!wellFormed || point > 0x10ffff) {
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

const char *nameProblem(const std::string &utf8) {
    if (utf8.empty()) {
        return "is empty";
    }
    size_t at = 0;
    while (at < utf8.size()) {
        uint32_t point;
        if (!nextCodePoint(utf8, at, point)) {
            return "is not valid Unicode";
        }
        if (point == ':') {
            return "contains ':'";
        }
        if (point == '"' || point == '\'' || point == '`') {
            return "contains a quote";
        }
        if (point == '*' || point == '?' || point == '\\') {
            return "contains a wildcard or a backslash";
        }
        if (isWhitespace(point)) {
            return "contains whitespace";
        }
        if (isControl(point)) {
            return "contains a control character";
        }
    }
    return nullptr;
}

std::string symbolPart(const std::string &utf8) { return reduce(utf8, "_"); }

std::string fileNamePart(const std::string &utf8) { return reduce(utf8, "._-"); }

}  // namespace usdt
