/*
 * vetl-probes: the USDT probes of every JVM on this machine that the host
 * published, read from /proc and the objects themselves, with no JDK and no
 * attach. docs/tracing.md, "Listing the probes of every JVM", has its use.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "listing.h"
#include "process_scan.h"

namespace {

const char kUsage[] =
    "usage: vetl-probes [--json] [PID...]\n"
    "       vetl-probes --attach PROVIDER:PROBE [PID...]\n"
    "       vetl-probes --perf PROVIDER:PROBE [PID...]\n"
    "Lists the USDT probes that the JVMs of this machine (or the processes given)\n"
    "publish through the vetl USDT host: per process its pid, its pid in its own\n"
    "namespace, its cgroup, and per object the provider, its probes with their\n"
    "arguments and the object's path as this machine reaches it.\n"
    "  --json    the listing for programs\n"
    "  --attach  bpftrace's probe list covering every object that has the probe,\n"
    "            one per distinct file: bpftrace -e \"$(vetl-probes --attach P:N) { ... }\"\n"
    "  --perf    the lines for /sys/kernel/tracing/uprobe_events, semaphores included\n"
    "PROVIDER and PROBE may be shell patterns (shop:order-*).\n"
    "Exit status: 0 when everything was read; 2 when something could not be (said on\n"
    "standard error, the rest listed); 1 for a usage error or, with --attach and\n"
    "--perf, when no object has the probe.\n";

int usage(const char *problem) {
    fprintf(stderr, "vetl-probes: %s\n%s", problem, kUsage);
    return 1;
}

}  // namespace

int main(int argc, char **argv) {
    enum { LIST, JSON, ATTACH, PERF } mode = LIST;
    vetlprobes::ProbePattern pattern;
    std::vector<pid_t> pids;
    for (int index = 1; index < argc; index++) {
        const std::string argument = argv[index];
        if (argument == "--help" || argument == "-h") {
            fputs(kUsage, stdout);
            return 0;
        }
        if (argument == "--json") {
            mode = JSON;
        } else if (argument == "--attach" || argument == "--perf") {
            if (index + 1 >= argc || !vetlprobes::parsePattern(argv[index + 1], &pattern)) {
                return usage((argument + " takes PROVIDER:PROBE").c_str());
            }
            mode = argument == "--attach" ? ATTACH : PERF;
            index++;
        } else {
            char *end = nullptr;
            const long pid = strtol(argument.c_str(), &end, 10);
            if (argument.empty() || *end != '\0' || pid <= 0) {
                return usage(("not an option or a pid: " + argument).c_str());
            }
            pids.push_back(static_cast<pid_t>(pid));
        }
    }
    const vetlprobes::ScanResult scan = vetlprobes::scanProcesses(pids);
    std::string out;
    switch (mode) {
        case LIST:
            out = vetlprobes::listText(scan);
            break;
        case JSON:
            out = vetlprobes::listJson(scan);
            break;
        case ATTACH:
            out = vetlprobes::attachList(scan, pattern);
            break;
        case PERF:
            out = vetlprobes::perfEvents(scan, pattern);
            break;
    }
    fputs(out.c_str(), stdout);
    if (mode != JSON) {
        fputs(vetlprobes::problemsText(scan).c_str(), stderr);
    }
    if ((mode == ATTACH || mode == PERF) && out.empty()) {
        fprintf(stderr, "vetl-probes: no object that a process maps has %s:%s\n", pattern.provider.c_str(),
                pattern.probe.c_str());
        return 1;
    }
    if (mode == LIST && scan.processes.empty() && scan.problems.empty()) {
        fprintf(stderr, "vetl-probes: none of the %zu processes read maps a USDT object of vetl\n", scan.scanned);
    }
    return scan.problems.empty() ? 0 : 2;
}
