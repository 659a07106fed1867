/*
 * The program that bench/instruction_counts.sh runs under callgrind: one
 * scenario of the library or the floor over the fake JNIEnv and the reference
 * host. The script collects only inside the export being counted, so the
 * binding to the host and the set-up stay out of the figures.
 *
 *   vetl_instruction_counts <library|floor> isEnabled <calls>
 *   vetl_instruction_counts <library|floor> activate <providers> <probes of each>
 *
 * It checks what it ran (the host's registry, the answers, no JNI rule broken
 * by the library) and exits non-zero when that does not hold.
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "fake_native_calls.h"
#include "fake_workloads.h"
#include "vetl_host.h"

namespace {

using vetlbench::Side;

int usage() {
    fprintf(stderr,
            "usage: vetl_instruction_counts <library|floor> isEnabled <calls>\n"
            "       vetl_instruction_counts <library|floor> activate <providers> <probes of each>\n");
    return 2;
}

int failed(const std::string &what) {
    fprintf(stderr, "vetl_instruction_counts: %s\n", what.c_str());
    return 1;
}

int countIsEnabled(Side side, long calls) {
    fakejni::FakeJni &jni = vetlbench::fake();
    vetlbench::Workload workload = vetlbench::buildWorkload(jni, 1, 16);
    jlong handle = vetlbench::callActivate(jni, Side::Library, workload.moduleName, workload.built.array);
    if (handle == 0) {
        return failed("the probes were not activated");
    }
    const std::vector<fakejni::BuiltProbe> &probes = workload.built.providers[0].probes;
    for (size_t index = 0; index < probes.size(); index++) {
        vetlhost_setProbeEnabled(jni.methodIdOf(probes[index].method), index % 2 == 0 ? JNI_TRUE : JNI_FALSE);
    }
    long enabled = 0;
    for (long call = 0; call < calls; call++) {
        enabled += vetlbench::callIsEnabled(jni, side, probes[static_cast<size_t>(call) % probes.size()].method);
    }
    if (enabled != (calls + 1) / 2) {
        return failed("isEnabled answered " + std::to_string(enabled) + " of " + std::to_string(calls) + " enabled");
    }
    vetlbench::callDispose(jni, Side::Library, handle);
    return 0;
}

int countActivate(Side side, int providers, int probesEach) {
    fakejni::FakeJni &jni = vetlbench::fake();
    vetlbench::Workload workload = vetlbench::buildWorkload(jni, providers, probesEach);
    jni.clearCalls();
    jlong handle = vetlbench::callActivate(jni, side, workload.moduleName, workload.built.array);
    std::string mismatch = vetlbench::registrationMismatch(jni, handle, workload);
    if (!mismatch.empty()) {
        return failed(std::string(vetlbench::sideName(side)) + ": " + mismatch);
    }
    vetlbench::callDispose(jni, side, handle);
    if (side == Side::Library && !jni.violations().empty()) {
        return failed("the library broke a JNI rule: " + jni.violations().front());
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 4) {
        return usage();
    }
    Side side;
    if (strcmp(argv[1], "library") == 0) {
        side = Side::Library;
    } else if (strcmp(argv[1], "floor") == 0) {
        side = Side::Floor;
    } else {
        return usage();
    }
    fakejni::FakeJni &jni = vetlbench::fake();
    // Binds both to the host before anything is counted.
    if (vetlbench::callIsSupported(jni, Side::Library) != JNI_TRUE ||
        vetlbench::callIsSupported(jni, Side::Floor) != JNI_TRUE) {
        return failed("the reference host was not found");
    }
    if (strcmp(argv[2], "isEnabled") == 0 && argc == 4) {
        return countIsEnabled(side, atol(argv[3]));
    }
    if (strcmp(argv[2], "activate") == 0 && argc == 5) {
        return countActivate(side, atoi(argv[3]), atoi(argv[4]));
    }
    return usage();
}
