#include "object_names.h"

#include <elf.h>
#include <string.h>
#include <unistd.h>

#include <vector>

#include "digest.h"

namespace usdt {

bool isObjectName(const std::string &name) {
    const std::string suffix = ".so";
    const size_t tail = 1 + kDigestHexInName + suffix.size();  // "-<hex>.so"
    // A provider's name may start with a dot: its objects are swept as any.
    // A temporary's name never ends in "-<hex>.so".
    if (name.size() <= tail || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0 ||
        name[name.size() - tail] != '-') {
        return false;
    }
    for (size_t at = name.size() - tail + 1; at < name.size() - suffix.size(); at++) {
        if (!isLowerHex(name[at])) {
            return false;
        }
    }
    return true;
}

bool madeForName(int fd, const std::string &name) {
    const std::string digest = name.substr(name.size() - 3 - kDigestHexInName, kDigestHexInName);
    Elf64_Ehdr header;
    if (pread(fd, &header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
        memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64 ||
        header.e_phentsize != sizeof(Elf64_Phdr) || header.e_phnum > 16) {
        return false;
    }
    for (unsigned index = 0; index < header.e_phnum; index++) {
        Elf64_Phdr program;
        if (pread(fd, &program, sizeof program, static_cast<off_t>(header.e_phoff + index * sizeof program)) !=
            static_cast<ssize_t>(sizeof program)) {
            return false;
        }
        if (program.p_type != PT_NOTE || program.p_filesz > 4096) {
            continue;
        }
        std::vector<unsigned char> notes(program.p_filesz);
        if (pread(fd, notes.data(), notes.size(), static_cast<off_t>(program.p_offset)) !=
            static_cast<ssize_t>(notes.size())) {
            return false;
        }
        for (size_t at = 0; at + sizeof(Elf64_Nhdr) <= notes.size();) {
            Elf64_Nhdr note;
            memcpy(&note, notes.data() + at, sizeof note);
            const size_t nameAt = at + sizeof note, descAt = nameAt + ((note.n_namesz + 3) & ~3u);
            if (descAt + note.n_descsz > notes.size()) {
                break;
            }
            if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 && memcmp(notes.data() + nameAt, "GNU", 4) == 0 &&
                note.n_descsz >= kDigestHexInName / 2) {
                return hexOf(notes.data() + descAt, kDigestHexInName / 2) == digest;
            }
            at = descAt + ((note.n_descsz + 3) & ~3u);
        }
    }
    return false;
}

}  // namespace usdt
