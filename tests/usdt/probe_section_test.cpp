// The probe section: written into every object in the notes' order, byte for
// byte the same for the same description, and read back by vetl-probes'
// reader as by libelf; the reader's view of a process that maps an object.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "child_process.h"
#include "elf_object_writer.h"
#include "elf_reader.h"
#include "listing.h"
#include "probe_object.h"
#include "process_scan.h"
#include "test_files.h"

namespace {

using usdt::ArgumentKind;
using usdt::JavaParameter;

// Two sites of one probe name, one with its Java method and parameter
// names, one without any; a probe without arguments; and a site whose Java
// parameters do not match its arguments (its kinds then come from the notes).
usdt::ObjectDescription describedShop(usdt::Architecture architecture) {
    usdt::ObjectDescription description;
    description.architecture = architecture;
    description.provider = "shop";
    description.probeNames = {"order-start", "order-end"};
    usdt::SiteDescription named{"shop__checkout__order_start", 0, {ArgumentKind::SIGNED, ArgumentKind::UNSIGNED}};
    named.function = "checkout";
    named.java.interfaceName = "shop.Orders$Probes";
    named.java.method = "orderStart";
    named.java.descriptor = "(JLjava/lang/String;)V";
    named.java.parameters = {JavaParameter{usdt::kSignedInteger, "long", "order"},
                             JavaParameter{usdt::kTextPointer, "java.lang.String", "customer"}};
    usdt::SiteDescription unnamed{"shop__order_end", 1, {}};
    usdt::SiteDescription mismatched{"shop__retry__order_start", 0, {ArgumentKind::UNSIGNED, ArgumentKind::SIGNED}};
    mismatched.java.method = "retry";
    mismatched.java.parameters = {JavaParameter{usdt::kDoubleBits, "double", "total"}};
    description.sites = {named, unnamed, mismatched};
    return description;
}

usdt::ObjectImage built(const usdt::ObjectDescription &description, size_t page = 4096) {
    usdt::ObjectImage image;
    std::string error;
    EXPECT_TRUE(usdt::buildObject(description, page, &image, &error)) << error;
    return image;
}

std::string writtenTo(usdttest::TempDirectory &directory, const usdt::ObjectImage &image, const std::string &name) {
    const std::string path = directory.path() + "/" + name;
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
    EXPECT_GE(fd, 0) << path;
    std::string error;
    EXPECT_TRUE(usdt::writeImage(fd, image, &error)) << error;
    close(fd);
    return path;
}

std::vector<std::string> kindsAndNames(const usdt::ProbeSectionSite &site) {
    std::vector<std::string> described;
    for (const JavaParameter &parameter : site.java.parameters) {
        described.push_back(std::string(1, static_cast<char>(parameter.kind)) + " " + parameter.type + " " +
                            parameter.name);
    }
    return described;
}

class ProbeSection : public ::testing::TestWithParam<usdt::Architecture> {};

TEST_P(ProbeSection, EveryObjectCarriesEachSitesJavaNamesInTheNotesOrderUnloaded) {
    usdttest::TempDirectory directory;
    const std::string path = writtenTo(directory, built(describedShop(GetParam())), "shop.so");
    const usdttest::ReadObject object = usdttest::readObject(path);
    ASSERT_TRUE(object.valid) << object.error;
    const usdttest::ReadSection *section = object.section(usdt::kProbeSectionName);
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(section->header.sh_flags & SHF_ALLOC, 0u) << "the section is for readers of the file, not loaded";
    usdt::ProbeSection decoded;
    std::string error;
    ASSERT_TRUE(usdt::decodeProbeSection(section->bytes.data(), section->bytes.size(), &decoded, &error)) << error;
    EXPECT_EQ(decoded.provider, "shop");
    ASSERT_EQ(decoded.sites.size(), object.notes.size());
    for (size_t site = 0; site < object.notes.size(); site++) {
        EXPECT_EQ(decoded.sites[site].probe, object.notes[site].name) << site;
    }
    EXPECT_EQ(decoded.sites[0].function, "checkout");
    EXPECT_EQ(decoded.sites[0].java.interfaceName, "shop.Orders$Probes");
    EXPECT_EQ(decoded.sites[0].java.method, "orderStart");
    EXPECT_EQ(decoded.sites[0].java.descriptor, "(JLjava/lang/String;)V");
    EXPECT_EQ(kindsAndNames(decoded.sites[0]),
              (std::vector<std::string>{"i long order", "s java.lang.String customer"}));
    EXPECT_TRUE(decoded.sites[1].java.method.empty() && decoded.sites[1].java.parameters.empty());
    EXPECT_EQ(decoded.sites[2].java.method, "retry");
    EXPECT_EQ(kindsAndNames(decoded.sites[2]), (std::vector<std::string>{"u  ", "i  "}))
        << "parameters that do not match the arguments give way to the notes' kinds";
}

TEST_P(ProbeSection, TheSameDescriptionGivesTheSameBytesAndEveryJavaNameIsPartOfTheContent) {
    const usdt::ObjectImage first = built(describedShop(GetParam()));
    EXPECT_EQ(first.bytes, built(describedShop(GetParam())).bytes);
    struct Change {
        const char *what;
        void (*apply)(usdt::ObjectDescription &);
    } const kChanges[] = {
        {"a parameter's name", [](usdt::ObjectDescription &d) { d.sites[0].java.parameters[1].name = "buyer"; }},
        {"a parameter's type", [](usdt::ObjectDescription &d) { d.sites[0].java.parameters[1].type = "Object"; }},
        {"the interface", [](usdt::ObjectDescription &d) { d.sites[0].java.interfaceName = "shop.Orders2"; }},
        {"the method", [](usdt::ObjectDescription &d) { d.sites[1].java.method = "orderEnd"; }},
        {"the function", [](usdt::ObjectDescription &d) { d.sites[1].function = "close"; }},
    };
    for (const Change &change : kChanges) {
        usdt::ObjectDescription description = describedShop(GetParam());
        change.apply(description);
        EXPECT_NE(built(description).digest, first.digest) << change.what;
    }
}

INSTANTIATE_TEST_SUITE_P(Architectures, ProbeSection,
                         ::testing::Values(usdt::Architecture::X86_64, usdt::Architecture::AARCH64),
                         [](const ::testing::TestParamInfo<usdt::Architecture> &info) {
                             return std::string(info.param == usdt::Architecture::X86_64 ? "x86_64" : "aarch64");
                         });

TEST(ProbeSectionDecoding, RefusesWhatIsNotAWholeSectionOfItsVersion) {
    usdt::ProbeSection section;
    section.provider = "shop";
    section.sites.push_back(usdt::ProbeSectionSite{"order-start", "checkout", {}});
    section.sites[0].java.parameters = {JavaParameter{usdt::kSignedInteger, "long", "order"}};
    const std::vector<unsigned char> whole = usdt::encodeProbeSection(section);
    usdt::ProbeSection decoded;
    std::string error;
    ASSERT_TRUE(usdt::decodeProbeSection(whole.data(), whole.size(), &decoded, &error)) << error;
    EXPECT_EQ(decoded.sites.size(), 1u);
    // Every shorter prefix ends before what it claims.
    for (size_t size = 0; size < whole.size(); size++) {
        EXPECT_FALSE(usdt::decodeProbeSection(whole.data(), size, &decoded, &error)) << size;
    }
    struct Case {
        const char *what;
        size_t at;
        unsigned char value;
        const char *error;
    } const kCases[] = {
        {"another magic", 0, 'V', "not a probe section"},
        {"a later version", 8, 2, "probe section version 2, not 1"},
        {"more sites than bytes", 15, 0x7f, "truncated probe section"},
    };
    for (const Case &broken : kCases) {
        std::vector<unsigned char> bytes = whole;
        bytes[broken.at] = broken.value;
        EXPECT_FALSE(usdt::decodeProbeSection(bytes.data(), bytes.size(), &decoded, &error)) << broken.what;
        EXPECT_EQ(error, broken.error) << broken.what;
    }
}

TEST(VetlProbesReader, ReadsTheWritersNotesAsFileOffsetsAndItsSection) {
    usdttest::TempDirectory directory;
    for (usdt::Architecture architecture : {usdt::Architecture::X86_64, usdt::Architecture::AARCH64}) {
        for (size_t page : {size_t{4096}, size_t{65536}}) {
            const usdt::ObjectImage image = built(describedShop(architecture), page);
            const std::string path = writtenTo(
                directory, image,
                "shop-" + std::to_string(page) + "-" + std::to_string(static_cast<int>(architecture)) + ".so");
            int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            vetlprobes::ProbeObject object;
            std::string error;
            ASSERT_TRUE(vetlprobes::readProbeObject(fd, &object, &error)) << error;
            close(fd);
            ASSERT_EQ(object.notes.size(), 3u);
            ASSERT_TRUE(object.hasSection) << object.sectionProblem;
            const size_t probeOffset = usdt::stubFormat(architecture).probeOffset;
            const usdt::ObjectDescription description = describedShop(architecture);
            for (size_t site = 0; site < 3; site++) {
                const vetlprobes::ProbeNote &note = object.notes[site];
                EXPECT_EQ(note.provider, "shop");
                EXPECT_EQ(note.name, description.probeNames[description.sites[site].semaphore]);
                EXPECT_EQ(note.operands, usdt::argumentOperands(architecture, description.sites[site].arguments));
                // The layout's addresses are file offsets in the writer's layout.
                EXPECT_EQ(note.pcOffset, image.layout.stubs[site] + probeOffset) << site;
                EXPECT_EQ(note.semaphoreOffset, image.layout.semaphores[description.sites[site].semaphore]) << site;
            }
            EXPECT_EQ(object.section.sites[0].java.parameters[1].name, "customer");
        }
    }
}

TEST(VetlProbesReader, TellsTheHostsObjectNamesFromOthers) {
    struct Case {
        const char *name;
        bool ours;
    } const kCases[] = {
        {"shop-0123456789abcdef.so", true},    {"a-b-ffffffffffffffff.so", true},
        {"-0123456789abcdef.so", false},       {"shop-0123456789ABCDEF.so", false},
        {"shop-0123456789abcde.so", false},    {"shop_0123456789abcdef.so", false},
        {"shop-0123456789abcdef.so.1", false}, {"libc.so.6", false},
    };
    for (const Case &name : kCases) {
        EXPECT_EQ(vetlprobes::isObjectName(name.name), name.ours) << name.name;
    }
}

TEST(VetlProbesReader, EveryOperandBecomesAFetchArgumentOfUprobeEvents) {
    struct Case {
        const char *operand;
        bool text;
        const char *fetch;
    } const kCases[] = {
        {"-8@%rdi", false, "%di:s64"},
        {"8@%rsi", false, "%si:u64"},
        {"8@%rsi", true, "+0(%si):string"},
        {"-8@%r8", false, "%r8:s64"},
        {"8@%r9", false, "%r9:u64"},
        {"-8@16(%rbp)", false, "+16(%bp):s64"},
        {"8@56(%rbp)", true, "+0(+56(%bp)):string"},
        {"-8@x0", false, "%x0:s64"},
        {"8@x7", false, "%x7:u64"},
        {"-8@[x29, 16]", false, "+16(%x29):s64"},
        {"8@[x29, 40]", true, "+0(+40(%x29)):string"},
        {"garbage", false, ""},
    };
    for (const Case &operand : kCases) {
        EXPECT_EQ(vetlprobes::fetchOf(operand.operand, operand.text), operand.fetch) << operand.operand;
    }
}

// The probe program publishes "vetltest" (tick, tock) from a file of the
// run's object directory: the scan of its pid finds it there, and --attach
// and --perf name that file.
TEST(VetlProbesReader, ListsAProcessThatMapsAnObjectAndNamesItsFileForTracers) {
    usdttest::ChildProcess program = usdttest::ChildProcess::probeProgram({"wait"});
    ASSERT_FALSE(program.object().empty());
    const vetlprobes::ScanResult scan = vetlprobes::scanProcesses({program.pid(), 999999999});
    ASSERT_EQ(scan.processes.size(), 1u);
    const vetlprobes::ScannedProcess &process = scan.processes[0];
    EXPECT_EQ(process.pid, program.pid());
    ASSERT_EQ(process.objects.size(), 1u);
    EXPECT_EQ(process.objects[0].path, program.object());
    EXPECT_FALSE(process.objects[0].memoryFile);
    EXPECT_TRUE(process.objects[0].object.hasSection);
    ASSERT_EQ(scan.problems.size(), 1u) << "the pid that does not exist";
    EXPECT_EQ(scan.problems[0].pid, 999999999);
    EXPECT_EQ(scan.problems[0].reason, "no such process");

    vetlprobes::ProbePattern pattern;
    ASSERT_TRUE(vetlprobes::parsePattern("vetltest:t?ck", &pattern));
    EXPECT_EQ(vetlprobes::attachList(scan, pattern), "usdt:" + program.object() + ":vetltest:t?ck");
    const std::string events = vetlprobes::perfEvents(scan, pattern);
    EXPECT_EQ(events.substr(0, events.find(' ')), "p:sdt_vetltest/tick") << events;
    EXPECT_NE(events.find("\np:sdt_vetltest/tock " + program.object() + ":0x"), std::string::npos) << events;
    ASSERT_TRUE(vetlprobes::parsePattern("vetltest:none", &pattern));
    EXPECT_EQ(vetlprobes::attachList(scan, pattern), "");
    for (const char *malformed : {"vetltest", ":tick", "vetltest:", "a:b:c"}) {
        EXPECT_FALSE(vetlprobes::parsePattern(malformed, &pattern)) << malformed;
    }
    program.finish();
}

// One file that a process of this mount namespace and one of another map:
// listed for each, by its own path and through the other's root, and given
// to tracers once, by the path that does not go through /proc.
TEST(VetlProbesReader, AFileMappedAcrossMountNamespacesIsOneForTracersByItsOwnPath) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "a mount namespace of its own needs root";
    }
    // unshare runs the program in its own process: its pid is the program's.
    usdttest::ChildProcess inOther("unshare", {"-m", "--", usdttest::probeProgram, "wait"});
    std::string line;
    ASSERT_TRUE(inOther.readLine(&line)) << "unshare -m failed";
    usdttest::ChildProcess here = usdttest::ChildProcess::probeProgram({"wait"});
    ASSERT_EQ(line.substr(line.find(' ') + 1), here.object()) << line;
    const vetlprobes::ScanResult scan = vetlprobes::scanProcesses({inOther.pid(), here.pid()});
    ASSERT_EQ(scan.processes.size(), 2u);
    ASSERT_EQ(scan.processes[0].pid, std::min(inOther.pid(), here.pid()));
    for (const vetlprobes::ScannedProcess &process : scan.processes) {
        ASSERT_EQ(process.objects.size(), 1u);
        const bool other = process.pid == inOther.pid();
        EXPECT_EQ(process.otherMountNamespace, other);
        EXPECT_EQ(process.objects[0].path,
                  other ? "/proc/" + std::to_string(process.pid) + "/root" + here.object() : here.object());
    }
    vetlprobes::ProbePattern pattern;
    ASSERT_TRUE(vetlprobes::parsePattern("vetltest:tick", &pattern));
    EXPECT_EQ(vetlprobes::attachList(scan, pattern), "usdt:" + here.object() + ":vetltest:tick");
    // The later child holds the earlier one's input too: it goes first.
    here.finish();
    inOther.finish();
}

}  // namespace
