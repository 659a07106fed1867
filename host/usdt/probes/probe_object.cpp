#include "probe_object.h"

#include <elf.h>
#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vetlprobes {

namespace {

// Far above any object the host writes (a provider of 10,000 probes is a few
// MB): what is larger is not ours.
constexpr off_t kMaxObjectSize = 256 << 20;
constexpr uint32_t kNoteTypeStapsdt = 3;

bool readAll(int fd, std::vector<unsigned char> *bytes, std::string *error) {
    struct stat status;
    if (fstat(fd, &status) != 0) {
        *error = std::string("fstat: ") + strerror(errno);
        return false;
    }
    if (!S_ISREG(status.st_mode) || status.st_size > kMaxObjectSize) {
        *error = "not a regular file of at most 256 MB";
        return false;
    }
    bytes->resize(static_cast<size_t>(status.st_size));
    size_t done = 0;
    while (done < bytes->size()) {
        ssize_t count = pread(fd, bytes->data() + done, bytes->size() - done, static_cast<off_t>(done));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            *error = count < 0 ? std::string("read: ") + strerror(errno) : "the file ended early";
            return false;
        }
        done += static_cast<size_t>(count);
    }
    return true;
}

template <typename Value>
bool at(const std::vector<unsigned char> &bytes, uint64_t offset, Value *value) {
    if (offset > bytes.size() || bytes.size() - offset < sizeof(Value)) {
        return false;
    }
    memcpy(value, bytes.data() + offset, sizeof(Value));
    return true;
}

// A link-time address as a file offset, through the load segment that holds it.
bool fileOffsetOf(const std::vector<Elf64_Phdr> &segments, uint64_t address, uint64_t *offset) {
    for (const Elf64_Phdr &segment : segments) {
        if (segment.p_type == PT_LOAD && address >= segment.p_vaddr && address - segment.p_vaddr < segment.p_filesz) {
            *offset = address - segment.p_vaddr + segment.p_offset;
            return true;
        }
    }
    return false;
}

// A NUL-terminated text within [from, end); moves from past it.
bool textAt(const std::vector<unsigned char> &bytes, size_t *from, size_t end, std::string *text) {
    if (*from >= end) {
        return false;
    }
    const void *nul = memchr(bytes.data() + *from, 0, end - *from);
    if (nul == nullptr) {
        return false;
    }
    const size_t length = static_cast<size_t>(static_cast<const unsigned char *>(nul) - (bytes.data() + *from));
    text->assign(reinterpret_cast<const char *>(bytes.data() + *from), length);
    *from += length + 1;
    return true;
}

bool readNotes(const std::vector<unsigned char> &bytes, const Elf64_Shdr &notes,
               const std::vector<Elf64_Phdr> &segments, uint64_t actualBase, ProbeObject *object, std::string *error) {
    uint64_t offset = notes.sh_offset;
    const uint64_t end = notes.sh_offset + notes.sh_size;
    if (end < offset || end > bytes.size()) {
        *error = ".note.stapsdt lies past the end of the file";
        return false;
    }
    while (offset + 12 <= end) {
        uint32_t ownerSize = 0, descriptionSize = 0, type = 0;
        at(bytes, offset, &ownerSize);
        at(bytes, offset + 4, &descriptionSize);
        at(bytes, offset + 8, &type);
        const uint64_t owner = offset + 12;
        const uint64_t description = owner + ((ownerSize + 3ull) & ~3ull);
        const uint64_t next = description + ((descriptionSize + 3ull) & ~3ull);
        if (next > end || description + descriptionSize > end) {
            *error = "a truncated note in .note.stapsdt";
            return false;
        }
        if (type == kNoteTypeStapsdt && ownerSize == 8 && memcmp(bytes.data() + owner, "stapsdt", 8) == 0 &&
            descriptionSize >= 24) {
            uint64_t pc = 0, base = 0, semaphore = 0;
            at(bytes, description, &pc);
            at(bytes, description + 8, &base);
            at(bytes, description + 16, &semaphore);
            ProbeNote note;
            size_t text = static_cast<size_t>(description + 24);
            const size_t textEnd = static_cast<size_t>(description + descriptionSize);
            if (!textAt(bytes, &text, textEnd, &note.provider) || !textAt(bytes, &text, textEnd, &note.name) ||
                !textAt(bytes, &text, textEnd, &note.operands)) {
                *error = "a note without its provider, name and arguments";
                return false;
            }
            // As tracers do: the probe point moves with .stapsdt.base (prelink).
            const uint64_t shift = actualBase != 0 && base != 0 ? actualBase - base : 0;
            if (!fileOffsetOf(segments, pc + shift, &note.pcOffset) ||
                (semaphore != 0 && !fileOffsetOf(segments, semaphore, &note.semaphoreOffset))) {
                *error = note.provider + ":" + note.name + ": an address outside the object's load segments";
                return false;
            }
            object->notes.push_back(std::move(note));
        }
        offset = next;
    }
    return true;
}

}  // namespace

