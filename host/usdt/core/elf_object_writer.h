/*
 * Writes one provider's probes as a small ELF shared object for x86-64 or
 * AArch64 that USDT tracers (bpftrace, perf, gdb, SystemTap) read: a stub per
 * probe site in .text, the SystemTap SDT notes that describe them, and a
 * 16-bit semaphore per probe name in the writable, file-backed segment, where
 * the kernel raises it while a tracer has the probe attached, and the probe
 * section (probe_section.h) with each site's Java names. The object has no
 * relocations.
 */
#ifndef VETL_USDT_ELF_OBJECT_WRITER_H
#define VETL_USDT_ELF_OBJECT_WRITER_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "digest.h"
#include "probe_section.h"
#include "usdt_vocabulary.h"

namespace usdt {

// A stub: its bytes, and where its probe point lies in it.
struct StubFormat {
    const unsigned char *bytes;
    size_t size;
    size_t probeOffset;
};
const StubFormat &stubFormat(Architecture architecture);

struct SiteDescription {
    std::string symbol;                   // the stub's dynamic symbol
    size_t semaphore;                     // index into ObjectDescription::probeNames
    std::vector<ArgumentKind> arguments;  // at most kMaxArguments
    // For the probe section alone: the record's function name and the Java
    // method's names, its parameters one per argument or none.
    std::string function{};
    JavaProbe java{};
};

struct ObjectDescription {
    Architecture architecture = kHostArchitecture;
    std::string provider;                 // the notes' provider, real UTF-8, no NUL
    std::vector<std::string> probeNames;  // one semaphore and one name each
    std::vector<SiteDescription> sites;   // one stub and one note each
};

// Link-time addresses (the load base is added at run time).
struct ObjectLayout {
    std::vector<uint64_t> stubs;       // by site, the stub's entry
    std::vector<uint64_t> semaphores;  // by probe name
    uint64_t base = 0;                 // .stapsdt.base
    uint64_t fileSize = 0;
};

// An object's bytes and where its parts lie.
struct ObjectImage {
    std::vector<unsigned char> bytes;
    ObjectLayout layout;
    Digest digest;  // SHA-256 of the bytes with the build-id zeroed; the build-id is its start
};

// Builds the object for pages of pageSize bytes; false with the reason in
// error (when given) for a description that cannot be built.
bool buildObject(const ObjectDescription &description, size_t pageSize, ObjectImage *image, std::string *error);

// Writes all of an image's bytes at fd's position; false with the reason.
bool writeImage(int fd, const ObjectImage &image, std::string *error);

// Builds the object and writes it to fd (positioned at 0, empty).
bool writeObject(int fd, const ObjectDescription &description, size_t pageSize, ObjectLayout *layout,
                 std::string *error);

// The argument operands of one site, as the note holds them: "-8@%rdi 8@%rsi"
// on x86-64, "-8@x0 8@x1" on AArch64; past the registers "-8@16(%rbp)" and
// "-8@[x29, 16]", the stack slots the stub's frame pointer leads to.
std::string argumentOperands(Architecture architecture, const std::vector<ArgumentKind> &arguments);

}  // namespace usdt

#endif
