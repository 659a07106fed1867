// The ELF writer's output read back with libelf and the binutils and elfutils
// readers: what tracers rely on, for a provider whose sites share a probe name.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <link.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#if __has_include(<sys/sdt.h>)
#include <sys/sdt.h>
// Switches on referenceProbe and the test that reads its note back; without the header that test
// is skipped.
#define VETL_HAVE_SDT_REFERENCE 1
#endif

#include "elf_object_writer.h"
#include "elf_reader.h"
#include "test_files.h"

namespace {

using usdt::Architecture;
using usdt::ArgumentKind;
using usdttest::ProbeNote;
using usdttest::ReadObject;

// What each architecture's objects hold: the machine, the stub around its
// probe point (a frame made before it and undone after it: the frame-pointer
// walk of a tracer starts there), and the notes' operands of the sites of
// threeSites().
struct ArchitectureFacts {
    Architecture architecture;
    const char *name;
    uint16_t machine;
    // Its length is also the distance from a stub's start to its probe point: 4 + 1 + 3 = 8 bytes
    // on x86_64, 4 + 4 = 8 on aarch64.
    std::vector<unsigned char> beforeProbe;  // from the stub's start
    // Begins with the nop itself, so the first byte here is the one a note's pc must name.
    std::vector<unsigned char> probeAndAfter;
    // Each operand is size@place, with a minus for a signed value. On x86_64 the seventh argument
    // is at 16(%rbp), above the saved %rbp and the return address, and the twelfth at 16 + 5 * 8 =
    // 56. On aarch64 eight arguments fit in registers, and the ninth is at [x29, 16], above the
    // saved register pair.
    const char *siteOperands[3];
} const kArchitectures[] = {
    {Architecture::X86_64,
     "x86_64",
     EM_X86_64,
     {0xf3, 0x0f, 0x1e, 0xfa, 0x55, 0x48, 0x89, 0xe5},  // endbr64; push %rbp; mov %rsp,%rbp
     {0x0f, 0x1f, 0x44, 0x00, 0x00, 0x5d, 0xc3},        // nop5; pop %rbp; ret
     {"-8@%rdi 8@%rsi", "",
      "-8@%rdi -8@%rsi -8@%rdx 8@%rcx 8@%r8 8@%r9 -8@16(%rbp) 8@24(%rbp) 8@32(%rbp) -8@40(%rbp) -8@48(%rbp) "
      "8@56(%rbp)"}},
    {Architecture::AARCH64,
     "aarch64",
     EM_AARCH64,
     {0xfd, 0x7b, 0xbf, 0xa9, 0xfd, 0x03, 0x00, 0x91},  // stp x29, x30, [sp, #-16]!; mov x29, sp
     {0x1f, 0x20, 0x03, 0xd5, 0xfd, 0x7b, 0xc1, 0xa8, 0xc0, 0x03, 0x5f, 0xd6},  // nop; ldp x29, x30, [sp], #16; ret
     {"-8@x0 8@x1", "",
      "-8@x0 -8@x1 -8@x2 8@x3 8@x4 8@x5 -8@x6 8@x7 8@[x29, 16] -8@[x29, 24] -8@[x29, 32] 8@[x29, 40]"}},
};

// Three sites, two of them for one probe name (two methods, one semaphore);
// the last has the most arguments a site takes.
usdt::ObjectDescription threeSites(Architecture architecture = usdt::kHostArchitecture) {
    usdt::ObjectDescription description;
    description.architecture = architecture;
    description.provider = "shop";
    description.probeNames = {"order-start", "order-end"};
    // The number in each site is an index into probeNames, so sites 0 and 2 share order-start and
    // its semaphore, while site 1 has order-end to itself.
    description.sites = {
        {"shop__checkout__order_start", 0, {ArgumentKind::SIGNED, ArgumentKind::UNSIGNED}},
        {"shop__order_end", 1, {}},
        {"shop__retry__order_start",
         0,
         {ArgumentKind::SIGNED, ArgumentKind::SIGNED, ArgumentKind::SIGNED, ArgumentKind::UNSIGNED,
          ArgumentKind::UNSIGNED, ArgumentKind::UNSIGNED, ArgumentKind::SIGNED, ArgumentKind::UNSIGNED,
          ArgumentKind::UNSIGNED, ArgumentKind::SIGNED, ArgumentKind::SIGNED, ArgumentKind::UNSIGNED}},
    };
    return description;
}

// Writes the description to a new file and returns its path. Failures are recorded without ending
// the test, since a function that returns a value cannot use ASSERT; callers find out from the
// object they read back. Pass layout to learn where the writer put stubs and semaphores.
std::string written(usdttest::TempDirectory &directory, const usdt::ObjectDescription &description, size_t pageSize,
                    usdt::ObjectLayout *layout = nullptr) {
    // Counts over the whole run, so that no two calls share a name and O_EXCL does not refuse a
    // second object in one directory.
    static int written = 0;
    std::string path = directory.path() + "/object-" + std::to_string(++written) + ".so";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
    EXPECT_GE(fd, 0) << path;
    std::string error;
    usdt::ObjectLayout ignored;
    EXPECT_TRUE(usdt::writeObject(fd, description, pageSize, layout != nullptr ? layout : &ignored, &error)) << error;
    close(fd);
    return path;
}

// The flags must match exactly: a segment that is readable, writable and executable is not found
// as PF_R | PF_W. Gives the first match, or null, and points into object, which must outlive the
// result.
const GElf_Phdr *loadSegment(const ReadObject &object, uint32_t flags) {
    for (const GElf_Phdr &segment : object.segments) {
        if (segment.p_type == PT_LOAD && segment.p_flags == flags) {
            return &segment;
        }
    }
    return nullptr;
}

// Whether the whole range lies inside the other; touching its end is allowed. Two bytes at 0x1006
// fit in 8 bytes from 0x1000, as 0x1008 <= 0x1008, but two bytes at 0x1007 do not.
bool within(uint64_t address, uint64_t size, uint64_t start, uint64_t length) {
    return address >= start && address + size <= start + length;
}

// Runs the command through the shell and gathers its standard output; standard error is included
// only if the command redirects it. The exit status is dropped and a failed popen gives an empty
// string, so callers must check the text itself.
std::string commandOutput(const std::string &command) {
    std::string output;
    FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return output;
    }
    char buffer[4096];
    size_t count;
    while ((count = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        output.append(buffer, count);
    }
    pclose(pipe);
    return output;
}

// By architecture and page size.
class ElfObjectWriter : public ::testing::TestWithParam<std::tuple<size_t, size_t>> {
  protected:
    // The first parameter is an index into kArchitectures, the second the page size handed to the
    // writer.
    const ArchitectureFacts &facts() const { return kArchitectures[std::get<0>(GetParam())]; }
    size_t page() const { return std::get<1>(GetParam()); }
};

// Compares three accounts of the same places: the notes, the section and segment headers as libelf
// reads them, and the layout the writer reported.
TEST_P(ElfObjectWriter, NotesPointAtStubsTheBaseAndSemaphoresInTheWritableFileBackedSegment) {
    usdttest::TempDirectory directory;
    usdt::ObjectLayout layout;
    ReadObject object = usdttest::readObject(written(directory, threeSites(facts().architecture), page(), &layout));
    ASSERT_TRUE(object.valid) << object.error;

    const usdttest::ReadSection *text = object.section(".text");
    const usdttest::ReadSection *base = object.section(".stapsdt.base");
    const usdttest::ReadSection *probes = object.section(".probes");
    ASSERT_TRUE(text != nullptr && base != nullptr && probes != nullptr);
    EXPECT_EQ(probes->header.sh_type, static_cast<uint32_t>(SHT_PROGBITS));  // in the file, never .bss
    EXPECT_EQ(probes->header.sh_flags, static_cast<uint64_t>(SHF_ALLOC | SHF_WRITE));
    const GElf_Phdr *writable = loadSegment(object, PF_R | PF_W);
    ASSERT_NE(writable, nullptr);

    // The notes are expected in the order of the sites, so order-start comes twice.
    const char *names[] = {"order-start", "order-end", "order-start"};
    const std::vector<unsigned char> &before = facts().beforeProbe, &after = facts().probeAndAfter;
    ASSERT_EQ(object.notes.size(), 3u);
    for (size_t site = 0; site < 3; site++) {
        const ProbeNote &note = object.notes[site];
        SCOPED_TRACE(site);
        EXPECT_EQ(note.provider, "shop");
        EXPECT_EQ(note.name, names[site]);
        EXPECT_EQ(note.arguments, facts().siteOperands[site]);
        // The probe point is the nop of a stub, after the frame is made.
        ASSERT_TRUE(
            within(note.pc - before.size(), before.size() + after.size(), text->header.sh_addr, text->header.sh_size));
        // Turns the address into an index into the section's bytes: with .text at 0x1000 and pc at
        // 0x1008 the offset is 8, and bytes 0 to 7 must equal before. The assertion above keeps
        // both slices inside the section.
        size_t offset = note.pc - text->header.sh_addr;
        EXPECT_EQ(std::vector<unsigned char>(&text->bytes[offset - before.size()], &text->bytes[offset]), before);
        EXPECT_EQ(std::vector<unsigned char>(&text->bytes[offset], &text->bytes[offset + after.size()]), after);
        EXPECT_EQ(note.pc, layout.stubs[site] + before.size());
        // Tracers compare this recorded address with the section's actual one to correct the
        // note's other addresses if the object has been moved by prelinking.
        EXPECT_EQ(note.base, base->header.sh_addr);
        // The kernel raises a semaphore by its file offset: inside the file-backed
        // part of the writable segment, where offset and address agree.
        EXPECT_TRUE(within(note.semaphore, 2, probes->header.sh_addr, probes->header.sh_size));
        EXPECT_TRUE(within(note.semaphore, 2, writable->p_vaddr, writable->p_filesz));
        // Both sides are the semaphore's distance from the segment's start, by address and by file
        // offset. With the segment at address 0x3000 and offset 0x2000, .probes at 0x3100 and
        // 0x2100, and the semaphore at 0x3102, both give 0x102.
        EXPECT_EQ(note.semaphore - writable->p_vaddr,
                  probes->header.sh_offset - writable->p_offset + (note.semaphore - probes->header.sh_addr));
    }
    EXPECT_EQ(object.notes[0].semaphore, object.notes[2].semaphore);  // one per probe name
    EXPECT_NE(object.notes[0].semaphore, object.notes[1].semaphore);
    // The layout lists semaphores by probe name but stubs by site, hence two semaphores against
    // three stubs.
    EXPECT_EQ(object.notes[0].semaphore, layout.semaphores[0]);
    EXPECT_EQ(object.notes[1].semaphore, layout.semaphores[1]);
    // The stapsdt notes are not loaded; the build-id note is.
    EXPECT_EQ(object.section(".note.stapsdt")->header.sh_flags & SHF_ALLOC, 0u);
    EXPECT_NE(object.section(".note.gnu.build-id")->header.sh_flags & SHF_ALLOC, 0u);
}

// Checks what the dynamic loader needs to map the object on either page size, and that loading it
// calls for no relocation and no other library.
TEST_P(ElfObjectWriter, SegmentsArePageAlignedApartAndFreeOfRelocations) {
    const size_t page = this->page();
    usdttest::TempDirectory directory;
    ReadObject object = usdttest::readObject(written(directory, threeSites(facts().architecture), page));
    ASSERT_TRUE(object.valid) << object.error;
    EXPECT_EQ(object.header.e_type, ET_DYN);
    EXPECT_EQ(object.header.e_machine, facts().machine);

    const GElf_Phdr *code = loadSegment(object, PF_R | PF_X);
    const GElf_Phdr *writable = loadSegment(object, PF_R | PF_W);
    ASSERT_TRUE(code != nullptr && writable != nullptr);
    int loads = 0, stacks = 0, dynamics = 0;
    for (const GElf_Phdr &segment : object.segments) {
        if (segment.p_type == PT_LOAD) {
            loads++;
            EXPECT_GE(segment.p_align, page);
            // The loader maps whole pages of the file, so offset and address must agree within the
            // alignment: offset 0x2100 and address 0x12100 both leave 0x2100 when aligned to
            // 0x10000.
            EXPECT_EQ(segment.p_offset % segment.p_align, segment.p_vaddr % segment.p_align);
            // Equal sizes mean no zero-filled tail beyond the file, where a semaphore would have
            // no file offset.
            EXPECT_EQ(segment.p_filesz, segment.p_memsz);
            EXPECT_FALSE((segment.p_flags & PF_W) != 0 && (segment.p_flags & PF_X) != 0);
        }
        if (segment.p_type == PT_GNU_STACK) {
            stacks++;
            // Without PF_X here, loading the object does not ask for an executable stack.
            EXPECT_EQ(segment.p_flags, static_cast<uint32_t>(PF_R | PF_W));
        }
        if (segment.p_type == PT_DYNAMIC) {
            dynamics++;
            EXPECT_TRUE(within(segment.p_vaddr, segment.p_memsz, writable->p_vaddr, writable->p_memsz))
                << "glibc adjusts .dynamic in place";
        }
    }
    // The code and writable segments looked up above, and one more.
    EXPECT_EQ(loads, 3);
    EXPECT_EQ(stacks, 1);
    EXPECT_EQ(dynamics, 1);
    // The page of the code's last byte must come before the writable segment's first page. With
    // 4096-byte pages, code at 0x1000 of 0x234 bytes ends in page 1, so writable data at 0x3000,
    // page 3, passes (1 <= 2), while data at 0x1800, page 1, fails (1 <= 0).
    EXPECT_LE((code->p_vaddr + code->p_memsz - 1) / page, writable->p_vaddr / page - 1) << "RX and RW share a page";

    for (const auto &entry : object.sections) {
        EXPECT_NE(entry.second.header.sh_type, static_cast<uint32_t>(SHT_REL)) << entry.first;
        EXPECT_NE(entry.second.header.sh_type, static_cast<uint32_t>(SHT_RELA)) << entry.first;
    }
    // The dynamic entries are checked as well as the sections, because the loader goes by these
    // and does not look at section headers.
    for (const GElf_Dyn &entry : object.dynamic) {
        EXPECT_TRUE(entry.d_tag != DT_REL && entry.d_tag != DT_RELA && entry.d_tag != DT_TEXTREL &&
                    entry.d_tag != DT_NEEDED)
            << entry.d_tag;
    }
    ASSERT_EQ(object.buildIds.size(), 1u);
    // The reader gives the id in hexadecimal: 20 bytes, two digits each.
    EXPECT_EQ(object.buildIds[0].size(), 40u);
}

// Makes four cases, each architecture with each page size. The values 0 and 1 are indexes into
// kArchitectures, so a new row there is tested only once its index is added here.
INSTANTIATE_TEST_SUITE_P(ArchitecturesAndPageSizes, ElfObjectWriter,
                         ::testing::Combine(::testing::Values(0, 1), ::testing::Values(4096, 65536)),
                         [](const ::testing::TestParamInfo<std::tuple<size_t, size_t>> &info) {
                             // Names the cases, for example x86_64_4096. GoogleTest wants these
                             // unique and made of letters, digits and underscores only.
                             return std::string(kArchitectures[std::get<0>(info.param)].name) + "_" +
                                    std::to_string(std::get<1>(info.param));
                         });

// Loads a real object into this process, so it uses the host's architecture, the default of
// threeSites, and the host's own page size.
TEST(ElfObjectWriterLoaded, DynamicSymbolsNameTheStubsAndResolveWhenLoaded) {
    usdttest::TempDirectory directory;
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    usdt::ObjectLayout layout;
    std::string path = written(directory, threeSites(), page, &layout);
    ReadObject object = usdttest::readObject(path);
    ASSERT_TRUE(object.valid) << object.error;
    const char *names[] = {"shop__checkout__order_start", "shop__order_end", "shop__retry__order_start"};
    ASSERT_EQ(object.symbols.size(), 3u);
    for (size_t site = 0; site < 3; site++) {
        auto found = object.symbols.find(names[site]);
        ASSERT_NE(found, object.symbols.end()) << names[site];
        // dlsym finds a stub only through the dynamic symbol table, where it must be a global
        // symbol; its value is the stub's start, not the probe point.
        EXPECT_EQ(GELF_ST_TYPE(found->second.st_info), STT_FUNC);
        EXPECT_EQ(GELF_ST_BIND(found->second.st_info), STB_GLOBAL);
        EXPECT_EQ(found->second.st_value, layout.stubs[site]);
    }

    void *handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle, nullptr) << dlerror();
    struct link_map *map = nullptr;
    ASSERT_EQ(dlinfo(handle, RTLD_DI_LINKMAP, &map), 0);
    for (size_t site = 0; site < 3; site++) {
        void *stub = dlsym(handle, names[site]);
        // l_addr is what the loader added to the object's addresses: a stub at 0x1010 in an object
        // loaded at 0x7f0000000000 resolves to 0x7f0000001010.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(stub), map->l_addr + layout.stubs[site]) << names[site];
    }
    // Site 0 declares two arguments, which the signature matches.
    auto stub = reinterpret_cast<void (*)(long, long)>(dlsym(handle, names[0]));
    ASSERT_NE(stub, nullptr);
    stub(1, 2);  // returns: the stub is executable and well formed
    dlclose(handle);
}

