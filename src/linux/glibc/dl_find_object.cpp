/*
 * _dl_find_object for the unwinder of the static GCC runtime. GCC 12's
 * unwinder, built against glibc 2.35 or later, finds the unwind tables of a
 * code address with this function of the dynamic loader, which older glibc
 * lacks; the unwinder before it walked the loaded objects with
 * dl_iterate_phdr, and so does this hidden definition. It fills what the
 * unwinder reads: the mapping that holds the address and its
 * PT_GNU_EH_FRAME; no link map.
 */
#include <link.h>
#include <stdint.h>

#ifdef DLFO_STRUCT_HAS_EH_DBASE  // the headers of glibc 2.35 and later

namespace {

struct Search {
    uintptr_t address;
    dl_find_object *result;
};

int findObject(dl_phdr_info *object, size_t, void *data) noexcept {
    auto *search = static_cast<Search *>(data);
    uintptr_t start = UINTPTR_MAX, end = 0;
    const ElfW(Phdr) *unwindTables = nullptr;
    bool holdsAddress = false;
    for (ElfW(Half) index = 0; index < object->dlpi_phnum; index++) {
        const ElfW(Phdr) &segment = object->dlpi_phdr[index];
        const uintptr_t segmentStart = object->dlpi_addr + segment.p_vaddr;
        if (segment.p_type == PT_LOAD) {
            const uintptr_t segmentEnd = segmentStart + segment.p_memsz;
            start = segmentStart < start ? segmentStart : start;
            end = segmentEnd > end ? segmentEnd : end;
            holdsAddress = holdsAddress || (search->address >= segmentStart && search->address < segmentEnd);
        } else if (segment.p_type == PT_GNU_EH_FRAME) {
            unwindTables = &segment;
        }
    }
    if (!holdsAddress) {
        return 0;
    }
    dl_find_object found{};
    found.dlfo_map_start = reinterpret_cast<void *>(start);
    found.dlfo_map_end = reinterpret_cast<void *>(end);
    found.dlfo_eh_frame =
        unwindTables != nullptr ? reinterpret_cast<void *>(object->dlpi_addr + unwindTables->p_vaddr) : nullptr;
    *search->result = found;
    return 1;
}

}  // namespace

extern "C" __attribute__((visibility("hidden"))) int _dl_find_object(void *address, dl_find_object *result) noexcept {
    Search search{reinterpret_cast<uintptr_t>(address), result};
    return dl_iterate_phdr(findObject, &search) != 0 ? 0 : -1;
}

#endif
