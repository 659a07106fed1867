// The registry without a JVM: one object per provider, named by its content
// in the object directory (or a memfd) and shared by the activations of the
// process and by processes, enabled and firing gated by the semaphores a
// tracer raises, and the arguments as a stub receives them.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <libgen.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <mutex>
#include <string>
#include <vector>

#include "elf_reader.h"
#include "loaded_object.h"
#include "child_process.h"
#include "object_files.h"
#include "test_files.h"
#include "usdt_registry.h"

namespace {

using usdt::ArgumentKind;

// The calls that reached a redirected stub.
std::mutex callsLock;
// One entry per stub call, its twelve words in parameter order. The vector is global because
// recordCall has no other way to hand its words to a test. Tests read it without the lock only
// after a fire on their own thread has returned.
std::vector<std::array<uint64_t, usdt::kMaxArguments>> calls;

// Takes the words as twelve plain integer parameters, so the platform's calling convention decides
// which arrive in registers and which on the stack. An argument that a stub's caller puts in the
// wrong place therefore shows up as a wrong word in calls.
void recordCall(uint64_t a, uint64_t b, uint64_t c, uint64_t d, uint64_t e, uint64_t f, uint64_t g, uint64_t h,
                uint64_t i, uint64_t j, uint64_t k, uint64_t l) {
    std::lock_guard<std::mutex> guard(callsLock);
    calls.push_back({a, b, c, d, e, f, g, h, i, j, k, l});
}

size_t callCount() {
    std::lock_guard<std::mutex> guard(callsLock);
    return calls.size();
}

bool exists(const std::string &path) {
    // lstat does not follow links, so a symbolic link counts as existing even when its target is
    // gone.
    struct stat status;
    return lstat(path.c_str(), &status) == 0;
}

std::string baseName(const std::string &path) { return path.substr(path.rfind('/') + 1); }

// Gives each test the method keys, a standard request and the recorder. Tests create their own
// usdt::Registry, so handles and loaded objects do not carry over from one to the next, but object
// files stay in the directory, and a test may find those of an earlier one.
class Registry : public ::testing::Test {
  protected:
    void SetUp() override {
        std::lock_guard<std::mutex> guard(callsLock);
        // The tests of one run share the process, so without this the counts of an earlier test
        // would be added to the next.
        calls.clear();
    }

    // "shop": start twice (two methods, one probe name), then end.
    usdt::ActivationRequest shop(const std::string &module = "my app") {
        usdt::ActivationRequest request;
        request.module = module;
        request.providers.push_back(usdt::ProviderRequest{
            "shop",
            {usdt::ProbeRequest{&start, "checkout", "order-start", {ArgumentKind::SIGNED, ArgumentKind::UNSIGNED}},
             usdt::ProbeRequest{&retry, "retry", "order-start", {ArgumentKind::SIGNED, ArgumentKind::UNSIGNED}},
             usdt::ProbeRequest{&end, "", "order-end", {}}}});
        return request;
    }

    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. After a
    // failure the test goes on with handle 0, which stands for no activation.
    int64_t activate(usdt::Registry &registry, const usdt::ActivationRequest &request) {
        usdt::ActivationOutcome outcome = registry.activate(request);
        EXPECT_NE(outcome.handle, 0) << outcome.refusal << outcome.failure;
        EXPECT_EQ(outcome.refusal, "");
        EXPECT_EQ(outcome.failure, "");
        return outcome.handle;
    }

    // Redirects every stub of the object to the recorder.
    void record(const std::string &path) {
        for (uintptr_t stub : usdttest::stubsOf(path)) {
            // A failed ASSERT leaves only this helper, not the test that called it.
            ASSERT_TRUE(usdttest::redirectStub(stub, recordCall));
        }
    }