// The build-id is the start of the SHA-256 of the bytes with the id zeroed
// (checked with sha256sum): equal descriptions give equal bytes, and any
// change a tracer could see gives another id.
TEST(ElfObjectWriterLoaded, BuildIdIsTheDigestOfTheContent) {
    usdttest::TempDirectory directory;
    // Each variant differs from threeSites in a single point: a probe name in one, the number of
    // arguments in the other.
    usdt::ObjectDescription renamed = threeSites(), fewerArguments = threeSites();
    renamed.probeNames[1] = "order-done";
    fewerArguments.sites[0].arguments.pop_back();
    std::vector<std::string> ids;
    // The order fixes the meaning of ids below: 0 and 1 come from equal descriptions, 2 from
    // renamed, 3 from fewerArguments.
    for (const usdt::ObjectDescription &description : {threeSites(), threeSites(), renamed, fewerArguments}) {
        std::string path = written(directory, description, 4096);
        ReadObject object = usdttest::readObject(path);
        ASSERT_TRUE(object.valid) << object.error;
        ASSERT_EQ(object.buildIds.size(), 1u);
        ids.push_back(object.buildIds[0]);

        const usdttest::ReadSection *note = object.section(".note.gnu.build-id");
        ASSERT_NE(note, nullptr);
        // The id is the last 20 bytes of the note, after a 12-byte header and the 4-byte name
        // "GNU". A section of 36 bytes at offset 512 has its id at 512 + 36 - 20 = 528.
        const uint64_t idOffset = note->header.sh_offset + note->header.sh_size - 20;
        std::string zeroed = path + ".zeroed";
        // Works on a copy, leaving the object as written. conv=notrunc makes dd overwrite just the
        // 20 bytes; without it the copy would be cut off after them and the digest would differ.
        std::string command = "cp " + path + " " + zeroed + " && dd if=/dev/zero of=" + zeroed +
                              " bs=1 seek=" + std::to_string(idOffset) +
                              " count=20 conv=notrunc status=none && sha256sum " + zeroed;
        // A SHA-256 prints as 64 digits; the first 40 are the 20 bytes kept as the id. If the
        // command fails there is no digest to match, so the comparison fails too.
        std::string digest = commandOutput(command).substr(0, 40);
        EXPECT_EQ(object.buildIds[0], digest) << path;
    }
    EXPECT_EQ(ids[0], ids[1]);
    EXPECT_NE(ids[0], ids[2]);
    EXPECT_NE(ids[0], ids[3]);
    // The two variants must also differ from each other, not just from the unchanged description.
    EXPECT_NE(ids[2], ids[3]);
}

