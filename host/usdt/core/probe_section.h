/*
 * The section of ours in every generated object, ".vetl.probes": what the
 * notes cannot say about each probe site, the Java interface and method it
 * stands for, its arguments' kinds and types and the parameters' names where
 * the class file has them. The host writes it (elf_object_writer.cpp) and
 * vetl-probes reads it; docs/tracing.md describes it for other tools.
 *
 * Version 1, not loaded (no SHF_ALLOC), little-endian:
 *
 *   char[8]  "vetlprb\0"
 *   u32      version (1)
 *   u32      sites, as many as the object's .note.stapsdt notes
 *   text     provider
 *   then per site, in the order of the notes:
 *     text   probe, function (may be empty)
 *     text   interface (binary name, "shop.Orders$Probes"), method, descriptor
 *            ("(JLjava/lang/String;)V"); each empty where the host had none
 *     u32    arguments, as many as the note's operands
 *     then per argument: u8 kind (ArgumentText), text type ("long",
 *            "java.lang.String"; may be empty), text name (empty where the
 *            class file has none)
 *
 * where text is a u32 byte count followed by that many bytes of UTF-8, no
 * NUL. Everything in it comes from the provider's description, so the
 * object's bytes still depend on that alone. A reader takes a version it
 * does not know as an object without the section.
 */
#ifndef VETL_USDT_PROBE_SECTION_H
#define VETL_USDT_PROBE_SECTION_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

namespace usdt {

constexpr const char *kProbeSectionName = ".vetl.probes";
constexpr char kProbeSectionMagic[8] = {'v', 'e', 't', 'l', 'p', 'r', 'b', '\0'};
constexpr uint32_t kProbeSectionVersion = 1;

// How a tracer reads an argument: each is a 64-bit word.
enum ArgumentText : uint8_t {
    kSignedInteger = 'i',    // byte, short, int, long
    kUnsignedInteger = 'u',  // boolean, char
    kFloatBits = 'f',        // the raw bits of a float in the low 32
    kDoubleBits = 'd',       // the raw bits of a double
    kTextPointer = 's',      // a reference: NUL-terminated UTF-8 text, or 0
};

struct JavaParameter {
    uint8_t kind = kSignedInteger;
    std::string type;  // as Java spells it; "" when unknown
    std::string name;  // "" where the class file has none
};

// What the host knows of one site's Java method.
struct JavaProbe {
    std::string interfaceName;  // binary name of the declaring interface
    std::string method;
    std::string descriptor;
    std::vector<JavaParameter> parameters;
};

struct ProbeSectionSite {
    std::string probe;
    std::string function;
    JavaProbe java;
};

struct ProbeSection {
    std::string provider;
    std::vector<ProbeSectionSite> sites;
};

namespace probe_section_detail {

inline void putWord(std::vector<unsigned char> &into, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        into.push_back(static_cast<unsigned char>(value >> shift));
    }
}

inline void putText(std::vector<unsigned char> &into, const std::string &text) {
    putWord(into, static_cast<uint32_t>(text.size()));
    into.insert(into.end(), text.begin(), text.end());
}

class Cursor {
  public:
    Cursor(const unsigned char *bytes, size_t size) : at_(bytes), end_(bytes + size) {}
    bool word(uint32_t *value) {
        if (end_ - at_ < 4) {
            return false;
        }
        *value = static_cast<uint32_t>(at_[0]) | static_cast<uint32_t>(at_[1]) << 8 |
                 static_cast<uint32_t>(at_[2]) << 16 | static_cast<uint32_t>(at_[3]) << 24;
        at_ += 4;
        return true;
    }
    bool byte(uint8_t *value) {
        if (at_ == end_) {
            return false;
        }
        *value = *at_++;
        return true;
    }
    bool text(std::string *value) {
        uint32_t size = 0;
        if (!word(&size) || static_cast<size_t>(end_ - at_) < size) {
            return false;
        }
        value->assign(reinterpret_cast<const char *>(at_), size);
        at_ += size;
        return true;
    }
    bool skip(size_t size) {
        if (static_cast<size_t>(end_ - at_) < size) {
            return false;
        }
        at_ += size;
        return true;
    }
    // What is left; the counts a section claims are checked against it
    // before anything is reserved for them.
    size_t left() const { return static_cast<size_t>(end_ - at_); }

  private:
    const unsigned char *at_;
    const unsigned char *end_;
};

}  // namespace probe_section_detail

inline std::vector<unsigned char> encodeProbeSection(const ProbeSection &section) {
    using namespace probe_section_detail;
    std::vector<unsigned char> bytes(kProbeSectionMagic, kProbeSectionMagic + sizeof kProbeSectionMagic);
    putWord(bytes, kProbeSectionVersion);
    putWord(bytes, static_cast<uint32_t>(section.sites.size()));
    putText(bytes, section.provider);
    for (const ProbeSectionSite &site : section.sites) {
        putText(bytes, site.probe);
        putText(bytes, site.function);
        putText(bytes, site.java.interfaceName);
        putText(bytes, site.java.method);
        putText(bytes, site.java.descriptor);
        putWord(bytes, static_cast<uint32_t>(site.java.parameters.size()));
        for (const JavaParameter &parameter : site.java.parameters) {
            bytes.push_back(parameter.kind);
            putText(bytes, parameter.type);
            putText(bytes, parameter.name);
        }
    }
    return bytes;
}

// False, with the reason, for bytes that are not a section of a version this
// reader knows, or that end before what they claim.
inline bool decodeProbeSection(const unsigned char *bytes, size_t size, ProbeSection *section, std::string *error) {
    using namespace probe_section_detail;
    Cursor cursor(bytes, size);
    uint32_t version = 0, sites = 0;
    if (size < sizeof kProbeSectionMagic || memcmp(bytes, kProbeSectionMagic, sizeof kProbeSectionMagic) != 0) {
        *error = "not a probe section";
        return false;
    }
    cursor.skip(sizeof kProbeSectionMagic);
    if (!cursor.word(&version) || version != kProbeSectionVersion) {
        *error = "probe section version " + std::to_string(version) + ", not " + std::to_string(kProbeSectionVersion);
        return false;
    }
    // Each site takes at least 24 bytes, each argument 9.
    if (!cursor.word(&sites) || sites > cursor.left() / 24 || !cursor.text(&section->provider)) {
        *error = "truncated probe section";
        return false;
    }
    section->sites.clear();
    section->sites.reserve(sites);
    for (uint32_t index = 0; index < sites; index++) {
        ProbeSectionSite site;
        uint32_t arguments = 0;
        if (!cursor.text(&site.probe) || !cursor.text(&site.function) || !cursor.text(&site.java.interfaceName) ||
            !cursor.text(&site.java.method) || !cursor.text(&site.java.descriptor) || !cursor.word(&arguments) ||
            arguments > cursor.left() / 9) {
            *error = "truncated probe section";
            return false;
        }
        for (uint32_t argument = 0; argument < arguments; argument++) {
            JavaParameter parameter;
            if (!cursor.byte(&parameter.kind) || !cursor.text(&parameter.type) || !cursor.text(&parameter.name)) {
                *error = "truncated probe section";
                return false;
            }
            site.java.parameters.push_back(std::move(parameter));
        }
        section->sites.push_back(std::move(site));
    }
    return true;
}

}  // namespace usdt

#endif
