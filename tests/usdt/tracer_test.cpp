// Real tracers against a generated object in a process of its own, as users
// run them: bpftrace attached by process id, and perf's SDT events. Both need
// root (BPF, uprobes) and tracefs; without them the tests skip with the reason.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "child_process.h"
#include "test_files.h"

namespace {

const char kText[] = "h\xc3\xa9llo \xf0\x9f\x98\x80";  // what the probe program passes

bool haveTool(const char *tool) {
    return system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Why tracers cannot run here, or "" when they can.
std::string tracingUnavailable(const char *tool) {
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

TEST(Tracers, BpftraceSeesEveryFiringWithItsArgumentsAndTheSemaphoreFollowsIt) {
    std::string unavailable = tracingUnavailable("bpftrace");
    if (!unavailable.empty()) {
        GTEST_SKIP() << unavailable;
    }
    ASSERT_FALSE(usdttest::probeProgram.empty()) << "usage: <test> <probe program> <host module>";
    const int count = 2000;
    usdttest::ChildProcess program = usdttest::ChildProcess::probeProgram({"fire", std::to_string(count)});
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
    EXPECT_EQ(line, "fired " + std::to_string(count));

    std::string output = bpftrace.readAll();
    EXPECT_EQ(bpftrace.finish(), 0) << output;
    EXPECT_EQ(valueAfter(output, "@ticks: "), std::to_string(count)) << output;
    EXPECT_EQ(valueAfter(output, "@sum: "), std::to_string(-count / 2)) << output;  // sum of i - count/2
    EXPECT_EQ(valueAfter(output, std::string("@texts[") + kText + "]: "), std::to_string(count)) << output;

    // Detached: the semaphore falls back and firing stops reaching the stub.
    program.closeInput();
    ASSERT_TRUE(program.readLine(&line));
    EXPECT_EQ(line, "semaphore 0");
    int status = program.finish();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    struct stat gone;
    EXPECT_NE(stat(program.object().c_str(), &gone), 0) << "left behind: " << program.object();
}

TEST(Tracers, PerfProbeDefinesTheSdtEventFromTheGeneratedFile) {
    std::string unavailable = tracingUnavailable("perf");
    if (!unavailable.empty()) {
        GTEST_SKIP() << unavailable;
    }
    ASSERT_FALSE(usdttest::probeProgram.empty()) << "usage: <test> <probe program> <host module>";
    usdttest::ChildProcess program = usdttest::ChildProcess::probeProgram({"wait"});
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
    ASSERT_EQ(added.first, 0) << added.second;
    auto listed = run(perf + "list sdt 2>&1");
    EXPECT_NE(listed.second.find("sdt_vetltest:tick"), std::string::npos) << listed.second;
    auto probed = run(perf + "probe -x " + program.object() + " sdt_vetltest:tick 2>&1");
    EXPECT_EQ(probed.first, 0) << probed.second;
    EXPECT_NE(probed.second.find("sdt_vetltest:tick"), std::string::npos) << probed.second;
    auto events = run("perf probe -l 2>&1");
    EXPECT_NE(events.second.find("sdt_vetltest:tick"), std::string::npos) << events.second;
    run("perf probe -d sdt_vetltest:tick");
    program.finish();
    // The cache holds a copy of the object; TempDirectory removes only a flat directory.
    run("rm -rf " + cache.path() + "/*");
}

}  // namespace
