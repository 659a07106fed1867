/*
 * Opens an ELF file with libelf and copies its contents into one plain object that stays usable
 * after the file is closed. The program headers are copied first, then a single pass over the
 * sections keeps the raw bytes of each and decodes notes, dynamic symbols and dynamic entries by
 * section type. Probe notes go through a parser that checks lengths, and build ids become hex
 * text. A file that cannot be opened or is not ELF yields an error text and an object that is not
 * marked valid.
 */
#include "elf_reader.h"

#include <fcntl.h>
#include <libelf.h>
#include <string.h>
#include <unistd.h>

namespace usdttest {

namespace {

// A description is three 8-byte words followed by three zero-terminated strings. One shorter than
// 24 bytes gives a note of zeros and empty strings.
ProbeNote parseProbeNote(const unsigned char *description, size_t size) {
    ProbeNote note;
    if (size < 24) {
        return note;
    }
    // Copied bytewise, since note contents need not be aligned for a 64-bit load.
    memcpy(&note.pc, description, 8);
    memcpy(&note.base, description + 8, 8);
    memcpy(&note.semaphore, description + 16, 8);
    const char *text = reinterpret_cast<const char *>(description + 24);
    const char *end = reinterpret_cast<const char *>(description + size);
    std::string *fields[3] = {&note.provider, &note.name, &note.arguments};
    for (std::string *field : fields) {
        // The search stops at the description's end. After the words, "ab\0c\0\0" gives provider
        // "ab", name "c" and empty arguments; a missing terminator leaves that field and the later
        // ones empty.
        const char *stop = static_cast<const char *>(memchr(text, 0, static_cast<size_t>(end - text)));
        if (stop == nullptr) {
            break;
        }
        field->assign(text, stop);
        text = stop + 1;
    }
    return note;
}

// High half first, so the bytes 0x0a 0xff become "0aff".
std::string hex(const unsigned char *bytes, size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (size_t index = 0; index < size; index++) {
        text += kDigits[bytes[index] >> 4];
        text += kDigits[bytes[index] & 15];
    }
    return text;
}

}  // namespace

ReadObject readObject(const std::string &path) {
    ReadObject object;
    // libelf refuses elf_begin until the version has been set.
    elf_version(EV_CURRENT);
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        object.error = "cannot open " + path;
        return object;
    }
    Elf *elf = elf_begin(fd, ELF_C_READ, nullptr);
    if (elf == nullptr || elf_kind(elf) != ELF_K_ELF || gelf_getehdr(elf, &object.header) == nullptr) {
        object.error = std::string("not ELF: ") + elf_errmsg(-1);
        if (elf != nullptr) {
            elf_end(elf);
        }
        close(fd);
        return object;
    }
    size_t segmentCount = 0, stringSection = 0;
    elf_getphdrnum(elf, &segmentCount);
    for (size_t index = 0; index < segmentCount; index++) {
        GElf_Phdr segment;
        gelf_getphdr(elf, static_cast<int>(index), &segment);
        object.segments.push_back(segment);
    }
    elf_getshdrstrndx(elf, &stringSection);
    for (Elf_Scn *scn = elf_nextscn(elf, nullptr); scn != nullptr; scn = elf_nextscn(elf, scn)) {
        ReadSection section;
        gelf_getshdr(scn, &section.header);
        const char *name = elf_strptr(elf, stringSection, section.header.sh_name);
        Elf_Data *data = elf_rawdata(scn, nullptr);
        // A section without file contents has no buffer, and its bytes stay empty.
        if (data != nullptr && data->d_buf != nullptr) {
            const auto *bytes = static_cast<const unsigned char *>(data->d_buf);
            section.bytes.assign(bytes, bytes + data->d_size);
        }
        if (section.header.sh_type == SHT_NOTE && data != nullptr) {
            size_t offset = 0, nameOffset, descriptionOffset;
            GElf_Nhdr note;
            Elf_Data *notes = elf_getdata(scn, nullptr);
            // gelf_getnote returns the offset of the next note and 0 at the end, which stops the
            // loop.
            while (notes != nullptr &&
                   (offset = gelf_getnote(notes, offset, &note, &nameOffset, &descriptionOffset)) > 0) {
                const auto *base = static_cast<const unsigned char *>(notes->d_buf);
                const char *owner = reinterpret_cast<const char *>(base + nameOffset);
                // The name size counts the terminating zero: 7 letters and 1 here, 3 and 1 for
                // "GNU".
                if (note.n_namesz == 8 && strcmp(owner, "stapsdt") == 0 && note.n_type == 3) {
                    object.notes.push_back(parseProbeNote(base + descriptionOffset, note.n_descsz));
                } else if (note.n_namesz == 4 && strcmp(owner, "GNU") == 0 && note.n_type == NT_GNU_BUILD_ID) {
                    object.buildIds.push_back(hex(base + descriptionOffset, note.n_descsz));
                }
            }
        }
        if (section.header.sh_type == SHT_DYNSYM && data != nullptr) {
            Elf_Data *symbols = elf_getdata(scn, nullptr);
            // An entry size of 0 counts as no entries, which avoids dividing by it. The loop
            // starts at 1 because symbol 0 is the reserved null symbol.
            size_t count = section.header.sh_entsize != 0 ? section.header.sh_size / section.header.sh_entsize : 0;
            for (size_t index = 1; index < count; index++) {
                GElf_Sym symbol;
                gelf_getsym(symbols, static_cast<int>(index), &symbol);
                object.symbols[elf_strptr(elf, section.header.sh_link, symbol.st_name)] = symbol;
            }
        }
        if (section.header.sh_type == SHT_DYNAMIC && data != nullptr) {
            Elf_Data *entries = elf_getdata(scn, nullptr);
            size_t count = section.header.sh_entsize != 0 ? section.header.sh_size / section.header.sh_entsize : 0;
            for (size_t index = 0; index < count; index++) {
                GElf_Dyn entry;
                gelf_getdyn(entries, static_cast<int>(index), &entry);
                object.dynamic.push_back(entry);
            }
        }
        // Sections are keyed by name, so a later one of the same name replaces the earlier.
        object.sections[name != nullptr ? name : ""] = section;
    }
    object.valid = true;
    elf_end(elf);
    close(fd);
    return object;
}

}  // namespace usdttest
