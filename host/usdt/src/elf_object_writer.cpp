/*
 * The ELF writer. The layout is ours (ELF_F_LAYOUT): every section sits at a
 * file offset equal to its address, so the kernel finds a semaphore's file
 * offset from its address, and each load segment starts on a page of its own:
 *
 *   R   headers, .note.gnu.build-id, .hash, .dynsym, .dynstr, .stapsdt.base
 *   RX  .text: one 16-byte stub per site, `endbr64; nop5; ret`, the nop the probe
 *   RW  .dynamic (glibc adjusts it in place), .probes: the semaphores, PROGBITS
 *       so that they are in the file, as the kernel needs
 *   --  .note.stapsdt and .shstrtab, not loaded
 *
 * The notes carry link-time addresses, and their base is the real address of
 * .stapsdt.base: tracers that do not apply the prelink difference then agree
 * with those that do.
 */
#include "elf_object_writer.h"

#include <elf.h>
#include <gelf.h>
#include <libelf.h>
#include <string.h>

namespace usdt {

namespace {

constexpr uint32_t kNoteTypeStapsdt = 3;  // the SystemTap SDT note type, owner "stapsdt"
constexpr size_t kBuildIdSize = 20;

const char *const kArgumentRegisters[kMaxArguments] = {"%rdi", "%rsi", "%rdx", "%rcx", "%r8", "%r9"};

const unsigned char kStub[kStubSize] = {0xf3, 0x0f, 0x1e, 0xfa,        // endbr64
                                        0x0f, 0x1f, 0x44, 0x00, 0x00,  // nopl 0x0(%rax,%rax,1): the probe point
                                        0xc3,                          // ret
                                        0xcc, 0xcc, 0xcc, 0xcc, 0xcc, 0xcc};

uint64_t alignUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

// Bytes appended in the target's order, which is the host's (little-endian).
struct Bytes {
    std::vector<unsigned char> data;