bool readProbeObject(int fd, ProbeObject *object, std::string *error) {
    std::vector<unsigned char> bytes;
    if (!readAll(fd, &bytes, error)) {
        return false;
    }
    Elf64_Ehdr header;
    if (!at(bytes, 0, &header) || memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_ident[EI_DATA] != ELFDATA2LSB ||
        header.e_shentsize != sizeof(Elf64_Shdr) || header.e_phentsize != sizeof(Elf64_Phdr)) {
        *error = "not a 64-bit little-endian ELF object";
        return false;
    }
    object->machine = header.e_machine;
    std::vector<Elf64_Phdr> segments(header.e_phnum);
    for (size_t index = 0; index < segments.size(); index++) {
        if (!at(bytes, header.e_phoff + index * sizeof(Elf64_Phdr), &segments[index])) {
            *error = "program headers past the end of the file";
            return false;
        }
    }
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    for (size_t index = 0; index < sections.size(); index++) {
        if (!at(bytes, header.e_shoff + index * sizeof(Elf64_Shdr), &sections[index])) {
            *error = "section headers past the end of the file";
            return false;
        }
    }
    if (header.e_shstrndx >= sections.size()) {
        *error = "no section names";
        return false;
    }
    const Elf64_Shdr &names = sections[header.e_shstrndx];
    auto nameOf = [&bytes, &names](const Elf64_Shdr &section) {
        const uint64_t start = names.sh_offset + section.sh_name;
        const uint64_t end = names.sh_offset + names.sh_size;
        if (start >= end || end > bytes.size()) {
            return std::string();
        }
        const auto *text = reinterpret_cast<const char *>(bytes.data() + start);
        return std::string(text, strnlen(text, end - start));
    };
    const Elf64_Shdr *notes = nullptr;
    const Elf64_Shdr *probeSection = nullptr;
    uint64_t actualBase = 0;
    for (const Elf64_Shdr &section : sections) {
        const std::string name = nameOf(section);
        if (name == ".note.stapsdt" && section.sh_type == SHT_NOTE) {
            notes = &section;
        } else if (name == usdt::kProbeSectionName) {
            probeSection = &section;
        } else if (name == ".stapsdt.base") {
            actualBase = section.sh_addr;
        }
    }
    if (notes == nullptr) {
        *error = "no .note.stapsdt section";
        return false;
    }
    if (!readNotes(bytes, *notes, segments, actualBase, object, error)) {
        return false;
    }
    object->sectionProblem = "no " + std::string(usdt::kProbeSectionName) + " section";
    if (probeSection != nullptr) {
        const uint64_t end = probeSection->sh_offset + probeSection->sh_size;
        if (end < probeSection->sh_offset || end > bytes.size()) {
            object->sectionProblem = std::string(usdt::kProbeSectionName) + " lies past the end of the file";
        } else if (usdt::decodeProbeSection(bytes.data() + probeSection->sh_offset,
                                            static_cast<size_t>(probeSection->sh_size), &object->section,
                                            &object->sectionProblem)) {
            object->hasSection = object->section.sites.size() == object->notes.size();
            object->sectionProblem = object->hasSection ? "" : "the probe section and the notes differ in sites";
        }
    }
    return true;
}

}  // namespace vetlprobes
