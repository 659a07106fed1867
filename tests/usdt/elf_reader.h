// Reads a generated object back with libelf, independently of the writer: its
// sections, load segments, dynamic symbols and the notes tracers use.
#ifndef VETL_TESTS_USDT_ELF_READER_H
#define VETL_TESTS_USDT_ELF_READER_H

#include <gelf.h>
#include <stdint.h>

#include <map>
#include <string>
#include <vector>

namespace usdttest {

struct ProbeNote {
    uint64_t pc = 0;
    uint64_t base = 0;
    uint64_t semaphore = 0;
    std::string provider;
    std::string name;
    std::string arguments;
};

struct ReadSection {
    GElf_Shdr header;
    std::vector<unsigned char> bytes;  // empty for SHT_NOBITS
};

struct ReadObject {
    bool valid = false;
    std::string error;
    GElf_Ehdr header;
    std::vector<GElf_Phdr> segments;
    std::map<std::string, ReadSection> sections;
    std::vector<ProbeNote> notes;             // .note.stapsdt, in order
    std::vector<std::string> buildIds;        // hex, from the GNU notes
    std::map<std::string, GElf_Sym> symbols;  // .dynsym by name
    std::vector<GElf_Dyn> dynamic;

    const ReadSection *section(const std::string &name) const {
        auto found = sections.find(name);
        return found != sections.end() ? &found->second : nullptr;
    }
};

ReadObject readObject(const std::string &path);

}  // namespace usdttest

#endif