// Each case spoils one thing in a description that is otherwise accepted, so a refusal can be laid
// to that change.
TEST(ElfObjectWriterLoaded, RefusesWhatANoteCannotDescribe) {
    struct Case {
        const char *what;
        // A plain function pointer is enough, as the lambdas below capture nothing.
        void (*change)(usdt::ObjectDescription &);
    } cases[] = {
        {"no site", [](usdt::ObjectDescription &description) { description.sites.clear(); }},
        {"thirteen arguments",
         [](usdt::ObjectDescription &description) {
             // One more than the limit; the third site of threeSites, with exactly the limit, is
             // accepted by the tests above.
             description.sites[0].arguments.assign(usdt::kMaxArguments + 1, ArgumentKind::SIGNED);
         }},
        {"a semaphore it lacks", [](usdt::ObjectDescription &description) { description.sites[1].semaphore = 2; }},
    };
    for (const Case &refused : cases) {
        // Built afresh in each round, so that one case's change does not carry over into the next.
        // In the last case index 2 is the first one out of range, as there are two probe names.
        usdt::ObjectDescription description = threeSites();
        refused.change(description);
        FILE *file = tmpfile();
        ASSERT_NE(file, nullptr);
        std::string error;
        usdt::ObjectLayout layout;
        // A refusal must both return false and say why, since callers show the error text.
        EXPECT_FALSE(usdt::writeObject(fileno(file), description, 4096, &layout, &error)) << refused.what;
        EXPECT_FALSE(error.empty()) << refused.what;
        fclose(file);
    }
}