    template <typename Value>
    void put(Value value) {
        const auto *raw = reinterpret_cast<const unsigned char *>(&value);
        data.insert(data.end(), raw, raw + sizeof(Value));
    }
    void putText(const std::string &text) {
        data.insert(data.end(), text.begin(), text.end());
        data.push_back(0);
    }
    void padTo(size_t alignment) { data.resize(alignUp(data.size(), alignment), 0); }
    void putBytes(const void *bytes, size_t size) {
        const auto *raw = static_cast<const unsigned char *>(bytes);
        data.insert(data.end(), raw, raw + size);
    }
};

// A string table that hands out offsets; offset 0 is the empty name.
struct StringTable {
    Bytes bytes;
    StringTable() { bytes.data.push_back(0); }
    uint32_t add(const std::string &text) {
        auto offset = static_cast<uint32_t>(bytes.data.size());
        bytes.putText(text);
        return offset;
    }
};

uint32_t elfHash(const std::string &name) {
    uint32_t hash = 0;
    for (unsigned char character : name) {
        hash = (hash << 4) + character;
        uint32_t high = hash & 0xf0000000u;
        if (high != 0) {
            hash ^= high >> 24;
        }
        hash &= ~high;
    }
    return hash;
}

uint64_t mix(uint64_t value) {
    value += 0x9e3779b97f4a7c15ull;
    value = (value ^ (value >> 30)) * 0xbf58476d1ce4e5b9ull;
    value = (value ^ (value >> 27)) * 0x94d049bb133111ebull;
    return value ^ (value >> 31);
}

// Not a digest: a build-id only has to tell objects apart, and the uniqueness
// value (process, sequence, time) makes each one differ from every other.
void buildId(const ObjectDescription &description, unsigned char *into) {
    uint64_t state = mix(description.uniqueness);
    auto absorb = [&state](const std::string &text) {
        for (unsigned char character : text) {
            state = mix(state ^ character);
        }
        state = mix(state ^ 0xffu);
    };
    absorb(description.provider);
    for (const std::string &name : description.probeNames) {
        absorb(name);
    }
    for (const SiteDescription &site : description.sites) {
        absorb(site.symbol);
    }
    for (size_t offset = 0; offset < kBuildIdSize; offset += 8) {
        state = mix(state + offset);
        memcpy(into + offset, &state, kBuildIdSize - offset < 8 ? kBuildIdSize - offset : 8);
    }
}

void putNoteHeader(Bytes &into, const char *owner, uint32_t descriptionSize, uint32_t type) {
    auto ownerSize = static_cast<uint32_t>(strlen(owner) + 1);
    into.put<uint32_t>(ownerSize);
    into.put<uint32_t>(descriptionSize);
    into.put<uint32_t>(type);
    into.putBytes(owner, ownerSize);
    into.padTo(4);
}

struct Section {
    const char *name;
    uint32_t type;
    uint64_t flags;
    uint64_t alignment;
    uint64_t entrySize;
    const Bytes *bytes;
    uint64_t offset = 0;  // equal to the address for loaded sections
    uint32_t nameOffset = 0;
    uint32_t link = 0;
    uint32_t info = 0;
};

enum SectionIndex { BUILD_ID = 1, HASH, DYNSYM, DYNSTR, STAPSDT_BASE, TEXT, DYNAMIC, PROBES, NOTES, SHSTRTAB, COUNT };

struct ElfHandle {
    Elf *elf = nullptr;
    ~ElfHandle() {
        if (elf != nullptr) {
            elf_end(elf);
        }
    }
};

bool failed(std::string *error, const char *step) {
    if (error != nullptr) {
        *error = std::string(step) + ": " + elf_errmsg(-1);
    }
    return false;
}

}  // namespace

std::string argumentOperands(const std::vector<ArgumentKind> &arguments) {
    std::string operands;
    for (size_t index = 0; index < arguments.size() && index < kMaxArguments; index++) {
        if (index > 0) {
            operands += ' ';
        }
        operands += arguments[index] == ArgumentKind::SIGNED ? "-8@" : "8@";
        operands += kArgumentRegisters[index];
    }
    return operands;
}

bool writeObject(int fd, const ObjectDescription &description, size_t pageSize, ObjectLayout *layout,
                 std::string *error) {
    const size_t siteCount = description.sites.size();
    const size_t semaphoreCount = description.probeNames.size();
    if (siteCount == 0) {
        if (error != nullptr) {
            *error = "an object needs at least one site";
        }
        return false;
    }
    for (const SiteDescription &site : description.sites) {
        if (site.semaphore >= semaphoreCount || site.arguments.size() > kMaxArguments) {
            if (error != nullptr) {
                *error = "a site names a semaphore it lacks or has more than six arguments";
            }
            return false;
        }
    }

    // The contents that do not depend on addresses.
    StringTable dynstr;
    uint32_t sonameOffset = dynstr.add(description.soname);
    std::vector<uint32_t> symbolNames;
    for (const SiteDescription &site : description.sites) {
        symbolNames.push_back(dynstr.add(site.symbol));
    }
    const size_t symbolCount = siteCount + 1;

    Bytes hash;
    const uint32_t buckets = static_cast<uint32_t>(symbolCount / 2 + 1);
    {
        std::vector<uint32_t> bucket(buckets, 0), chain(symbolCount, 0);
        for (size_t symbol = symbolCount - 1; symbol >= 1; symbol--) {
            uint32_t slot = elfHash(description.sites[symbol - 1].symbol) % buckets;
            chain[symbol] = bucket[slot];
            bucket[slot] = static_cast<uint32_t>(symbol);
        }
        hash.put<uint32_t>(buckets);
        hash.put<uint32_t>(static_cast<uint32_t>(symbolCount));
        for (uint32_t entry : bucket) {
            hash.put(entry);
        }
        for (uint32_t entry : chain) {
            hash.put(entry);
        }
    }

    Bytes buildIdNote;
    putNoteHeader(buildIdNote, "GNU", kBuildIdSize, NT_GNU_BUILD_ID);
    unsigned char id[kBuildIdSize];
    buildId(description, id);
    buildIdNote.putBytes(id, kBuildIdSize);

    Bytes base;
    base.data.push_back(0);

    Bytes text;
    for (size_t site = 0; site < siteCount; site++) {
        text.putBytes(kStub, kStubSize);
    }

    const size_t dynamicEntries = 7;
    Bytes probes;
    probes.data.assign(semaphoreCount * 2, 0);

    StringTable shstrtab;
    Section sections[COUNT] = {
        {"", SHT_NULL, 0, 0, 0, nullptr},
        {".note.gnu.build-id", SHT_NOTE, SHF_ALLOC, 4, 0, &buildIdNote},
        {".hash", SHT_HASH, SHF_ALLOC, 8, 4, &hash},
        {".dynsym", SHT_DYNSYM, SHF_ALLOC, 8, sizeof(Elf64_Sym), nullptr},
        {".dynstr", SHT_STRTAB, SHF_ALLOC, 1, 0, &dynstr.bytes},
        {".stapsdt.base", SHT_PROGBITS, SHF_ALLOC, 1, 0, &base},
        {".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, kStubSize, 0, &text},
        {".dynamic", SHT_DYNAMIC, SHF_ALLOC | SHF_WRITE, 8, sizeof(Elf64_Dyn), nullptr},
        {".probes", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, 2, 0, &probes},
        {".note.stapsdt", SHT_NOTE, 0, 4, 0, nullptr},
        {".shstrtab", SHT_STRTAB, 0, 1, 0, &shstrtab.bytes},
    };
    for (Section &section : sections) {
        section.nameOffset = section.name[0] != '\0' ? shstrtab.add(section.name) : 0;
    }
    sections[HASH].link = DYNSYM;
    sections[DYNSYM].link = DYNSTR;
    sections[DYNSYM].info = 1;  // the first global symbol
    sections[DYNAMIC].link = DYNSTR;

    // Addresses: the read-only segment after the headers, then a page each.
    constexpr size_t kProgramHeaders = 6;
    uint64_t at = sizeof(Elf64_Ehdr) + kProgramHeaders * sizeof(Elf64_Phdr);
    auto place = [&at](Section &section, uint64_t size) {
        at = alignUp(at, section.alignment);
        section.offset = at;
        at += size;
    };
    place(sections[BUILD_ID], buildIdNote.data.size());
    place(sections[HASH], hash.data.size());
    place(sections[DYNSYM], symbolCount * sizeof(Elf64_Sym));
    place(sections[DYNSTR], dynstr.bytes.data.size());
    place(sections[STAPSDT_BASE], 1);
    const uint64_t readOnlyEnd = at;
    at = alignUp(at, pageSize);
    place(sections[TEXT], text.data.size());
    const uint64_t textStart = sections[TEXT].offset, textEnd = at;
    at = alignUp(at, pageSize);
    place(sections[DYNAMIC], dynamicEntries * sizeof(Elf64_Dyn));
    place(sections[PROBES], probes.data.size());
    const uint64_t writableStart = sections[DYNAMIC].offset, writableEnd = at;

    // The contents that hold addresses.
    Bytes dynsym;
    dynsym.data.assign(sizeof(Elf64_Sym), 0);
    for (size_t site = 0; site < siteCount; site++) {
        Elf64_Sym symbol{};
        symbol.st_name = symbolNames[site];
        symbol.st_info = ELF64_ST_INFO(STB_GLOBAL, STT_FUNC);
        symbol.st_other = STV_DEFAULT;
        symbol.st_shndx = TEXT;
        symbol.st_value = textStart + site * kStubSize;
        symbol.st_size = kStubSize;
        dynsym.put(symbol);
    }
    sections[DYNSYM].bytes = &dynsym;

    Bytes dynamic;
    const Elf64_Dyn entries[dynamicEntries] = {
        {DT_SONAME, {sonameOffset}},
        {DT_HASH, {sections[HASH].offset}},
        {DT_STRTAB, {sections[DYNSTR].offset}},
        {DT_SYMTAB, {sections[DYNSYM].offset}},
        {DT_STRSZ, {dynstr.bytes.data.size()}},
        {DT_SYMENT, {sizeof(Elf64_Sym)}},
        {DT_NULL, {0}},
    };
    for (const Elf64_Dyn &entry : entries) {
        dynamic.put(entry);
    }
    sections[DYNAMIC].bytes = &dynamic;

    Bytes notes;
    for (size_t site = 0; site < siteCount; site++) {
        const SiteDescription &description_ = description.sites[site];
        Bytes payload;
        payload.put<uint64_t>(textStart + site * kStubSize + kProbeOffsetInStub);
        payload.put<uint64_t>(sections[STAPSDT_BASE].offset);
        payload.put<uint64_t>(sections[PROBES].offset + 2 * description_.semaphore);
        payload.putText(description.provider);
        payload.putText(description.probeNames[description_.semaphore]);
        payload.putText(argumentOperands(description_.arguments));
        putNoteHeader(notes, "stapsdt", static_cast<uint32_t>(payload.data.size()), kNoteTypeStapsdt);
        notes.putBytes(payload.data.data(), payload.data.size());
        notes.padTo(4);
    }
    sections[NOTES].bytes = &notes;

    place(sections[NOTES], notes.data.size());
    place(sections[SHSTRTAB], shstrtab.bytes.data.size());
    const uint64_t sectionHeaders = alignUp(at, 8);
    const uint64_t fileSize = sectionHeaders + COUNT * sizeof(Elf64_Shdr);

    if (elf_version(EV_CURRENT) == EV_NONE) {
        return failed(error, "elf_version");
    }
    ElfHandle handle;
    handle.elf = elf_begin(fd, ELF_C_WRITE, nullptr);
    if (handle.elf == nullptr) {
        return failed(error, "elf_begin");
    }
    Elf *elf = handle.elf;
    elf_flagelf(elf, ELF_C_SET, ELF_F_LAYOUT);

    if (gelf_newehdr(elf, ELFCLASS64) == nullptr) {
        return failed(error, "gelf_newehdr");
    }
    GElf_Ehdr header;
    gelf_getehdr(elf, &header);
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_OSABI] = ELFOSABI_NONE;
    header.e_type = ET_DYN;
    header.e_machine = EM_X86_64;
    header.e_version = EV_CURRENT;
    header.e_entry = 0;
    header.e_phoff = sizeof(Elf64_Ehdr);
    header.e_shoff = sectionHeaders;
    header.e_shstrndx = SHSTRTAB;
    if (gelf_update_ehdr(elf, &header) == 0) {
        return failed(error, "gelf_update_ehdr");
    }

    if (gelf_newphdr(elf, kProgramHeaders) == nullptr) {
        return failed(error, "gelf_newphdr");
    }
    auto segment = [](uint32_t type, uint32_t flags, uint64_t start, uint64_t end, uint64_t alignment) {
        GElf_Phdr program{};
        program.p_type = type;
        program.p_flags = flags;
        program.p_offset = start;
        program.p_vaddr = start;
        program.p_paddr = start;
        program.p_filesz = end - start;
        program.p_memsz = end - start;
        program.p_align = alignment;
        return program;
    };
    GElf_Phdr programs[kProgramHeaders] = {
        segment(PT_LOAD, PF_R, 0, readOnlyEnd, pageSize),
        segment(PT_LOAD, PF_R | PF_X, textStart, textEnd, pageSize),
        segment(PT_LOAD, PF_R | PF_W, writableStart, writableEnd, pageSize),
        segment(PT_DYNAMIC, PF_R | PF_W, sections[DYNAMIC].offset, sections[DYNAMIC].offset + dynamic.data.size(), 8),
        segment(PT_NOTE, PF_R, sections[BUILD_ID].offset, sections[BUILD_ID].offset + buildIdNote.data.size(), 4),
        segment(PT_GNU_STACK, PF_R | PF_W, 0, 0, 16),
    };
    for (size_t index = 0; index < kProgramHeaders; index++) {
        if (gelf_update_phdr(elf, static_cast<int>(index), &programs[index]) == 0) {
            return failed(error, "gelf_update_phdr");
        }
    }

    for (size_t index = 1; index < COUNT; index++) {
        const Section &section = sections[index];
        Elf_Scn *scn = elf_newscn(elf);
        if (scn == nullptr) {
            return failed(error, "elf_newscn");
        }
        if (!section.bytes->data.empty()) {
            Elf_Data *data = elf_newdata(scn);
            if (data == nullptr) {
                return failed(error, "elf_newdata");
            }
            // libelf only reads the buffer, at elf_update below.
            data->d_buf = const_cast<unsigned char *>(section.bytes->data.data());
            data->d_size = section.bytes->data.size();
            data->d_type = ELF_T_BYTE;
            data->d_off = 0;
            data->d_align = 1;
            data->d_version = EV_CURRENT;
        }
        GElf_Shdr shdr{};
        gelf_getshdr(scn, &shdr);
        shdr.sh_name = section.nameOffset;
        shdr.sh_type = section.type;
        shdr.sh_flags = section.flags;
        shdr.sh_addr = (section.flags & SHF_ALLOC) != 0 ? section.offset : 0;
        shdr.sh_offset = section.offset;
        shdr.sh_size = section.bytes->data.size();
        shdr.sh_link = section.link;
        shdr.sh_info = section.info;
        shdr.sh_addralign = section.alignment;
        shdr.sh_entsize = section.entrySize;
        if (gelf_update_shdr(scn, &shdr) == 0) {
            return failed(error, "gelf_update_shdr");
        }
    }

    if (elf_update(elf, ELF_C_WRITE) < 0) {
        return failed(error, "elf_update");
    }

    if (layout != nullptr) {
        layout->stubs.clear();
        for (size_t site = 0; site < siteCount; site++) {
            layout->stubs.push_back(textStart + site * kStubSize);
        }
        layout->semaphores.clear();
        for (size_t semaphore = 0; semaphore < semaphoreCount; semaphore++) {
            layout->semaphores.push_back(sections[PROBES].offset + 2 * semaphore);
        }
        layout->base = sections[STAPSDT_BASE].offset;
        layout->fileSize = fileSize;
    }
    return true;
}

}  // namespace usdt
