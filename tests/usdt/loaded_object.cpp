/*
 * Finds the run-time addresses of a loaded object's parts by adding its load base to the link-time
 * addresses in the notes of its file. The file is read again on each lookup, so it must still be
 * readable at its path. The addresses hold only while the object stays loaded.
 */
#include "loaded_object.h"

#include <dlfcn.h>
#include <link.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <fstream>

#include "elf_object_writer.h"
#include "elf_reader.h"

namespace usdttest {

uintptr_t loadBase(const std::string &path) {
    // RTLD_NOLOAD finds an object already loaded and loads nothing. The handle still counts as a
    // reference, which dlclose gives back.
    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) {
        return 0;
    }
    struct link_map *map = nullptr;
    uintptr_t base = dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr ? map->l_addr : 0;
    dlclose(handle);
    return base;
}

uint16_t *semaphoreOf(const std::string &path, const std::string &probe) {
    ReadObject object = readObject(path);
    uintptr_t base = loadBase(path);
    for (const ProbeNote &note : object.notes) {
        if (note.name == probe && base != 0) {
            return reinterpret_cast<uint16_t *>(base + note.semaphore);
        }
    }
    return nullptr;
}

void setSemaphore(uint16_t *semaphore, uint16_t value) { __atomic_store_n(semaphore, value, __ATOMIC_RELAXED); }

std::vector<uintptr_t> stubsOf(const std::string &path) {
    std::vector<uintptr_t> stubs;
    ReadObject object = readObject(path);
    uintptr_t base = loadBase(path);
    for (const ProbeNote &note : object.notes) {
        // The note gives the probe's place inside the stub, so the offset is taken off again. With
        // base 0x7000, pc 0x1204 and offset 4 the stub starts at 0x8200.
        stubs.push_back(base + note.pc - usdt::stubFormat(usdt::kHostArchitecture).probeOffset);
    }
    return stubs;
}

bool redirectStub(uintptr_t stub, StubTarget target) {
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    // Rounds down to the page: 0x5432 becomes 0x5000 with 4 KB pages. One page is made writable,
    // so the jump must fit in it.
    void *start = reinterpret_cast<void *>(stub & ~(page - 1));
    if (mprotect(start, page, PROT_READ | PROT_WRITE | PROT_EXEC) != 0) {
        return false;
    }
    // A jump that touches neither the argument registers nor the stack.
    const uintptr_t address = reinterpret_cast<uintptr_t>(target);
#if defined(__x86_64__)
    // movabs $target, %rax; jmp *%rax
    unsigned char code[12] = {0x48, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xe0};
    memcpy(code + 2, &address, sizeof address);
#elif defined(__aarch64__)
    // ldr x16, 8; br x16; the address
    unsigned char code[16] = {0x50, 0x00, 0x00, 0x58, 0x00, 0x02, 0x1f, 0xd6};
    memcpy(code + 8, &address, sizeof address);
#endif
    memcpy(reinterpret_cast<void *>(stub), code, sizeof code);
    // On aarch64 the instruction cache may still hold the old code.
    __builtin___clear_cache(reinterpret_cast<char *>(stub), reinterpret_cast<char *>(stub + sizeof code));
    return mprotect(start, page, PROT_READ | PROT_EXEC) == 0;
}

bool mapped(const std::string &text) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace usdttest
