/*
 * SHA-256, for naming generated objects by their content: the same bytes get
 * the same name and build-id in every process, so tracers and perf's build-id
 * cache meet each object once.
 */
#ifndef VETL_USDT_DIGEST_H
#define VETL_USDT_DIGEST_H

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <string>

namespace usdt {

using Digest = std::array<unsigned char, 32>;

Digest sha256(const void *bytes, size_t size);

// Lower-case hexadecimal of the first count bytes.
std::string hexOf(const unsigned char *bytes, size_t count);

}  // namespace usdt

#endif
