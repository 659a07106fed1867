/*
 * The host's own words, which the ELF writer, the registry, the descriptor
 * reader and the firing natives share: how an argument travels, how many a
 * site takes, and the machines an object is written for.
 */
#ifndef VETL_USDT_USDT_VOCABULARY_H
#define VETL_USDT_USDT_VOCABULARY_H

#include <stddef.h>

namespace usdt {

// How an argument reaches the tracer: always as 64 bits, with or without sign.
enum class ArgumentKind { SIGNED, UNSIGNED };

// The most arguments a probe site takes, as sys/sdt.h allows: the first in
// the argument registers, the rest on the stack, where the stub's frame
// gives the notes a fixed place to read them. The framework refuses a probe
// with more on every machine: the JNI side checks at compile time that this
// is its Java constant, Tracing.MAX_ARGUMENTS.
constexpr size_t kMaxArguments = 12;

enum class Architecture { X86_64, AARCH64 };

#if defined(__x86_64__)
constexpr Architecture kHostArchitecture = Architecture::X86_64;
#elif defined(__aarch64__)
constexpr Architecture kHostArchitecture = Architecture::AARCH64;
#else
#error "the USDT host writes objects for x86-64 and AArch64 only"
#endif

}  // namespace usdt

#endif