// Both readers that users reach for list every probe with its arguments, for
// the objects of either architecture.
TEST(ElfObjectWriterLoaded, ReadelfAndEuReadelfListTheProbes) {
    usdttest::TempDirectory directory;
    // Counts runs, one for each reader and architecture, so the test is skipped only when neither
    // reader was found; one alone is enough to check with.
    int tools = 0;
    for (const ArchitectureFacts &facts : kArchitectures) {
        std::string path = written(directory, threeSites(facts.architecture), 4096);
        for (const char *tool : {"readelf", "eu-readelf"}) {
            if (system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) != 0) {
                continue;
            }
            tools++;
            std::string output = commandOutput(std::string(tool) + " -h -n " + path + " 2>&1");
            SCOPED_TRACE(std::string(tool) + " " + facts.name);
            // The readers differ in how they capitalise the machine's name, so that is compared in
            // lower case; provider, probe names and operands are compared as printed.
            std::string lowered = output;
            std::transform(lowered.begin(), lowered.end(), lowered.begin(), ::tolower);
            EXPECT_NE(lowered.find(facts.machine == EM_AARCH64 ? "aarch64" : "x86-64"), std::string::npos) << output;
            EXPECT_NE(output.find("Provider: shop"), std::string::npos) << output;
            EXPECT_NE(output.find("Name: order-start"), std::string::npos) << output;
            EXPECT_NE(output.find("Name: order-end"), std::string::npos) << output;
            // The third site's operands are the strictest check, with twelve arguments in
            // registers and on the stack.
            EXPECT_NE(output.find(facts.siteOperands[2]), std::string::npos) << output;
            // Leaves out the first letter to catch both "Error" and "error"; the command sends
            // standard error into the same output.
            EXPECT_EQ(output.find("rror"), std::string::npos) << output;
        }
    }
    if (tools == 0) {
        GTEST_SKIP() << "neither readelf (binutils) nor eu-readelf (elfutils) is installed";
    }
}

