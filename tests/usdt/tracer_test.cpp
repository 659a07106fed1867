// Real tracers against a generated object in a process of its own, as users
// run them: bpftrace attached by process id, and perf's SDT events. Both need
// root (BPF, uprobes) and tracefs; without them the tests skip with the reason.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <regex>
#include <string>

#include "child_process.h"
#include "test_files.h"

namespace {

const char kText[] = "h\xc3\xa9llo \xf0\x9f\x98\x80";  // what the probe program passes

bool haveTool(const char *tool) {
    return system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

#ifdef VETL_USDT_EMULATED
const char *const kEmulated =
    "the programs run under qemu-user emulation: uprobes and ptrace reach the emulator, not the emulated code";
#else
const char *const kEmulated = nullptr;
#endif

// Why tracers cannot run here, or "" when they can: the condition of
// tests/README.md (Tracers), which scripts/lib/bpftrace.sh checks for the scripts.
std::string tracingUnavailable(const char *tool) {
    if (kEmulated != nullptr) {
        return kEmulated;
    }
    if (geteuid() != 0) {
        return "needs root (BPF and uprobes)";
    }
    if (!haveTool(tool)) {
        return std::string(tool) + " is not installed";
    }
    // bpftrace 0.17 and perf find uprobe events in tracefs, at this path only.
    if (system("mountpoint -q /sys/kernel/tracing || mount -t tracefs nodev /sys/kernel/tracing") != 0) {
        return "tracefs is not mounted at /sys/kernel/tracing and cannot be";
    }
    return "";
}

std::string valueAfter(const std::string &output, const std::string &key) {
    size_t at = output.find(key);
    if (at == std::string::npos) {
        return "";
    }
    at += key.size();
    size_t end = output.find('\n', at);
    return output.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

class Bpftrace : public ::testing::TestWithParam<int> {};

// 1 thread, and 32 while activations of another provider come and go.
TEST_P(Bpftrace, SeesEveryFiringWithItsArgumentsAndTheSemaphoreFollowsIt) {
    const int threads = GetParam();
    std::string unavailable = tracingUnavailable("bpftrace");
    if (!unavailable.empty()) {
        GTEST_SKIP() << unavailable;
    }
    ASSERT_FALSE(usdttest::probeProgram.empty()) << "usage: <test> <probe program> <host module>";
    const int count = 2000;
    usdttest::ChildProcess program =
        usdttest::ChildProcess::probeProgram({"fire", std::to_string(count), std::to_string(threads)});
    ASSERT_FALSE(program.object().empty());

    // BEGIN runs once every probe is attached: a semaphore rises before its
    // handler is, so firing waits for "ready". tock closes the run.
    const std::string probe = "usdt:" + program.object() + ":vetltest:";
    const std::string script = "BEGIN { printf(\"ready\\n\"); } " + probe +
                               "tick { @ticks = count(); @sum = sum((int64)arg0); @texts[str(arg1)] = count(); } " +
                               probe + "tock { exit(); }";
    usdttest::ChildProcess bpftrace("timeout", {"240", "bpftrace", "-p", std::to_string(program.pid()), "-e", script});
    std::string line, log;
    while (bpftrace.readLine(&line) && line != "ready") {
        log += line + "\n";
    }
    ASSERT_EQ(line, "ready") << log;
    ASSERT_TRUE(program.readLine(&line));
    ASSERT_EQ(line, "enabled");
    program.write("go\n");
    ASSERT_TRUE(program.readLine(&line));
    EXPECT_EQ(line, "fired " + std::to_string(count * threads));

    std::string output = bpftrace.readAll();
    EXPECT_EQ(bpftrace.finish(), 0) << output;
    EXPECT_EQ(valueAfter(output, "@ticks: "), std::to_string(count * threads)) << output;
    EXPECT_EQ(valueAfter(output, "@sum: "), std::to_string(-count / 2 * threads)) << output;  // of i - count/2
    EXPECT_EQ(valueAfter(output, std::string("@texts[") + kText + "]: "), std::to_string(count * threads)) << output;

    // Detached: the semaphore falls back and firing stops reaching the stub.
    program.closeInput();
    ASSERT_TRUE(program.readLine(&line));
    EXPECT_EQ(line, "semaphore 0");
    int status = program.finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

INSTANTIATE_TEST_SUITE_P(Threads, Bpftrace, ::testing::Values(1, 32));

// bpftrace attached and detached three times while 32 threads fire and other
// activations come and go: every run sees firings, none more than the program
// made, and the program ends cleanly.
TEST(Tracers, BpftraceAttachesAndDetachesWhileThirtyTwoThreadsFire) {
    std::string unavailable = tracingUnavailable("bpftrace");
    if (!unavailable.empty()) {
        GTEST_SKIP() << unavailable;
    }
    ASSERT_FALSE(usdttest::probeProgram.empty()) << "usage: <test> <probe program> <host module>";
    usdttest::ChildProcess program = usdttest::ChildProcess::probeProgram({"run", "32"});
    ASSERT_FALSE(program.object().empty());
    // Each run detaches 400 ms after its first firing, not after attaching:
    // on a loaded machine attaching alone can take longer than that.
    const std::string script = "usdt:" + program.object() +
                               ":vetltest:tick { @ticks = count(); @seen = 1; } "
                               "interval:ms:100 { if (@seen == 1) { @after = @after + 1; } "
                               "if (@after == 4) { exit(); } } "
                               "interval:s:30 { exit(); } END { clear(@seen); clear(@after); }";
    long traced = 0;
    for (int run = 0; run < 3; run++) {
        usdttest::ChildProcess bpftrace("timeout",
                                        {"60", "bpftrace", "-p", std::to_string(program.pid()), "-e", script});
        std::string output = bpftrace.readAll();
        ASSERT_EQ(bpftrace.finish(), 0) << output;
        std::string ticks = valueAfter(output, "@ticks: ");
        ASSERT_FALSE(ticks.empty()) << output;
        EXPECT_GT(atol(ticks.c_str()), 0) << output;
        traced += atol(ticks.c_str());
    }
    program.closeInput();
    std::string line;
    ASSERT_TRUE(program.readLine(&line));
    ASSERT_EQ(line.rfind("fired ", 0), 0u) << line;
    EXPECT_GE(atol(line.c_str() + 6), traced);
    int status = program.finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// gdb needs only ptrace: it lists the probes of the attached process and stops
// at one with its arguments.
TEST(Tracers, GdbListsTheProbesAndStopsAtOneWithItsArguments) {
    if (!haveTool("gdb")) {
        GTEST_SKIP() << "gdb is not installed";
    }
    if (kEmulated != nullptr) {
        GTEST_SKIP() << kEmulated;
    }
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root to attach to a sibling process with ptrace";
    }
    ASSERT_FALSE(usdttest::probeProgram.empty()) << "usage: <test> <probe program> <host module>";
    usdttest::ChildProcess listed = usdttest::ChildProcess::probeProgram({"wait"});
    ASSERT_FALSE(listed.object().empty());
    usdttest::ChildProcess list(
        "gdb", {"-batch", "-nx", "-p", std::to_string(listed.pid()), "-ex", "info probes stap vetltest"});
    std::string probes = list.readAll();
    list.finish();
    listed.finish();
    EXPECT_NE(probes.find("vetltest"), std::string::npos) << probes;
    EXPECT_NE(probes.find("tick"), std::string::npos) << probes;
    EXPECT_NE(probes.find("tock"), std::string::npos) << probes;

    // gdb raises the semaphore while its breakpoint is inserted: the program
    // fires once it sees it, and its "go" is already waiting.
    usdttest::ChildProcess fired = usdttest::ChildProcess::probeProgram({"fire", "3"});
    ASSERT_FALSE(fired.object().empty());
    fired.write("go\n");
    usdttest::ChildProcess stop(
        "gdb", {"-batch", "-nx", "-p", std::to_string(fired.pid()), "-ex", "break -probe-stap vetltest:tick", "-ex",
                "continue", "-ex", "print $_probe_argc", "-ex", "print (long)$_probe_arg0", "-ex",
                "print (char *)$_probe_arg1", "-ex", "detach"});
    std::string stopped = stop.readAll();
    stop.finish();
    EXPECT_NE(stopped.find("= 2\n"), std::string::npos) << stopped;   // two arguments
    EXPECT_NE(stopped.find("= -1\n"), std::string::npos) << stopped;  // the first firing: 0 - 3 / 2
    EXPECT_NE(stopped.find("llo"), std::string::npos) << stopped;     // the text, however gdb escapes it
    std::string line;
    ASSERT_TRUE(fired.readLine(&line));
    EXPECT_EQ(line, "enabled");
    ASSERT_TRUE(fired.readLine(&line));
    // gdb lowered the semaphore as it detached: the later firings stay gated.
    EXPECT_EQ(line, "fired 1");
    fired.finish();
}

TEST(Tracers, PerfProbeDefinesTheSdtEventAndPerfStatCountsEveryFiring) {
    std::string unavailable = tracingUnavailable("perf");
    if (!unavailable.empty()) {
        GTEST_SKIP() << unavailable;
    }
    ASSERT_FALSE(usdttest::probeProgram.empty()) << "usage: <test> <probe program> <host module>";
    const int count = 500;
    usdttest::ChildProcess program = usdttest::ChildProcess::probeProgram({"fire", std::to_string(count)});
    ASSERT_FALSE(program.object().empty());
    usdttest::TempDirectory cache;  // never the user's ~/.debug
    const std::string perf = "perf --buildid-dir " + cache.path() + " ";
    auto run = [](const std::string &command) {
        usdttest::ChildProcess shell("sh", {"-c", command});
        std::string output = shell.readAll();
        int status = shell.finish();
        return std::make_pair(WIFEXITED(status) ? WEXITSTATUS(status) : -1, output);
    };
    auto added = run(perf + "buildid-cache --add " + program.object());
    ASSERT_EQ(added.first, 0) << added.second;  // needs the build-id note
    auto listed = run(perf + "list sdt");
    EXPECT_NE(listed.second.find("sdt_vetltest:tick"), std::string::npos) << listed.second;
    // The kernel's events are the machine's: -f names this run's apart from
    // one another run holds or a killed run left (tick_1, ...).
    auto probed = run(perf + "probe -f -x " + program.object() + " sdt_vetltest:tick");
    ASSERT_EQ(probed.first, 0) << probed.second;
    std::smatch named;
    ASSERT_TRUE(std::regex_search(probed.second, named, std::regex(R"(perf record -e (sdt_vetltest:tick\w*) )")))
        << probed.second;
    const std::string event = named[1];
    struct Removal {  // also when an assertion below ends the test
        std::function<void()> remove;
        ~Removal() { remove(); }
    } removal{[&] { run("perf probe -d " + event); }};
    auto events = run("perf probe -l");
    EXPECT_NE(events.second.find(event), std::string::npos) << events.second;

    {
        usdttest::ChildProcess stat("perf", {"stat", "-x", ",", "-e", event, "-p", std::to_string(program.pid())});
        std::string line;
        ASSERT_TRUE(program.readLine(&line));  // perf raised the semaphore
        ASSERT_EQ(line, "enabled");
        // The semaphore rises as perf opens the event, a moment before it counts.
        sleep(1);
        program.write("go\n");
        ASSERT_TRUE(program.readLine(&line));
        EXPECT_EQ(line, "fired " + std::to_string(count));
        kill(stat.pid(), SIGINT);
        std::string counted = stat.readAll();
        stat.finish();
        // CSV: "<count>,,<event>,..."
        EXPECT_EQ(counted.rfind(std::to_string(count) + ",", 0), 0u) << counted;
    }
    program.finish();
}

}  // namespace