    // The values are never read; what matters is that the four addresses differ. No probe of
    // shop() uses other, so it serves as an unknown method or as the key of another provider.
    char start = 0, retry = 0, end = 0, other = 0;  // their addresses are the method keys
};

TEST_F(Registry, EachProviderIsAnObjectNamedByItsContentThatActivationsShare) {
    usdt::Registry registry;
    usdt::ActivationRequest request = shop();
    request.providers.push_back(usdt::ProviderRequest{"empty", {}});  // nothing to attach to: no object
    request.providers.push_back(usdt::ProviderRequest{"db", {usdt::ProbeRequest{&other, "q", "query", {}}}});
    int64_t first = activate(registry, request);
    int64_t second = activate(registry, shop("second"));  // the module names nothing
    EXPECT_GT(second, first);

    const std::string directory = usdttest::defaultObjectDirectory();
    struct stat status;
    ASSERT_EQ(stat(directory.c_str(), &status), 0);
    // Only the owner may list, enter or change the directory; the mask drops the file type bits
    // from st_mode.
    EXPECT_EQ(status.st_mode & 0777, 0700u);

    std::vector<std::string> objects = registry.objects();
    // objects() lists by activation and repeats what is shared: shop and db from the first, then
    // shop from the second. loadedObjects() counts distinct objects, hence 2 below.
    ASSERT_EQ(objects.size(), 3u);
    EXPECT_EQ(objects[0], objects[2]) << "one provider, one object, whatever the activation";
    EXPECT_NE(objects[0], objects[1]);
    EXPECT_EQ(registry.loadedObjects(), 2u);
    const char *providers[] = {"shop", "db"};
    for (size_t index = 0; index < 2; index++) {
        SCOPED_TRACE(objects[index]);
        // The slash is part of the comparison, so a sibling directory whose name merely begins the
        // same way does not match.
        EXPECT_EQ(objects[index].substr(0, directory.size() + 1), directory + "/");
        usdttest::ReadObject object = usdttest::readObject(objects[index]);
        ASSERT_TRUE(object.valid);
        ASSERT_FALSE(object.notes.empty());
        EXPECT_EQ(object.notes[0].provider, providers[index]);
        // <provider>-<16 hex>.so, the hex the start of the build-id.
        ASSERT_EQ(object.buildIds.size(), 1u);
        EXPECT_EQ(baseName(objects[index]),
                  std::string(providers[index]) + "-" + object.buildIds[0].substr(0, 16) + ".so");
        EXPECT_TRUE(usdttest::mapped(objects[index]));
        ASSERT_EQ(stat(objects[index].c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0500u) << "never written once named";
    }

    // This drops one of two uses of shop's object and the only use of db's, so just the latter may
    // be unmapped.
    registry.dispose(first);
    EXPECT_TRUE(usdttest::mapped(objects[0])) << "the second activation still uses shop's object";
    EXPECT_FALSE(usdttest::mapped(objects[1])) << "db's object is unloaded";
    EXPECT_TRUE(exists(objects[1])) << "and its file stays, for other processes and later activations";
    EXPECT_EQ(registry.objects(), std::vector<std::string>{objects[2]});
    registry.dispose(first);  // twice, and unknown handles: nothing happens
    registry.dispose(0);
    registry.dispose(12345);
    EXPECT_EQ(registry.objects(), std::vector<std::string>{objects[2]});
    registry.dispose(second);
    EXPECT_FALSE(usdttest::mapped(objects[0]));
    EXPECT_TRUE(exists(objects[0]));
    EXPECT_TRUE(registry.objects().empty());
    EXPECT_EQ(registry.loadedObjects(), 0u);

    // Activated again: the same file, found and checked, not written again.
    struct stat before, after;
    ASSERT_EQ(stat(objects[0].c_str(), &before), 0);
    int64_t again = activate(registry, shop());
    EXPECT_EQ(registry.objects(), std::vector<std::string>{objects[0]});
    ASSERT_EQ(stat(objects[0].c_str(), &after), 0);
    // An unchanged inode shows that the existing file was used, not replaced by a new one of the
    // same name.
    EXPECT_EQ(before.st_ino, after.st_ino);
    registry.dispose(again);
}

TEST_F(Registry, ASemaphoreGatesEnabledAndFiringForEverySiteOfItsName) {
    usdt::Registry registry;
    activate(registry, shop());
    const std::string path = registry.objects().at(0);
    uint16_t *orderStart = usdttest::semaphoreOf(path, "order-start");
    uint16_t *orderEnd = usdttest::semaphoreOf(path, "order-end");
    ASSERT_TRUE(orderStart != nullptr && orderEnd != nullptr);
    record(path);
    // All twelve words reach the stub: those past the argument registers on the stack.
    const uint64_t arguments[usdt::kMaxArguments] = {static_cast<uint64_t>(-5), 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
                                                     static_cast<uint64_t>(-12)};

    // With the semaphores at zero, the methods of shop() must behave just like other, which the
    // registry does not know: not enabled, and no stub reached.
    for (char *method : {&start, &retry, &end, &other}) {
        EXPECT_FALSE(registry.isEnabled(method));
        EXPECT_FALSE(registry.fire(method, arguments));
    }
    EXPECT_EQ(callCount(), 0u);

    usdttest::setSemaphore(orderStart, 1);
    EXPECT_TRUE(registry.isEnabled(&start));
    EXPECT_TRUE(registry.isEnabled(&retry));  // the same probe name: the same semaphore
    EXPECT_FALSE(registry.isEnabled(&end));
    EXPECT_FALSE(registry.isEnabled(&other));
    EXPECT_TRUE(registry.fire(&start, arguments));
    EXPECT_FALSE(registry.fire(&end, arguments));
    // Still one call: retry's site has the same raised semaphore, but a firing goes by method, and
    // the firing of end was held back.
    ASSERT_EQ(callCount(), 1u);
    EXPECT_EQ(calls[0], (std::array<uint64_t, usdt::kMaxArguments>{static_cast<uint64_t>(-5), 2, 3, 4, 5, 6, 7, 8, 9,
                                                                   10, 11, static_cast<uint64_t>(-12)}));

    // Any non-zero count means attached: it counts locations, not tracers.
    usdttest::setSemaphore(orderStart, 3);
    EXPECT_TRUE(registry.isEnabled(&start));
    usdttest::setSemaphore(orderStart, 0);
    usdttest::setSemaphore(orderEnd, 1);
    EXPECT_FALSE(registry.isEnabled(&start));
    EXPECT_TRUE(registry.isEnabled(&end));
    EXPECT_TRUE(registry.fire(&end, arguments));
    EXPECT_FALSE(registry.fire(&retry, arguments));
    // Only the firing of end was added to the earlier one; retry's was held back, as order-start
    // is at 0 again.
    EXPECT_EQ(callCount(), 2u);
}

TEST_F(Registry, AMethodInTwoActivationsFiresTheSitesWhoseSemaphoreIsRaised) {
    usdt::Registry registry;
    activate(registry, shop());
    // Another provider that ties the same method to a probe of its own.
    usdt::ActivationRequest bank;
    // The probe name is the same as in shop, but each provider has its own object and so its own
    // semaphore, which lets the test raise them one at a time.
    bank.providers.push_back(
        usdt::ProviderRequest{"bank", {usdt::ProbeRequest{&start, "", "order-start", {ArgumentKind::SIGNED}}}});
    int64_t second = activate(registry, bank);
    std::vector<std::string> objects = registry.objects();
    ASSERT_EQ(objects.size(), 2u);
    record(objects[0]);
    record(objects[1]);
    const uint64_t arguments[usdt::kMaxArguments] = {7};

    usdttest::setSemaphore(usdttest::semaphoreOf(objects[1], "order-start"), 1);
    EXPECT_TRUE(registry.fire(&start, arguments));
    EXPECT_EQ(callCount(), 1u);
    usdttest::setSemaphore(usdttest::semaphoreOf(objects[0], "order-start"), 1);
    EXPECT_TRUE(registry.fire(&start, arguments));
    // With both semaphores raised, one fire reaches two stubs, so the count goes from 1 to 3 while
    // the result is still a single true.
    EXPECT_EQ(callCount(), 3u);

    registry.dispose(second);  // the first activation's site stays
    EXPECT_TRUE(registry.isEnabled(&start));
    EXPECT_TRUE(registry.fire(&start, arguments));
    EXPECT_EQ(callCount(), 4u);
}

TEST_F(Registry, TwoActivationsOfOneProviderFireItsStubOncePerCall) {
    usdt::Registry registry;
    int64_t first = activate(registry, shop("one"));
    int64_t second = activate(registry, shop("two"));
    const std::string path = registry.objects().at(0);
    record(path);
    usdttest::setSemaphore(usdttest::semaphoreOf(path, "order-start"), 1);
    const uint64_t arguments[usdt::kMaxArguments] = {7};
    EXPECT_TRUE(registry.fire(&start, arguments));
    // Both activations tie start to the same stub, and one fire must call it once, not once per
    // activation. Otherwise a tracer would count double as soon as a provider is activated twice.
    EXPECT_EQ(callCount(), 1u) << "a tracer sees one firing per call";
    registry.dispose(first);
    EXPECT_TRUE(registry.fire(&start, arguments));
    EXPECT_EQ(callCount(), 2u);
    registry.dispose(second);
    // The semaphore was never lowered, so this false comes from the method having no site left.
    EXPECT_FALSE(registry.fire(&start, arguments));
}

TEST_F(Registry, ARefusedActivationGeneratesNothing) {
    usdt::Registry registry;
    const std::string directory = usdttest::defaultObjectDirectory();
    // Compared with a listing taken beforehand, not with an empty one, because files of earlier
    // activations stay in the directory.
    std::vector<std::string> before = usdttest::TempDirectory::entries(directory);
    usdt::ActivationRequest request = shop();
    request.providers.push_back(
        usdt::ProviderRequest{"db", {usdt::ProbeRequest{&other, "", "bad name", {}}}});  // after a good one
    usdt::ActivationOutcome outcome = registry.activate(request);
    EXPECT_EQ(outcome.handle, 0);
    EXPECT_EQ(outcome.refusal, "db:bad name: the probe name contains whitespace");
    EXPECT_TRUE(registry.objects().empty());
    EXPECT_EQ(usdttest::TempDirectory::entries(directory), before);
    // The good provider of a refused request must not stay active either: a request takes effect
    // as a whole or not at all.
    EXPECT_FALSE(registry.isEnabled(&start));
}

TEST_F(Registry, MemfdObjectsLoadThroughTheProcessIdPathAndAreClosedAtDispose) {
    usdt::RegistryOptions options;
    options.memfdOnly = true;
    usdt::Registry registry(options);
    const auto filesBefore = usdttest::TempDirectory::entries(usdttest::defaultObjectDirectory());
    int64_t handle = activate(registry, shop());
    const std::string path = registry.objects().at(0);
    const std::string prefix = "/proc/" + std::to_string(getpid()) + "/fd/";
    ASSERT_EQ(path.rfind(prefix, 0), 0u) << path;  // never /proc/self: a debugger would read its own
    char target[256] = {};
    // readlink writes no terminator; the zeroed buffer and the size less one provide it.
    ASSERT_GT(readlink(path.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target).rfind("/memfd:", 0), 0u) << target;
    // 7 is the length of "/memfd:". From "/memfd:shop-0123.so (deleted)" the suffix is found at
    // 19, and 19 - 7 = 12 characters give "shop-0123.so".
    const std::string memfdName = std::string(target).substr(7, std::string(target).find(" (deleted)") - 7);
    EXPECT_EQ(memfdName.rfind("shop-", 0), 0u) << "named as its file would be: " << memfdName;
    EXPECT_TRUE(usdttest::mapped("/memfd:" + memfdName));
    EXPECT_EQ(usdttest::TempDirectory::entries(usdttest::defaultObjectDirectory()), filesBefore) << "no file written";

    record(path);
    usdttest::setSemaphore(usdttest::semaphoreOf(path, "order-start"), 1);
    const uint64_t arguments[usdt::kMaxArguments] = {1};
    EXPECT_TRUE(registry.fire(&retry, arguments));
    EXPECT_EQ(callCount(), 1u);

    int fd = atoi(path.c_str() + prefix.size());
    registry.dispose(handle);
    EXPECT_FALSE(usdttest::mapped("/memfd:" + memfdName));
    char after[256] = {};
    ssize_t length = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), after, sizeof after - 1);
    // The number may already belong to another file after the close, so a failed readlink and a
    // different target both count as closed.
    EXPECT_TRUE(length < 0 || std::string(after).find(memfdName) == std::string::npos) << after;
}