// gdb for every architecture (gdb-multiarch) lists the probes of the objects
// of either architecture, with their places in the object.
TEST(ElfObjectWriterLoaded, GdbMultiarchListsTheProbes) {
    if (system("command -v gdb-multiarch >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "gdb-multiarch is not installed";
    }
    usdttest::TempDirectory directory;
    for (const ArchitectureFacts &facts : kArchitectures) {
        usdt::ObjectLayout layout;
        std::string path = written(directory, threeSites(facts.architecture), 4096, &layout);
        // -nx ignores the user's init files, which could change the output, and -batch makes gdb
        // exit after the command.
        std::string output = commandOutput("gdb-multiarch -batch -nx -ex 'info probes stap' " + path + " 2>&1");
        SCOPED_TRACE(facts.name);
        for (const char *name : {"order-start", "order-end"}) {
            // The spaces are gdb's column padding: "shop" is filled up to the 8 characters of the
            // heading "Provider", then one space parts the columns.
            EXPECT_NE(output.find(std::string("shop     ") + name), std::string::npos) << output;
        }
        char where[32];
        // gdb prints the address with 16 digits. A stub at 0x1010 with its probe 8 bytes in is
        // looked for as 0x0000000000001018. Stub 1 serves because order-end has a single site, so
        // its address is in no doubt.
        snprintf(where, sizeof where, "0x%016llx",
                 static_cast<unsigned long long>(layout.stubs[1] + usdt::stubFormat(facts.architecture).probeOffset));
        EXPECT_NE(output.find(where), std::string::npos) << "order-end's probe point " << where << "\n" << output;
    }
}

#ifdef VETL_HAVE_SDT_REFERENCE
// sys/sdt.h's macros pass empty variadic arguments, which clang's -Wpedantic refuses.
#ifdef __clang__
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wgnu-zero-variadic-macro-arguments"
#endif
// Kept out of line so that the probe is compiled once: an inlined copy would bring a second note
// of the same name.
__attribute__((noinline)) void referenceProbe(long first, long second) {
    STAP_PROBE2(vetl_reference, tick, first, second);
}
#ifdef __clang__
#pragma clang diagnostic pop
#endif
#endif

// The reader, held against GCC's own notes from sys/sdt.h in this executable:
// the checks above do not merely mirror the writer.
TEST(ElfObjectWriterLoaded, ReaderAgreesWithTheNotesOfSysSdtH) {
#ifdef VETL_HAVE_SDT_REFERENCE
    referenceProbe(1, 2);
    // The running executable itself, whose note was made by the compiler and assembler and not by
    // the writer under test.
    ReadObject self = usdttest::readObject("/proc/self/exe");
    ASSERT_TRUE(self.valid) << self.error;
    // Points into self.notes, so self must stay alive and unchanged while it is used.
    const ProbeNote *reference = nullptr;
    for (const ProbeNote &note : self.notes) {
        if (note.provider == "vetl_reference" && note.name == "tick") {
            reference = &note;
        }
    }
    ASSERT_NE(reference, nullptr);
    const usdttest::ReadSection *text = self.section(".text");
    const usdttest::ReadSection *base = self.section(".stapsdt.base");
    ASSERT_TRUE(text != nullptr && base != nullptr);
    EXPECT_TRUE(within(reference->pc, 1, text->header.sh_addr, text->header.sh_size));
    EXPECT_EQ(reference->base, base->header.sh_addr);
    EXPECT_EQ(reference->semaphore, 0u);  // STAP_PROBE has none
    // The compiler chooses the registers or stack places of the operands, so only their number is
    // compared: one '@' for each of the two arguments.
    EXPECT_EQ(std::count(reference->arguments.begin(), reference->arguments.end(), '@'), 2) << reference->arguments;
#else
    GTEST_SKIP() << "sys/sdt.h is not installed (systemtap-sdt-dev)";
#endif
}

}  // namespace
