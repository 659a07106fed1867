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
        stubs.push_back(base + note.pc - usdt::kProbeOffsetInStub);
    }
    return stubs;
}

bool redirectStub(uintptr_t stub, void (*target)(uint64_t, uint64_t, uint64_t, uint64_t, uint64_t, uint64_t)) {
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    void *start = reinterpret_cast<void *>(stub & ~(page - 1));
    if (mprotect(start, page, PROT_READ | PROT_WRITE | PROT_EXEC) != 0) {
        return false;
    }
    // movabs $target, %rax; jmp *%rax: the arguments stay in their registers.
    unsigned char code[12] = {0x48, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xe0};
    uintptr_t address = reinterpret_cast<uintptr_t>(target);
    memcpy(code + 2, &address, sizeof address);
    memcpy(reinterpret_cast<void *>(stub), code, sizeof code);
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
