/*
 * The ELF writer. The layout is ours: every section sits at a file offset
 * equal to its address, so the kernel finds a semaphore's file offset from its
 * address, and each load segment starts on a page of its own:
 *
 *   R   headers, .note.gnu.build-id, .hash, .dynsym, .dynstr, .stapsdt.base
 *   RX  .text: one stub per site, which makes a frame, holds the probe point
 *       (a nop) and returns
 *   RW  .dynamic (glibc adjusts it in place), .probes: the semaphores, PROGBITS
 *       so that they are in the file, as the kernel needs
 *   --  .note.stapsdt, .vetl.probes (probe_section.h) and .shstrtab, not
 *       loaded; then the section headers
 *
 * The notes carry link-time addresses, and their base is the real address of
 * .stapsdt.base: tracers that do not apply the prelink difference then agree
 * with those that do.
 *
 * The stub's frame is the one every function of the ABI makes, the caller's
 * frame pointer and return address pushed and the frame pointer set to them,
 * so that a frame-pointer walk from the probe point (bpftrace's ustack(),
 * perf -g) goes on into the caller. It also fixes where the arguments past
 * the registers lie at the probe point: the first at 16 bytes above the
 * frame pointer, on both architectures. The object is built in memory, one step per part, and
 * its bytes depend on its description and the page size alone.
 */
#include "elf_object_writer.h"

#include "digest.h"

#include <elf.h>
#include <errno.h>
#include <string.h>
#include <unistd.h>

