/*
 * Hands a text to a caller-supplied buffer the way snprintf does: as much as
 * fits, always terminated, and the length of the whole text as the result.
 */
#ifndef VETL_HOST_TEXT_BUFFER_H
#define VETL_HOST_TEXT_BUFFER_H

#include <string.h>

#include <string>

inline size_t copyText(const std::string &text, char *buffer, size_t capacity) {
    if (buffer != nullptr && capacity > 0) {
        size_t length = text.size() < capacity - 1 ? text.size() : capacity - 1;
        memcpy(buffer, text.data(), length);
        buffer[length] = '\0';
    }
    return text.size();
}

#endif
