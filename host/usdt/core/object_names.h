/*
 * What makes a file one of the host's objects: its name,
 * <provider>-<16 lowercase hex digits>.so, and its GNU build-id, which starts
 * with those digits (both come from the object's digest). The host's sweep
 * and vetl-probes tell objects from other files by these two, and nothing
 * else: a library merely named alike is not one.
 */
#ifndef VETL_USDT_OBJECT_NAMES_H
#define VETL_USDT_OBJECT_NAMES_H

#include <stddef.h>

#include <string>

namespace usdt {

// How many hex digits of the digest an object's name carries.
constexpr size_t kDigestHexInName = 16;

inline bool isLowerHex(char character) {
    return (character >= '0' && character <= '9') || (character >= 'a' && character <= 'f');
}

// Whether a file name has an object's form, "<provider>-<hex>.so".
bool isObjectName(const std::string &name);

// Whether the open file, named as an object (isObjectName), is one the host
// made for that name: an ELF object whose GNU build-id starts with the
// name's digits. Reads the file's program headers and notes only.
bool madeForName(int fd, const std::string &name);

}  // namespace usdt

#endif