namespace usdt {

namespace {

constexpr uint32_t kNoteTypeStapsdt = 3;  // the SystemTap SDT note type, owner "stapsdt"
constexpr size_t kBuildIdSize = 20;

const unsigned char kX86Stub[16] = {
    0xf3, 0x0f, 0x1e, 0xfa,        // endbr64
    0x55,                          // push %rbp
    0x48, 0x89, 0xe5,              // mov %rsp,%rbp
    0x0f, 0x1f, 0x44, 0x00, 0x00,  // nopl 0x0(%rax,%rax,1): the probe point
    0x5d,                          // pop %rbp
    0xc3,                          // ret
    0xcc,                          // int3, to the next stub
};

// Little-endian instruction words.
const unsigned char kAarch64Stub[24] = {
    0xfd, 0x7b, 0xbf, 0xa9,  // stp x29, x30, [sp, #-16]!
    0xfd, 0x03, 0x00, 0x91,  // mov x29, sp
    0x1f, 0x20, 0x03, 0xd5,  // nop: the probe point
    0xfd, 0x7b, 0xc1, 0xa8,  // ldp x29, x30, [sp], #16
    0xc0, 0x03, 0x5f, 0xd6,  // ret
    0x00, 0x00, 0x20, 0xd4,  // brk #0, to the next stub
};

const StubFormat kStubFormats[] = {
    {kX86Stub, sizeof kX86Stub, 8},
    {kAarch64Stub, sizeof kAarch64Stub, 8},
};

// The integer argument registers in the notes' spelling, then the frame
// pointer through which the rest are read.
struct ArgumentRegisters {
    std::vector<const char *> registers;
    const char *beforeOffset;  // a stack slot: these, its offset from the frame pointer, and those
    const char *afterOffset;
};

const ArgumentRegisters &argumentRegisters(Architecture architecture) {
    static const ArgumentRegisters x86{{"%rdi", "%rsi", "%rdx", "%rcx", "%r8", "%r9"}, "", "(%rbp)"};
    static const ArgumentRegisters aarch64{{"x0", "x1", "x2", "x3", "x4", "x5", "x6", "x7"}, "[x29, ", "]"};
    return architecture == Architecture::AARCH64 ? aarch64 : x86;
}

// Above the frame pointer at the probe point: the saved frame pointer and the
// return address (x86-64), or the saved x29 and x30 (AArch64); then the
// caller's stack arguments, 8 bytes each.
constexpr size_t kFirstStackArgument = 16;

uint16_t machineOf(Architecture architecture) { return architecture == Architecture::AARCH64 ? EM_AARCH64 : EM_X86_64; }

uint64_t alignUp(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

// Bytes appended in the target's order, which is the host's (little-endian).
struct Bytes {
    std::vector<unsigned char> data;

    template <typename Value>
    void put(const Value &value) {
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

enum SectionIndex {
    BUILD_ID = 1,
    HASH,
    DYNSYM,
    DYNSTR,
    STAPSDT_BASE,
    TEXT,
    DYNAMIC,
    PROBES,
    NOTES,
    JAVA_PROBES,
    SHSTRTAB,
    COUNT
};

struct Section {
    const char *name;
    uint32_t type;
    uint64_t flags;
    uint64_t alignment;
    uint64_t entrySize;
    Bytes bytes;
    uint64_t offset = 0;  // equal to the address for loaded sections
    uint32_t nameOffset = 0;
    uint32_t link = 0;
    uint32_t info = 0;
};

constexpr size_t kDynamicEntries = 6;
constexpr size_t kProgramHeaders = 6;

// Where the load segments begin and end, once the sections are placed.
struct Segments {
    uint64_t readOnlyEnd = 0;
    uint64_t textStart = 0, textEnd = 0;
    uint64_t writableStart = 0, writableEnd = 0;
    uint64_t sectionHeaders = 0;
    uint64_t fileSize = 0;
};

// The whole object while it is built: its sections, by SectionIndex.
struct Object {
    Section sections[COUNT] = {
        {"", SHT_NULL, 0, 0, 0, {}},
        {".note.gnu.build-id", SHT_NOTE, SHF_ALLOC, 4, 0, {}},
        {".hash", SHT_HASH, SHF_ALLOC, 8, 4, {}},
        {".dynsym", SHT_DYNSYM, SHF_ALLOC, 8, sizeof(Elf64_Sym), {}},
        {".dynstr", SHT_STRTAB, SHF_ALLOC, 1, 0, {}},
        {".stapsdt.base", SHT_PROGBITS, SHF_ALLOC, 1, 0, {}},
        {".text", SHT_PROGBITS, SHF_ALLOC | SHF_EXECINSTR, 16, 0, {}},
        {".dynamic", SHT_DYNAMIC, SHF_ALLOC | SHF_WRITE, 8, sizeof(Elf64_Dyn), {}},
        {".probes", SHT_PROGBITS, SHF_ALLOC | SHF_WRITE, 2, 0, {}},
        {".note.stapsdt", SHT_NOTE, 0, 4, 0, {}},
        {kProbeSectionName, SHT_PROGBITS, 0, 4, 0, {}},
        {".shstrtab", SHT_STRTAB, 0, 1, 0, {}},
    };
    Section &operator[](SectionIndex index) { return sections[index]; }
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

void putNoteHeader(Bytes &into, const char *owner, uint32_t descriptionSize, uint32_t type) {
    auto ownerSize = static_cast<uint32_t>(strlen(owner) + 1);
    into.put<uint32_t>(ownerSize);
    into.put<uint32_t>(descriptionSize);
    into.put<uint32_t>(type);
    into.putBytes(owner, ownerSize);
    into.padTo(4);
}

bool checkDescription(const ObjectDescription &description, std::string *error) {
    if (description.sites.empty()) {
        *error = "an object needs at least one site";
        return false;
    }
    for (const SiteDescription &site : description.sites) {
        if (site.semaphore >= description.probeNames.size() || site.arguments.size() > kMaxArguments) {
            *error =
                "a site names a semaphore it lacks or has more than " + std::to_string(kMaxArguments) + " arguments";
            return false;
        }
    }
    return true;
}

// .dynstr: each site's symbol; returns their offsets.
std::vector<uint32_t> addDynamicStrings(Object &object, const ObjectDescription &description) {
    StringTable dynstr;
    std::vector<uint32_t> symbolNames;
    for (const SiteDescription &site : description.sites) {
        symbolNames.push_back(dynstr.add(site.symbol));
    }
    object[DYNSTR].bytes = std::move(dynstr.bytes);
    return symbolNames;
}

// .hash: the SysV symbol hash table over the stubs' symbols (symbol 0 is the null one).
void addSymbolHash(Object &object, const ObjectDescription &description) {
    const size_t symbolCount = description.sites.size() + 1;
    const auto buckets = static_cast<uint32_t>(symbolCount / 2 + 1);
    std::vector<uint32_t> bucket(buckets, 0), chain(symbolCount, 0);
    for (size_t symbol = symbolCount - 1; symbol >= 1; symbol--) {
        uint32_t slot = elfHash(description.sites[symbol - 1].symbol) % buckets;
        chain[symbol] = bucket[slot];
        bucket[slot] = static_cast<uint32_t>(symbol);
    }
    Bytes &hash = object[HASH].bytes;
    hash.put<uint32_t>(buckets);
    hash.put<uint32_t>(static_cast<uint32_t>(symbolCount));
    for (uint32_t entry : bucket) {
        hash.put(entry);
    }
    for (uint32_t entry : chain) {
        hash.put(entry);
    }
}

// The GNU build-id note, its id zeros until the digest of the whole object
// is known (putBuildId).
void addBuildIdNote(Object &object) {
    Bytes &note = object[BUILD_ID].bytes;
    putNoteHeader(note, "GNU", kBuildIdSize, NT_GNU_BUILD_ID);
    note.data.resize(note.data.size() + kBuildIdSize, 0);
}

// The contents that do not depend on addresses; .dynsym, .dynamic and the
// notes only get their sizes here.
void addFixedContents(Object &object, const ObjectDescription &description) {
    object[STAPSDT_BASE].bytes.data.assign(1, 0);
    const StubFormat &stub = stubFormat(description.architecture);
    for (size_t site = 0; site < description.sites.size(); site++) {
        object[TEXT].bytes.putBytes(stub.bytes, stub.size);
    }
    object[PROBES].bytes.data.assign(description.probeNames.size() * sizeof(uint16_t), 0);
    StringTable shstrtab;
    for (Section &section : object.sections) {
        section.nameOffset = section.name[0] != '\0' ? shstrtab.add(section.name) : 0;
    }
    object[SHSTRTAB].bytes = std::move(shstrtab.bytes);
    object[HASH].link = DYNSYM;
    object[DYNSYM].link = DYNSTR;
    object[DYNSYM].info = 1;  // the first global symbol
    object[DYNAMIC].link = DYNSTR;
}

// Addresses: the read-only segment after the headers, then a page each for
// the executable and the writable one; the unloaded sections follow.
Segments placeSections(Object &object, const ObjectDescription &description, size_t pageSize) {
    Segments segments;
    uint64_t at = sizeof(Elf64_Ehdr) + kProgramHeaders * sizeof(Elf64_Phdr);
    auto place = [&at, &object](SectionIndex index, uint64_t size) {
        Section &section = object[index];
        at = alignUp(at, section.alignment);
        section.offset = at;
        at += size;
    };
    place(BUILD_ID, object[BUILD_ID].bytes.data.size());
    place(HASH, object[HASH].bytes.data.size());
    place(DYNSYM, (description.sites.size() + 1) * sizeof(Elf64_Sym));
    place(DYNSTR, object[DYNSTR].bytes.data.size());
    place(STAPSDT_BASE, object[STAPSDT_BASE].bytes.data.size());
    segments.readOnlyEnd = at;
    at = alignUp(at, pageSize);
    place(TEXT, object[TEXT].bytes.data.size());
    segments.textStart = object[TEXT].offset;
    segments.textEnd = at;
    at = alignUp(at, pageSize);
    place(DYNAMIC, kDynamicEntries * sizeof(Elf64_Dyn));
    place(PROBES, object[PROBES].bytes.data.size());
    segments.writableStart = object[DYNAMIC].offset;
    segments.writableEnd = at;
    return segments;
}

uint64_t stubAddress(const ObjectDescription &description, const Segments &segments, size_t site) {
    return segments.textStart + site * stubFormat(description.architecture).size;
}

uint64_t semaphoreAddress(Object &object, size_t semaphore) {
    return object[PROBES].offset + sizeof(uint16_t) * semaphore;
}

// .dynsym: the null symbol, then one function symbol per stub.
void addSymbols(Object &object, const ObjectDescription &description, const std::vector<uint32_t> &symbolNames,
                const Segments &segments) {
    Bytes &dynsym = object[DYNSYM].bytes;
    dynsym.data.assign(sizeof(Elf64_Sym), 0);
    for (size_t site = 0; site < symbolNames.size(); site++) {
        Elf64_Sym symbol{};
        symbol.st_name = symbolNames[site];
        symbol.st_info = ELF64_ST_INFO(STB_GLOBAL, STT_FUNC);
        symbol.st_other = STV_DEFAULT;
        symbol.st_shndx = TEXT;
        symbol.st_value = stubAddress(description, segments, site);
        symbol.st_size = stubFormat(description.architecture).size;
        dynsym.put(symbol);
    }
}

void addDynamic(Object &object) {
    const Elf64_Dyn entries[kDynamicEntries] = {
        {DT_HASH, {object[HASH].offset}},     {DT_STRTAB, {object[DYNSTR].offset}},
        {DT_SYMTAB, {object[DYNSYM].offset}}, {DT_STRSZ, {object[DYNSTR].bytes.data.size()}},
        {DT_SYMENT, {sizeof(Elf64_Sym)}},     {DT_NULL, {0}},
    };
    for (const Elf64_Dyn &entry : entries) {
        object[DYNAMIC].bytes.put(entry);
    }
}

// .note.stapsdt: per site its probe point, the base, its semaphore, the
// provider and probe names and the argument operands.
void addProbeNotes(Object &object, const ObjectDescription &description, const Segments &segments) {
    Bytes &notes = object[NOTES].bytes;
    for (size_t site = 0; site < description.sites.size(); site++) {
        const SiteDescription &siteDescription = description.sites[site];
        Bytes payload;
        payload.put<uint64_t>(stubAddress(description, segments, site) +
                              stubFormat(description.architecture).probeOffset);
        payload.put<uint64_t>(object[STAPSDT_BASE].offset);
        payload.put<uint64_t>(semaphoreAddress(object, siteDescription.semaphore));
        payload.putText(description.provider);
        payload.putText(description.probeNames[siteDescription.semaphore]);
        payload.putText(argumentOperands(description.architecture, siteDescription.arguments));
        putNoteHeader(notes, "stapsdt", static_cast<uint32_t>(payload.data.size()), kNoteTypeStapsdt);
        notes.putBytes(payload.data.data(), payload.data.size());
        notes.padTo(4);
    }
}

// .vetl.probes: per site, in the notes' order, what the notes cannot say;
// an argument without its Java parameter is known by its kind alone.
void addProbeSection(Object &object, const ObjectDescription &description) {
    ProbeSection section;
    section.provider = description.provider;
    for (const SiteDescription &site : description.sites) {
        ProbeSectionSite described{description.probeNames[site.semaphore], site.function, site.java};
        if (described.java.parameters.size() != site.arguments.size()) {
            described.java.parameters.clear();
            for (ArgumentKind kind : site.arguments) {
                JavaParameter parameter;
                parameter.kind = kind == ArgumentKind::SIGNED ? kSignedInteger : kUnsignedInteger;
                described.java.parameters.push_back(parameter);
            }
        }
        section.sites.push_back(std::move(described));
    }
    object[JAVA_PROBES].bytes.data = encodeProbeSection(section);
}

// The unloaded sections after the writable segment, then the section headers.
void placeUnloaded(Object &object, Segments &segments) {
    uint64_t at = segments.writableEnd;
    for (SectionIndex index : {NOTES, JAVA_PROBES, SHSTRTAB}) {
        at = alignUp(at, object[index].alignment);
        object[index].offset = at;
        at += object[index].bytes.data.size();
    }
    segments.sectionHeaders = alignUp(at, 8);
    segments.fileSize = segments.sectionHeaders + COUNT * sizeof(Elf64_Shdr);
}

Elf64_Ehdr fileHeader(const ObjectDescription &description, const Segments &segments) {
    Elf64_Ehdr header{};
    memcpy(header.e_ident, ELFMAG, SELFMAG);
    header.e_ident[EI_CLASS] = ELFCLASS64;
    header.e_ident[EI_DATA] = ELFDATA2LSB;
    header.e_ident[EI_VERSION] = EV_CURRENT;
    header.e_ident[EI_OSABI] = ELFOSABI_NONE;
    header.e_type = ET_DYN;
    header.e_machine = machineOf(description.architecture);
    header.e_version = EV_CURRENT;
    header.e_entry = 0;
    header.e_phoff = sizeof(Elf64_Ehdr);
    header.e_shoff = segments.sectionHeaders;
    header.e_ehsize = sizeof(Elf64_Ehdr);
    header.e_phentsize = sizeof(Elf64_Phdr);
    header.e_phnum = kProgramHeaders;
    header.e_shentsize = sizeof(Elf64_Shdr);
    header.e_shnum = COUNT;
    header.e_shstrndx = SHSTRTAB;
    return header;
}

Elf64_Phdr segment(uint32_t type, uint32_t flags, uint64_t start, uint64_t end, uint64_t alignment) {
    Elf64_Phdr program{};
    program.p_type = type;
    program.p_flags = flags;
    program.p_offset = start;
    program.p_vaddr = start;
    program.p_paddr = start;
    program.p_filesz = end - start;
    program.p_memsz = end - start;
    program.p_align = alignment;
    return program;
}

void programHeaders(Object &object, const Segments &segments, size_t pageSize,
                    Elf64_Phdr (&programs)[kProgramHeaders]) {
    const Section &dynamic = object[DYNAMIC];
    const Section &buildIdNote = object[BUILD_ID];
    programs[0] = segment(PT_LOAD, PF_R, 0, segments.readOnlyEnd, pageSize);
    programs[1] = segment(PT_LOAD, PF_R | PF_X, segments.textStart, segments.textEnd, pageSize);
    programs[2] = segment(PT_LOAD, PF_R | PF_W, segments.writableStart, segments.writableEnd, pageSize);
    programs[3] = segment(PT_DYNAMIC, PF_R | PF_W, dynamic.offset, dynamic.offset + dynamic.bytes.data.size(), 8);
    programs[4] = segment(PT_NOTE, PF_R, buildIdNote.offset, buildIdNote.offset + buildIdNote.bytes.data.size(), 4);
    programs[5] = segment(PT_GNU_STACK, PF_R | PF_W, 0, 0, 16);
}

Elf64_Shdr sectionHeader(const Section &section) {
    Elf64_Shdr header{};
    header.sh_name = section.nameOffset;
    header.sh_type = section.type;
    header.sh_flags = section.flags;
    header.sh_addr = (section.flags & SHF_ALLOC) != 0 ? section.offset : 0;
    header.sh_offset = section.offset;
    header.sh_size = section.bytes.data.size();
    header.sh_link = section.link;
    header.sh_info = section.info;
    header.sh_addralign = section.alignment;
    header.sh_entsize = section.entrySize;
    return header;
}

// Every part at its offset; the gaps between them are zeros.
std::vector<unsigned char> assemble(Object &object, const ObjectDescription &description, const Segments &segments,
                                    size_t pageSize) {
    std::vector<unsigned char> file(segments.fileSize, 0);
    auto putAt = [&file](uint64_t offset, const void *bytes, size_t size) {
        memcpy(file.data() + offset, bytes, size);
    };
    const Elf64_Ehdr header = fileHeader(description, segments);
    putAt(0, &header, sizeof header);
    Elf64_Phdr programs[kProgramHeaders];
    programHeaders(object, segments, pageSize, programs);
    putAt(header.e_phoff, programs, sizeof programs);
    for (size_t index = 0; index < COUNT; index++) {
        const Section &section = object.sections[index];
        if (!section.bytes.data.empty()) {
            putAt(section.offset, section.bytes.data.data(), section.bytes.data.size());
        }
        const Elf64_Shdr sectionHeaderBytes = sectionHeader(section);
        putAt(segments.sectionHeaders + index * sizeof(Elf64_Shdr), &sectionHeaderBytes, sizeof sectionHeaderBytes);
    }
    return file;
}

// The build-id is the start of the SHA-256 of the object's bytes with the id
// zeroed: it depends on the content alone, so equal objects share it.
void putBuildId(Object &object, ObjectImage *image) {
    image->digest = sha256(image->bytes.data(), image->bytes.size());
    const uint64_t id = object[BUILD_ID].offset + object[BUILD_ID].bytes.data.size() - kBuildIdSize;
    memcpy(image->bytes.data() + id, image->digest.data(), kBuildIdSize);
}

void describeLayout(Object &object, const ObjectDescription &description, const Segments &segments,
                    ObjectLayout *layout) {
    layout->stubs.clear();
    for (size_t site = 0; site < description.sites.size(); site++) {
        layout->stubs.push_back(stubAddress(description, segments, site));
    }
    layout->semaphores.clear();
    for (size_t semaphore = 0; semaphore < description.probeNames.size(); semaphore++) {
        layout->semaphores.push_back(semaphoreAddress(object, semaphore));
    }
    layout->base = object[STAPSDT_BASE].offset;
    layout->fileSize = segments.fileSize;
}

}  // namespace

const StubFormat &stubFormat(Architecture architecture) {
    return kStubFormats[architecture == Architecture::AARCH64 ? 1 : 0];
}

std::string argumentOperands(Architecture architecture, const std::vector<ArgumentKind> &arguments) {
    const ArgumentRegisters &registers = argumentRegisters(architecture);
    std::string operands;
    for (size_t index = 0; index < arguments.size() && index < kMaxArguments; index++) {
        if (index > 0) {
            operands += ' ';
        }
        operands += arguments[index] == ArgumentKind::SIGNED ? "-8@" : "8@";
        if (index < registers.registers.size()) {
            operands += registers.registers[index];
        } else {
            const size_t offset = kFirstStackArgument + 8 * (index - registers.registers.size());
            operands += registers.beforeOffset + std::to_string(offset) + registers.afterOffset;
        }
    }
    return operands;
}

bool buildObject(const ObjectDescription &description, size_t pageSize, ObjectImage *image, std::string *error) {
    std::string ignored;
    if (!checkDescription(description, error != nullptr ? error : &ignored)) {
        return false;
    }
    Object object;
    const std::vector<uint32_t> symbolNames = addDynamicStrings(object, description);
    addSymbolHash(object, description);
    addBuildIdNote(object);
    addFixedContents(object, description);
    Segments segments = placeSections(object, description, pageSize);
    addSymbols(object, description, symbolNames, segments);
    addDynamic(object);
    addProbeNotes(object, description, segments);
    addProbeSection(object, description);
    placeUnloaded(object, segments);
    image->bytes = assemble(object, description, segments, pageSize);
    putBuildId(object, image);
    describeLayout(object, description, segments, &image->layout);
    return true;
}

bool writeObject(int fd, const ObjectDescription &description, size_t pageSize, ObjectLayout *layout,
                 std::string *error) {
    ObjectImage image;
    if (!buildObject(description, pageSize, &image, error)) {
        return false;
    }
    if (!writeImage(fd, image, error)) {
        return false;
    }
    if (layout != nullptr) {
        *layout = image.layout;
    }
    return true;
}

bool writeImage(int fd, const ObjectImage &image, std::string *error) {
    size_t written = 0;
    while (written < image.bytes.size()) {
        ssize_t count = write(fd, image.bytes.data() + written, image.bytes.size() - written);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            if (error != nullptr) {
                *error = std::string("write: ") + (count < 0 ? strerror(errno) : "no progress");
            }
            return false;
        }
        written += static_cast<size_t>(count);
    }
    return true;
}

}  // namespace usdt
