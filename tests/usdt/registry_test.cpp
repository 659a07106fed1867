// The registry without a JVM: one object per provider in the private
// directory (or a memfd), enabled and firing gated by the semaphores a tracer
// raises, the arguments as a stub receives them, and nothing left behind.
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
std::vector<std::array<uint64_t, usdt::kMaxArguments>> calls;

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
    struct stat status;
    return lstat(path.c_str(), &status) == 0;
}

std::string baseName(const std::string &path) { return path.substr(path.rfind('/') + 1); }

class Registry : public ::testing::Test {
  protected:
    void SetUp() override {
        std::lock_guard<std::mutex> guard(callsLock);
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
            ASSERT_TRUE(usdttest::redirectStub(stub, recordCall));
        }
    }

    char start = 0, retry = 0, end = 0, other = 0;  // their addresses are the method keys
};

TEST_F(Registry, EachProviderIsAnObjectInThePrivateDirectoryUntilDisposed) {
    usdt::Registry registry;
    usdt::ActivationRequest request = shop();
    request.providers.push_back(usdt::ProviderRequest{"empty", {}});  // nothing to attach to: no object
    request.providers.push_back(usdt::ProviderRequest{"db", {usdt::ProbeRequest{&other, "q", "query", {}}}});
    int64_t first = activate(registry, request);
    int64_t second = activate(registry, shop("second"));
    EXPECT_GT(second, first);

    std::string directory = usdt::objectDirectory();
    ASSERT_FALSE(directory.empty());
    EXPECT_EQ(baseName(directory), std::to_string(getpid()));
    struct stat status;
    ASSERT_EQ(stat(directory.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);

    std::vector<std::string> objects = registry.objects();
    ASSERT_EQ(objects.size(), 3u);
    const char *prefixes[] = {"my_app.shop.", "my_app.db.", "second.shop."};
    const char *providers[] = {"shop", "db", "shop"};
    for (size_t index = 0; index < objects.size(); index++) {
        SCOPED_TRACE(objects[index]);
        EXPECT_EQ(objects[index].substr(0, directory.size() + 1), directory + "/");
        EXPECT_EQ(baseName(objects[index]).rfind(prefixes[index], 0), 0u);
        EXPECT_EQ(objects[index].substr(objects[index].size() - 3), ".so");
        EXPECT_TRUE(exists(objects[index]));
        EXPECT_TRUE(usdttest::mapped(objects[index]));
        usdttest::ReadObject object = usdttest::readObject(objects[index]);
        ASSERT_TRUE(object.valid);
        ASSERT_FALSE(object.notes.empty());
        EXPECT_EQ(object.notes[0].provider, providers[index]);
    }

    registry.dispose(first);
    for (size_t index = 0; index < 2; index++) {
        EXPECT_FALSE(exists(objects[index])) << objects[index];
        EXPECT_FALSE(usdttest::mapped(objects[index])) << objects[index];
    }
    EXPECT_EQ(registry.objects(), std::vector<std::string>{objects[2]});
    registry.dispose(first);  // twice, and unknown handles: nothing happens
    registry.dispose(0);
    registry.dispose(12345);
    EXPECT_EQ(registry.objects(), std::vector<std::string>{objects[2]});
    registry.dispose(second);
    EXPECT_FALSE(exists(objects[2]));
    EXPECT_TRUE(registry.objects().empty());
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
    EXPECT_EQ(callCount(), 2u);
}

TEST_F(Registry, AMethodInTwoActivationsFiresTheSitesWhoseSemaphoreIsRaised) {
    usdt::Registry registry;
    activate(registry, shop("one"));
    int64_t second = activate(registry, shop("two"));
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
    EXPECT_EQ(callCount(), 3u);

    registry.dispose(second);  // the first activation's site stays
    EXPECT_TRUE(registry.isEnabled(&start));
    EXPECT_TRUE(registry.fire(&start, arguments));
    EXPECT_EQ(callCount(), 4u);
}

TEST_F(Registry, ARefusedActivationGeneratesNothing) {
    usdt::Registry registry;
    std::string directory = usdt::objectDirectory();
    std::vector<std::string> before = usdttest::TempDirectory::entries(directory);
    usdt::ActivationRequest request = shop();
    request.providers.push_back(
        usdt::ProviderRequest{"db", {usdt::ProbeRequest{&other, "", "bad name", {}}}});  // after a good one
    usdt::ActivationOutcome outcome = registry.activate(request);
    EXPECT_EQ(outcome.handle, 0);
    EXPECT_EQ(outcome.refusal, "db:bad name: the probe name contains whitespace");
    EXPECT_TRUE(registry.objects().empty());
    EXPECT_EQ(usdttest::TempDirectory::entries(directory), before);
    EXPECT_FALSE(registry.isEnabled(&start));
}

TEST_F(Registry, MemfdObjectsLoadThroughTheProcessIdPathAndAreClosedAtDispose) {
    usdt::RegistryOptions options;
    options.memfdOnly = true;
    usdt::Registry registry(options);
    int64_t handle = activate(registry, shop());
    const std::string path = registry.objects().at(0);
    const std::string prefix = "/proc/" + std::to_string(getpid()) + "/fd/";
    ASSERT_EQ(path.rfind(prefix, 0), 0u) << path;  // never /proc/self: a debugger would read its own
    char target[256] = {};
    ASSERT_GT(readlink(path.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target).rfind("/memfd:", 0), 0u) << target;
    const std::string memfdName = std::string(target).substr(7, std::string(target).find(" (deleted)") - 7);
    EXPECT_TRUE(usdttest::mapped("/memfd:" + memfdName));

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
    EXPECT_TRUE(length < 0 || std::string(after).find(memfdName) == std::string::npos) << after;
}

TEST(ObjectFiles, TheSweepRemovesDirectoriesOfEndedProcessesOnly) {
    std::string own = usdt::objectDirectory();
    ASSERT_FALSE(own.empty());
    std::string parent = own.substr(0, own.rfind('/'));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        _exit(0);
    }
    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    std::string dead = parent + "/" + std::to_string(child);
    std::string alive = parent + "/" + std::to_string(getppid());
    bool aliveExisted = exists(alive);
    for (const std::string &directory : {dead, alive}) {
        mkdir(directory.c_str(), 0700);
        int fd = open((directory + "/left.so").c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0) << directory;
        close(fd);
    }
    EXPECT_GE(usdt::sweepDeadProcesses(parent), 1);
    EXPECT_FALSE(exists(dead));
    EXPECT_TRUE(exists(alive + "/left.so"));
    EXPECT_TRUE(exists(own));
    unlink((alive + "/left.so").c_str());
    if (!aliveExisted) {
        rmdir(alive.c_str());
    }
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
        std::vector<std::string> arguments = {"-u", "XDG_RUNTIME_DIR", "TMPDIR=" + mountPoint.path(),
                                              usdttest::probeProgram};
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
        const std::string directory = mountPoint.path() + "/vetl-usdt-" + std::to_string(geteuid()) + "/" + pid;
        EXPECT_TRUE(exists(directory)) << directory;
        EXPECT_TRUE(usdttest::TempDirectory::entries(directory).empty());
        if (trace) {
            usdttest::ChildProcess bpftrace(
                "timeout", {"120", "bpftrace", "-p", pid, "-e",
                            "BEGIN { printf(\"ready\\n\"); } usdt:*:vetltest:tick { @ticks = count(); } "
                            "usdt:*:vetltest:tock { exit(); }"});
            std::string log;
            while (bpftrace.readLine(&line) && line != "ready") {
                log += line + "\n";
            }
            ASSERT_EQ(line, "ready") << log;
            ASSERT_TRUE(program.readLine(&line));
            EXPECT_EQ(line, "enabled");
            program.write("go\n");
            std::string output = bpftrace.readAll();
            bpftrace.finish();
            EXPECT_NE(output.find("@ticks: 100\n"), std::string::npos) << output;
        }
        int status = program.finish();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    EXPECT_EQ(system(("umount " + mountPoint.path()).c_str()), 0);
}

TEST(ObjectFiles, ExitRemovesTheFilesAndAKilledProcessIsSweptLater) {
    ASSERT_FALSE(usdttest::probeProgram.empty()) << "usage: <test> <probe program> <host module>";
    usdttest::ChildProcess exiting = usdttest::ChildProcess::probeProgram({"exit"});
    ASSERT_FALSE(exiting.object().empty());
    std::string exitingDirectory = exiting.object().substr(0, exiting.object().rfind('/'));
    int status = exiting.finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(exists(exiting.object()));
    EXPECT_FALSE(exists(exitingDirectory));

    usdttest::ChildProcess killed = usdttest::ChildProcess::probeProgram({"wait"});
    ASSERT_FALSE(killed.object().empty());
    std::string killedDirectory = killed.object().substr(0, killed.object().rfind('/'));
    kill(killed.pid(), SIGKILL);
    killed.finish();
    EXPECT_TRUE(exists(killed.object()));  // nothing runs at a kill
    usdt::sweepDeadProcesses(killedDirectory.substr(0, killedDirectory.rfind('/')));
    EXPECT_FALSE(exists(killedDirectory));
}

}  // namespace
