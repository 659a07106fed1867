#include "probe_names.h"

#include "text_codec.h"

namespace usdt {

namespace {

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

const char *nameProblem(const std::string &utf8) {
    if (utf8.empty()) {
        return "is empty";
    }
    size_t at = 0;
    while (at < utf8.size()) {
        uint32_t point = 0;
        const size_t length = decodeUtf8(utf8, at, &point);
        if (!shortestForm(point, length)) {
            return "is not valid Unicode";
        }
        at += length;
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