// Where the directory's file system allows no executable mapping, objects are
// memfds, loaded through /proc/<pid>/fd/N; bpftrace, where it can run, traces
// them by process.
TEST(ObjectFiles, ANoexecDirectoryMakesObjectsMemfdsThatTracersSee) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to mount a noexec file system";
    }
    ASSERT_FALSE(usdttest::probeProgram.empty()) << "usage: <test> <probe program> <host module>";
#ifdef VETL_USDT_EMULATED
    const bool emulated = true;  // under qemu-user, uprobes reach the emulator, not the probe program
#else
    const bool emulated = false;
#endif
    // Whether bpftrace can run here (tests/README.md, Tracers).
    const bool trace = !emulated && system("command -v bpftrace >/dev/null 2>&1") == 0 &&
                       system("mountpoint -q /sys/kernel/tracing || mount -t tracefs nodev /sys/kernel/tracing") == 0;
    usdttest::TempDirectory mountPoint;
    ASSERT_EQ(system(("mount -t tmpfs -o noexec,size=4m tmpfs " + mountPoint.path()).c_str()), 0);
    {
        // The variable is set for the child alone and moves its object directory onto the noexec
        // mount. env replaces itself with the program, so program.pid() is the pid that the
        // program prints.
        std::vector<std::string> arguments = {"XDG_CACHE_HOME=" + mountPoint.path(), usdttest::probeProgram};
        for (const char *argument :
             trace ? std::vector<const char *>{"fire", "100"} : std::vector<const char *>{"wait"}) {
            arguments.push_back(argument);
        }
        usdttest::ChildProcess program("env", arguments);
        std::string line;
        ASSERT_TRUE(program.readLine(&line));
        const std::string pid = std::to_string(program.pid());
        EXPECT_EQ(line.rfind(pid + " /proc/" + pid + "/fd/", 0), 0u) << line;
        // Nothing in the directory there: the object is in memory.
        const std::string directory = mountPoint.path() + "/vetl/usdt";
        EXPECT_TRUE(exists(directory)) << directory;
        EXPECT_TRUE(usdttest::TempDirectory::entries(directory).empty());
        if (trace) {
            // BEGIN reports that the script runs. The program fires tock after its last tick, so
            // exit() there ends the trace once the ticks are counted, and bpftrace then prints the
            // map; timeout bounds the wait if tock never comes.
            usdttest::ChildProcess bpftrace(
                "timeout", {"120", "bpftrace", "-p", pid, "-e",
                            "BEGIN { printf(\"ready\\n\"); } usdt:*:vetltest:tick { @ticks = count(); } "
                            "usdt:*:vetltest:tock { exit(); }"});
            std::string log;
            while (bpftrace.readLine(&line) && line != "ready") {
                log += line + "\n";
            }
            ASSERT_EQ(line, "ready") << log;
            // "enabled" means that the program has seen tick's semaphore raised. Only then does
            // the line "go" release the firing, so no tick is fired before the tracer is attached
            // and missing from the count.
            ASSERT_TRUE(program.readLine(&line));
            EXPECT_EQ(line, "enabled");
            program.write("go\n");
            std::string output = bpftrace.readAll();
            bpftrace.finish();
            // One thread fires 100 times. The newline in the searched text keeps a count such as
            // 1000 from matching.
            EXPECT_NE(output.find("@ticks: 100\n"), std::string::npos) << output;
        }
        int status = program.finish();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    // The program has to have ended by now, because a file system still in use cannot be
    // unmounted; the block above sees to that.
    EXPECT_EQ(system(("umount " + mountPoint.path()).c_str()), 0);
}

// Processes share the file of one content: exit and kill leave it, and no
// process removes what another maps.
TEST(ObjectFiles, ProcessesMapOneFileThatOutlivesEachOfThem) {
    ASSERT_FALSE(usdttest::probeProgram.empty()) << "usage: <test> <probe program> <host module>";
    // Both programs stay alive together, so they use the file at the same time and not one after
    // the other.
    usdttest::ChildProcess first = usdttest::ChildProcess::probeProgram({"wait"});
    usdttest::ChildProcess second = usdttest::ChildProcess::probeProgram({"wait"});
    ASSERT_FALSE(first.object().empty());
    EXPECT_EQ(first.object(), second.object());
    EXPECT_EQ(first.object().rfind(usdttest::defaultObjectDirectory() + "/vetltest-", 0), 0u) << first.object();
    struct stat one, other;
    ASSERT_EQ(stat(first.object().c_str(), &one), 0);

    // SIGKILL leaves the process no chance to clean up, and the program started next exits without
    // disposing; neither may disturb the file that second still maps.
    kill(first.pid(), SIGKILL);
    first.finish();
    usdttest::ChildProcess exiting = usdttest::ChildProcess::probeProgram({"exit"});
    int status = exiting.finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(stat(second.object().c_str(), &other), 0) << "nothing removes a file a live process maps";
    // The same inode also rules out that the third process, which activates the same content, put
    // a new file in place of the old one.
    EXPECT_EQ(one.st_ino, other.st_ino);
    status = second.finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_TRUE(exists(second.object())) << "kept for the next process and for tracers given its path";
}

}  // namespace
